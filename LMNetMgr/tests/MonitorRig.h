#pragma once
// What the monitor, centre and hotspot tests share: the fake clock, a data centre in a temporary
// folder, the simulated network configuration, the simulated operator in this process (probe
// sites, portal, account service), a connection centre and a monitor wired to each other, and
// a record of the monitor's posts with the fake time they came at.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/tests/PostRecorder.h"
#include "platform/core/Clock.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Http.h"
#include "platform/netconfig/Backend.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/operator/Operator.h"

namespace lmnet::test {

using namespace std::chrono_literals;
namespace netconfig = lumora::netconfig;

// The monitor's posts of "NetEventNotifycationName".
struct NetEvent {
    int state = 0, type = 0, oldType = 0;
    lumora::Clock::TimePoint at;
    std::thread::id thread;
};

class MonitorRig : public ::testing::Test {
  protected:
    ~MonitorRig() override {
        lumora::NotificationCenter::defaultCenter().removeObserver(this);
        checker.reset();
        center.reset();
        peer.reset();
    }

    // The operator with `scenarioJson` (probe sites answering per link state).
    void startPeer(const std::string& scenarioJson) {
        const auto r = lumora::sim::parseScenario(QByteArray::fromStdString(scenarioJson));
        ASSERT_TRUE(r.scenario) << r.error;
        lumora::sim::OperatorOptions o;
        o.runFolder = dir.path();
        peer = std::make_unique<lumora::sim::SimOperator>(*r.scenario, o);
        // Both servers are answering (their thread pools are up) once this returns.
        lumora::http::Request req;
        req.url = peer->httpUrl("/_control/link");
        ASSERT_TRUE(lumora::http::perform(req).completed());
        req.url = peer->httpsUrl("/page/warm-up");
        req.caFile = peer->caFile();
        ASSERT_TRUE(lumora::http::perform(req).completed());
        peer->clearRequests();
    }
    // Three probe sites answering `a`, `b`, `c` in the link state "portal" (the start).
    void startPeerWithSites(const char* a, const char* b, const char* c) {
        startPeer(std::string("{\"probeSites\": [") + site(a) + "," + site(b) + "," + site(c) +
                  "]}");
    }
    static std::string site(const char* answer) {
        return std::string("{\"portal\": \"") + answer + "\", \"otherwise\": \"" + answer + "\"}";
    }

    lmnet::ProbeSettings probeSettings() const {
        lmnet::ProbeSettings s;
        s.portalForms = {peer->portalUrl(false), peer->portalUrl(true)};
        s.caFile = peer->caFile();
        return s;
    }
    QStringList probeSites() const {
        QStringList sites;
        for (int i = 0; i < peer->probeSiteCount(); ++i)
            sites << QString::fromStdString(peer->probeSiteUrl(i));
        return sites;
    }

    // A centre and a monitor that know each other, and the record of the monitor's posts.
    void makeMonitor(LMNetChecker::Options extra = {}) {
        LMNetMgrCenter::Options co;
        co.dataCenter = &dc;
        co.checker = [this]() -> LMNetChecker& { return *checker; };
        center = std::make_unique<LMNetMgrCenter>(co);
        LMNetChecker::Options o = std::move(extra);
        o.center = [this]() -> LMNetMgrCenter& { return *center; };
        o.probeSites = probeSites();
        o.probeSettings = probeSettings();
        if (!o.card)
            o.card = [] { return static_cast<LMStandardAT*>(nullptr); };
        checker = std::make_unique<LMNetChecker>(std::move(o));
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(lmnet::kNetEventNotificationName),
            lumora::NotificationObject(static_cast<const LMNetChecker*>(checker.get())),
            [this](const lumora::Notification& n) {
                NetEvent e;
                e.state = n.userInfo.value(QStringLiteral("NetState")).toInt();
                e.type = n.userInfo.value(QStringLiteral("NetType")).toInt();
                e.oldType = n.userInfo.value(QStringLiteral("OldNetType")).toInt();
                e.at = clock.now();
                e.thread = std::this_thread::get_id();
                std::lock_guard g(m_);
                events_.push_back(e);
            });
    }

    std::vector<NetEvent> events() const {
        std::lock_guard g(m_);
        return events_;
    }
    std::size_t eventCount() const {
        std::lock_guard g(m_);
        return events_.size();
    }
    // Waits (guarded) for the `n`th post.
    bool waitForEvents(std::size_t n) {
        return lumora::test::eventually([&] {
            QCoreApplication::processEvents();
            return eventCount() >= n;
        });
    }
    // Returns once the monitor thread has run everything due on the clock and no cycle is in
    // flight any more.
    bool settle() {
        const auto loop = checker->currentRunLoop();
        if (loop) {
            lumora::test::Signal ran;
            if (loop->addTimer(lumora::Clock::Duration::zero(), [&] { ran.set(); }) && !ran.wait())
                return false;
        }
        return lumora::test::eventually([&] { return checker->cyclesInFlight() == 0; });
    }

    // A stored Ethernet service, made primary.
    QString ethernetPrimary() {
        const QString id =
            net->addService(QString(netconfig::kTypeEthernet), QStringLiteral("eth0"));
        net->makePrimary(id);
        return id;
    }

    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    lumora::test::TempDir dir;
    LMDataCenter dc{QString::fromStdString(dir.file("data")),
                    std::make_shared<lumora::credentials::MemoryCredentialStore>()};
    std::shared_ptr<netconfig::SimulatedNetwork> net =
        std::make_shared<netconfig::SimulatedNetwork>();
    netconfig::ScopedBackend useNet{net};
    PostRecorder rec;
    std::unique_ptr<lumora::sim::SimOperator> peer;
    std::unique_ptr<LMNetMgrCenter> center;
    std::unique_ptr<LMNetChecker> checker;

  private:
    mutable std::mutex m_;
    std::vector<NetEvent> events_;
};

}  // namespace lmnet::test
