#pragma once
// What the PPPoE and wireless connection tests share: a fake clock, a data centre in a
// temporary folder, the simulated network configuration, lrnetd with a script backend on a
// free port, the posts with the fake time they came at, and a loop that moves the clock on
// while the main thread serves dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/DaemonClient.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/tests/PostRecorder.h"
#include "lrnetd/Daemon.h"
#include "lrnetd/ScriptBackend.h"
#include "platform/core/Clock.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"

namespace lmnet::test {

using namespace std::chrono_literals;
namespace netconfig = lumora::netconfig;

// lrnetd on a free loopback port with a script backend (recording passwords as lengths).
class ScriptedLrnetd {
  public:
    explicit ScriptedLrnetd(const std::string& scriptText) {
        std::string error;
        auto script = lrnetd::parseScript(scriptText, error);
        EXPECT_TRUE(script) << error;
        auto backend = std::make_unique<lrnetd::ScriptBackend>(script.value_or(lrnetd::Script{}));
        backend_ = backend.get();
        lrnetd::DaemonOptions o;
        o.port = 0;
        o.log = [this](const std::string& line) {
            std::lock_guard g(logMutex_);
            log_.push_back(line);
        };
        daemon_ = std::make_unique<lrnetd::Daemon>(o, std::move(backend));
        EXPECT_TRUE(daemon_->listen(error)) << error;
        daemon_->start();
    }
    ~ScriptedLrnetd() { daemon_->stop(); }
    std::uint16_t port() const { return daemon_->port(); }
    lrnetd::Daemon& daemon() { return *daemon_; }
    std::vector<std::string> record() const { return backend_->record(); }
    // The daemon's own log: also the requests its backend never sees (hang-ups of unknown ids).
    std::vector<std::string> log() const {
        std::lock_guard g(logMutex_);
        return log_;
    }
    int count(const std::string& prefix) const {
        const auto r = record();
        return static_cast<int>(std::count_if(
            r.begin(), r.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

  private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    lrnetd::ScriptBackend* backend_ = nullptr;
    std::unique_ptr<lrnetd::Daemon> daemon_;
};

inline netconfig::InterfaceInfo iface(const QString& name, QLatin1String type,
                                      std::uint64_t bytesIn = 0) {
    netconfig::InterfaceInfo i;
    i.name = name;
    i.type = type;
    i.flags = netconfig::kInterfaceUp | netconfig::kInterfaceRunning;
    i.bytesIn = bytesIn;
    i.bytesOut = bytesIn / 2;
    i.packetsIn = bytesIn / 100;
    i.packetsOut = bytesIn / 200;
    i.errorsIn = 1;
    i.errorsOut = 2;
    return i;
}

class NetRig : public ::testing::Test {
  protected:
    NetRig() {
        rec.onPost = [this](const Post& p) {
            std::lock_guard g(m_);
            times_.push_back({p.state, p.code, clock.now()});
        };
    }
    ~NetRig() override { lmnet::doquit(); }

  public:
    // lrnetd with `script`; the daemon client talks to it as to the installed one.
    ScriptedLrnetd& startLrnetd(const std::string& script) {
        lrnetd = std::make_unique<ScriptedLrnetd>(script);
        lmnet::setDaemonClientSettings({lrnetd->port(), ::getuid(), 1h});
        return *lrnetd;
    }

    void setConfig(const QString& keyPath, const QVariant& value) {
        dc.configTable().configDictionary().setValue(keyPath, value);
    }
    QVariantMap config(const QString& keyPath) {
        return dc.configTable().configDictionary().value(keyPath).toMap();
    }

    // Runs the main loop and moves the fake clock on (100 ms a turn) until `done` holds; false
    // after the hang guard.
    bool runUntil(const std::function<bool()>& done) {
        const auto guard = std::chrono::steady_clock::now() + lumora::test::kHangGuard;
        lumora::test::Signal never;
        while (!done()) {
            if (std::chrono::steady_clock::now() > guard)
                return false;
            QCoreApplication::processEvents();
            clock.advance(100ms);
            never.wait(1ms);
        }
        QCoreApplication::processEvents();
        return true;
    }
    // Runs `fn` on this thread while another moves the fake clock on (calls that wait on the
    // clock in a nested loop of the main thread).
    template <class Fn>
    void whileClockRuns(Fn fn) {
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            lumora::test::Signal never;
            while (!done) {
                clock.advance(100ms);
                never.wait(1ms);
            }
        });
        fn();
        done = true;
        ticker.join();
    }
    bool runUntilState(std::int32_t state, std::size_t from = 0) {
        return runUntil([&] { return rec.has(state, from); });
    }

    // The fake time of the first post of `state` (with `code` when given) since index `from`.
    lumora::Clock::TimePoint timeOf(std::int32_t state, std::size_t from = 0,
                                    std::optional<std::int32_t> code = std::nullopt) {
        std::lock_guard g(m_);
        for (std::size_t i = from; i < times_.size(); ++i)
            if (times_[i].state == state && (!code || times_[i].code == *code))
                return times_[i].at;
        ADD_FAILURE() << "no post of state " << state;
        return {};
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
    std::unique_ptr<ScriptedLrnetd> lrnetd;

  private:
    struct Timed {
        std::int32_t state, code;
        lumora::Clock::TimePoint at;
    };
    std::mutex m_;
    std::vector<Timed> times_;
};

}  // namespace lmnet::test
