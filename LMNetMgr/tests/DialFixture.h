#pragma once
// The data-card dial-ups on real peers: the simulated card (with its Modem port) behind the
// staged engine and serial link and the device manager, the simulated network configuration
// dialling through the card's Modem port, a real data centre in a temporary folder, and the
// fake clock throughout. Skipped, with the reason, while the staged engine cannot open a card.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/EngineEntries.h"
#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/tests/CardRecorder.h"
#include "LMNetMgr/tests/PostRecorder.h"
#include "platform/core/AppPaths.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/netconfig/Backend.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"
#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

namespace lmnet::test {

using namespace std::chrono_literals;

inline std::string engineMissing() {
    const std::string path = lumora::frameworksDir() + "/" VELTRANA_AT_LIBRARY;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return std::string("no engine staged: ") + ::dlerror();
    std::string missing;
    for (const char* name : lmcdma::kEngineEntryNames)
        if (!::dlsym(handle, name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    ::dlclose(handle);
    if (!missing.empty())
        return "the staged engine does not export " + missing;
    const DeviceList list = loadDeviceList(lumora::resourcesDir());
    if (list.code != 0 || list.records.empty())
        return "no device list staged";
    return {};
}

// True for a progress post that carries a PPP status (its text is no table text).
inline bool isPppProgress(const Post& p) {
    if (p.state != kStateConnecting)
        return false;
    for (int s = -1; s <= 13; ++s)
        if (p.text == LMCdma1XConn::pppStatusText(s))
            return true;
    return false;
}

class DialFixture : public ::testing::Test {
  protected:
    static constexpr const char* kUser = "card@3g.lumora.example";
    static constexpr const char* kPassword = "Lm3g-2013";
    static constexpr const char* kModem = "ttyVT.Modem";

    void SetUp() override {
        if (const std::string why = engineMissing(); !why.empty())
            GTEST_SKIP() << why;
        // The deployment's default dial account is the simulated card's.
        const QString settings = QString::fromStdString(dir.file("ClientSettings.plist"));
        ASSERT_TRUE(lumora::writePropertyListFile(
            settings, QVariantMap{{QStringLiteral("DefaultDialUserName"), QString(kUser)},
                                  {QStringLiteral("DefaultDialPassword"), QString(kPassword)}}));
        lumora::reloadClientSettings(settings);
        std::filesystem::create_directories(dir.file("ports"));
        std::filesystem::create_directories(dir.file("sys"));
        mgr = std::make_unique<LMDeviceMgr>([this] {
            lumora::LinuxSerialPortOptions o;
            o.folder = dir.file("ports");
            o.sysfsRoot = dir.file("sys");
            o.threadName = "device monitor";
            return std::make_unique<lumora::LinuxSerialPortWatcher>(o);
        });
        mgr->setPluginFilePath(QString::fromStdString(lumora::frameworksDir()),
                               QString::fromStdString(lumora::resourcesDir()));
        mgr->setDataPath(QString::fromStdString(dir.file("data")));
        mgr->startMonitor();
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(lmcdma::kDeviceNotificationName), {},
            [this](const lumora::Notification& n) {
                if (n.userInfo.value(QString::fromLatin1(lmcdma::kOperationKey)).toInt() == 1)
                    ++arrivals;
            });
        plug();
    }

    void TearDown() override {
        lumora::NotificationCenter::defaultCenter().removeObserver(this);
        mgr.reset();
        card.reset();
        lumora::netconfig::setModemResolver(nullptr);
        lumora::reloadClientSettings();
    }

    void plug(lumora::sim::CardState state = {}) {
        const int before = arrivals;
        lumora::sim::CardOptions o;
        o.folder = dir.file("ports");
        o.atName = "ttyVT.AT";
        o.otherPorts = {kModem, "ttyVT.Diag"};
        o.modemPort = kModem;
        o.rows = lumora::sim::fullDialect();
        o.state = std::move(state);
        card = std::make_unique<lumora::sim::SimCard>(o);
        ASSERT_TRUE(runUntil([&] { return arrivals > before; })) << card->transcriptText();
    }

    // The dial-up's collaborators: the recorder in front of the device manager's card, the
    // card's Modem port as the device manager knows it, the PIN check and the monitor seams.
    LMCdma1XConn::Options options() {
        LMCdma1XConn::Options o;
        o.dataCenter = &dc;
        o.card = [this]() -> LMStandardAT* {
            return cardPresent && mgr && mgr->cdmaObj() ? &recorder : nullptr;
        };
        o.modemPath = [this](const QString& name) {
            const auto record = mgr->currentDevice();
            return record && QString::fromStdString(record->Modem) == name
                       ? QString::fromStdString(record->modemPath())
                       : QString();
        };
        o.pinCheck = [this] {
            if (pinHook)
                pinHook();
            return pinResult.load();
        };
        o.stopNetCheck = [this] {
            std::lock_guard g(m);
            netChecks.push_back("stop");
        };
        o.startNetCheck = [this] {
            std::lock_guard g(m);
            netChecks.push_back("start");
        };
        return o;
    }

    // Spins the main loop (dialogs, hand-overs) and moves the clock half a second now and
    // then, for the card's, the engine's and the dial's waits, until `pred` holds.
    bool runUntil(const std::function<bool()>& pred) {
        int passes = 0;
        return lumora::ui::test::spinUntil([&] {
            if (advancing && ++passes % 20 == 0)
                clock.advance(500ms);
            return pred();
        });
    }
    // Until the attempt posted since `from` has ended (2, 4 or 6).
    bool untilEnd(std::size_t from = 0) {
        return runUntil([&] {
            return rec.has(kStateConnected, from) || rec.has(kStateFailed, from) ||
                   rec.has(kStateCancelled, from);
        });
    }
    // The posts a table lists: PPP progress left out.
    std::vector<Post> steps(std::size_t from = 0) {
        std::vector<Post> out;
        const auto all = rec.posts();
        for (std::size_t i = from; i < all.size(); ++i)
            if (!isPppProgress(all[i]))
                out.push_back(all[i]);
        return out;
    }
    std::string log() {
        return lumora::test::TempDir::read(dir.file("data/LumoraClient/Log/Lumora.log"));
    }
    // The last "end connect, return code:" of the log; empty when none since `from` bytes.
    std::string connectResult(std::size_t from = 0) {
        const std::string text = log();
        const std::string key = "[LMNetMgr] end connect, return code:";
        const auto at = text.rfind(key);
        if (at == std::string::npos || at < from)
            return {};
        return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    }
    QVariant config(const char* path) {
        return dc.configTable().configDictionary().value(QString::fromLatin1(path));
    }
    std::vector<std::string> checks() {
        std::lock_guard g(m);
        return netChecks;
    }
    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    lumora::test::TempDir dir;
    std::shared_ptr<lumora::netconfig::SimulatedNetwork> net =
        std::make_shared<lumora::netconfig::SimulatedNetwork>();
    lumora::netconfig::ScopedBackend useNet{net};
    std::shared_ptr<lumora::credentials::MemoryCredentialStore> credentials =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    LMDataCenter dc{QString::fromStdString(dir.file("data/LumoraClient")), credentials};
    lumora::ui::test::TestPrompter prompter;
    PostRecorder rec;
    std::unique_ptr<lumora::sim::SimCard> card;
    std::unique_ptr<LMDeviceMgr> mgr;
    CardRecorder recorder{[this]() -> LMStandardAT* { return mgr ? mgr->cdmaObj() : nullptr; }};
    std::atomic<bool> cardPresent{true};
    std::atomic<bool> advancing{true};
    std::atomic<int> pinResult{2};
    std::function<void()> pinHook;
    std::atomic<int> arrivals{0};
    std::mutex m;
    std::vector<std::string> netChecks;
};

}  // namespace lmnet::test
