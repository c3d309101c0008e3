// The device manager with the simulated port watcher and the fake engines; the one- and
// three-second waits run on a FakeClock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMCdmaMgr/tests/CdmaTestSupport.h"
#include "platform/foundation/MainThread.h"
#include "platform/serialports/SimulatedSerialPortWatcher.h"
#include "platform/testing/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cdmatest::fakeEngine;
using cdmatest::kEngineDir;
using cdmatest::Recorder;
using lumora::SerialPort;
using lumora::test::eventually;

namespace {

// Card A has three ports; B is a second card; C names A's modem port again (the first record
// wins); D's engine library does not exist.
const char* const kDeviceList = R"(<?xml version="1.0" encoding="UTF-8"?>
<DeviceList Support="1">
  <DeviceReg id="1"><DeviceModel>CardA</DeviceModel><PCUI>a.pcui</PCUI><Diag>a.diag</Diag>
    <Modem>a.modem</Modem><DllName>fake_engine_full.so</DllName><XmlFile>a.xml</XmlFile></DeviceReg>
  <DeviceReg id="2"><DeviceModel>CardB</DeviceModel><PCUI>b.pcui</PCUI><Modem>b.modem</Modem>
    <DllName>fake_engine_full.so</DllName><XmlFile>b.xml</XmlFile></DeviceReg>
  <DeviceReg id="3"><DeviceModel>CardC</DeviceModel><PCUI>c.pcui</PCUI><Modem>a.modem</Modem>
    <DllName>fake_engine_full.so</DllName><XmlFile>c.xml</XmlFile></DeviceReg>
  <DeviceReg id="4"><DeviceModel>CardD</DeviceModel><PCUI>d.pcui</PCUI><Modem>d.modem</Modem>
    <DllName>missing-engine.so</DllName><XmlFile>d.xml</XmlFile></DeviceReg>
</DeviceList>
)";

const std::vector<std::string> kCardA = {"a.pcui", "a.diag", "a.modem"};

class DeviceMgr : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.reset();
        dir.write("config/DeviceReg.xml", kDeviceList);
        fs::create_directories(dir.file("data/Log"));
        mgr = std::make_unique<LMDeviceMgr>([this] {
            auto w = std::make_unique<lumora::SimulatedSerialPortWatcher>("device monitor");
            if (failWatch)
                w->failStart("no folder to watch");
            present = w->plug(initial);
            watcher = w.get();
            return w;
        });
        mgr->setPluginFilePath(QString::fromStdString(kEngineDir),
                               QString::fromStdString(dir.file("config")));
        mgr->setDataPath(QString::fromStdString(dir.file("data")));
    }
    void TearDown() override {
        mgr.reset();
        fake.joinReports();
    }

    void start() {
        ASSERT_TRUE(mgr->startMonitor());
        watcher->drain();
    }
    static std::vector<SerialPort> ports(const std::vector<std::string>& names) {
        std::vector<SerialPort> out;
        for (const auto& n : names)
            out.push_back({n, "/dev/sim/" + n, 0});
        return out;
    }
    // One batch; returns once the device manager has taken it in.
    std::vector<SerialPort> plug(const std::vector<std::string>& names) {
        auto p = watcher->plug(ports(names));
        watcher->drain();
        present.insert(present.end(), p.begin(), p.end());
        return p;
    }
    void unplug(const std::vector<SerialPort>& gone, bool wait = true) {
        for (const auto& p : gone)
            watcher->unplug(p.id);
        if (wait)
            watcher->drain();
    }
    // The card accepted by the last batch is opened one second after its arrival.
    void openCardA() {
        const int before = recorder.count();
        cardA = plug(kCardA);
        clock.advance(1s);
        ASSERT_TRUE(recorder.waitFor(before + 2));
        fake.joinReports();
    }
    std::string deviceLog() const {
        return lumora::test::TempDir::read(dir.file("data/Log/Device.log"));
    }
    static int occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    LMCdmaMgr* cdma() const { return mgr->cdmaMgr(); }

    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    FakeEngineControl& fake = fakeEngine(cdmatest::kFullEngine);
    Recorder recorder;
    std::vector<SerialPort> initial;  // the ports of each new watcher's first batch
    std::vector<SerialPort> present;
    std::vector<SerialPort> cardA;
    bool failWatch = false;
    lumora::SimulatedSerialPortWatcher* watcher = nullptr;
    std::unique_ptr<LMDeviceMgr> mgr;
};

}  // namespace

TEST_F(DeviceMgr, ThreePortBatchWithAnUnrelatedPortOpensTheCardOnce) {
    start();
    EXPECT_EQ(mgr->cdmaObj(), nullptr);
    std::size_t preModeAtPinCheck = 99;
    recorder.hook = [&](const lumora::Notification& n) {
        if (n.name == QLatin1String(lmcdma::kPinCheckRequestNotificationName))
            preModeAtPinCheck = fake.calls("DV_SetPreMode").size();
    };
    plug({"a.pcui", "a.diag", "a.modem", "ttyS0"});
    EXPECT_TRUE(fake.calls().empty());  // nothing before the second has passed
    ASSERT_NE(mgr->cdmaObj(), nullptr);
    EXPECT_EQ(cdma()->loadState(), LMCdmaMgr::kLoading);
    clock.advance(1s);
    ASSERT_TRUE(recorder.waitFor(2));
    fake.joinReports();

    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1)");
    const auto posted = recorder.posted();
    for (const auto& p : posted) {
        EXPECT_EQ(p.object.pointer(), mgr.get());
        EXPECT_EQ(p.thread, "open deivce thr");  // "open deivce thread" cut to 15 bytes
    }
    EXPECT_EQ(preModeAtPinCheck, 0u);  // the mode is set after the PIN check
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{
                  "DV_SetPathAndXmlFile(" + kEngineDir + "," + dir.file("config") + "/a.xml)",
                  "DV_SetLogDataPath(" + dir.file("data") + "/Log)",
                  "DV_SetDevicePort(/dev/sim/a.pcui)",
                  "DV_Init(0)",
                  "SetCallbackForIncommingMsg(set)",
                  "SetCallbackForChangeMode(set)",
                  "SetCallbackForMsgMediumFull(set)",
                  "DV_SetPreMode(8)",
              }));
    EXPECT_TRUE(mgr->cdmaObj()->IsLoaded());
    EXPECT_EQ(mgr->currentDevice()->DeviceModel, "CardA");
    EXPECT_EQ(mgr->currentDevice()->state(), CLMDeviceInfo::kOpening);
    EXPECT_EQ(mgr->currentDevice()->foundPorts(), 7u);

    const std::string log = deviceLog();
    for (const char* line :
         {"[LMCdmaMgr] LoadSupportList return:0, count:4", "[LMCdmaMgr] begin device monitor",
          "[LMCdmaMgr] device insert name:ttyS0, path:/dev/sim/ttyS0",
          "[LMCdmaMgr] device insert name:a.pcui, path:/dev/sim/a.pcui",
          "[LMCdmaMgr] device insert modem:a.modem, pcui:a.pcui, "
          "dll:fake_engine_full.so xml:a.xml",
          "[LMCdmaMgr] cdma init return:0"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(occurrences(log, "device insert modem:"), 1);
}

TEST_F(DeviceMgr, FirstMatchingRecordWinsAndOnePortIsEnough) {
    start();
    plug({"a.modem"});  // named by cards A and C
    clock.advance(1s);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(mgr->currentDevice()->DeviceModel, "CardA");
    EXPECT_EQ(mgr->cdmaObj()->getModemName(), "a.modem");
    EXPECT_EQ(mgr->cdmaObj()->getDeviceModel(), "CardA");
    EXPECT_FALSE(mgr->cdmaObj()->IsHavePCUIDevice());  // opened before its AT port was seen
    EXPECT_EQ(fake.calls("DV_SetDevicePort"), (std::vector<std::string>{"DV_SetDevicePort()"}));
    EXPECT_EQ(mgr->deviceList()[2]->foundPorts(), 0u);  // card C saw nothing
}

TEST_F(DeviceMgr, SecondCardIgnoredAndItsRemovalPostsNothing) {
    start();
    openCardA();
    const auto cardB = plug({"b.pcui", "b.modem"});
    clock.advance(5s);
    unplug(cardB);
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1)");
    EXPECT_EQ(fake.calls("DV_Init").size(), 1u);
    EXPECT_EQ(mgr->currentDevice()->DeviceModel, "CardA");
    EXPECT_TRUE(mgr->cdmaObj()->IsLoaded());
    EXPECT_TRUE(fake.calls("DV_Close").empty());
}

TEST_F(DeviceMgr, OneUnplugPostsOneRemovalAndTheCardOpensAgain) {
    start();
    openCardA();
    fake.clearCalls();
    unplug(cardA);  // three port removals
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1) Device(a.modem,0)");
    const auto removal = recorder.posted().back();
    EXPECT_EQ(removal.object.pointer(), mgr.get());
    EXPECT_EQ(removal.thread, "device monitor");
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "DV_PreClose()",
                                "SetCallbackForIncommingMsg(null)",
                                "SetCallbackForChangeMode(null)",
                                "SetCallbackForMsgMediumFull(null)",
                                "DV_Close()",
                            }));
    EXPECT_FALSE(mgr->cdmaObj()->IsLoaded());
    EXPECT_EQ(mgr->cdmaObj()->getModemName(), "a.modem");
    EXPECT_EQ(mgr->currentDevice()->state(), CLMDeviceInfo::kAbsent);
    EXPECT_EQ(mgr->currentDevice()->foundPorts(), 0u);
    const std::string log = deviceLog();
    EXPECT_EQ(occurrences(log, "[LMCdmaMgr] device remove device:"), 3);
    EXPECT_EQ(occurrences(log,
                          "[LMCdmaMgr] device removed mode:a.modem, pcui:a.pcui, "
                          "dll:fake_engine_full.so xml:a.xml"),
              1);

    openCardA();
    EXPECT_EQ(recorder.summary(),
              "PinCheckRequest Device(a.modem,1) Device(a.modem,0) PinCheckRequest "
              "Device(a.modem,1)");
}

TEST_F(DeviceMgr, FailedInitialisationIsRetriedThreeTimesThreeSecondsApart) {
    fake.setResult("DV_Init", 4);
    start();
    const auto ports = plug(kCardA);
    clock.advance(1s);
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(eventually([&] { return fake.calls("DV_Close").size() == attempt; }));
        EXPECT_EQ(fake.calls("DV_Init").size(), attempt);
        if (attempt < 3)
            clock.advance(3s);
    }
    ASSERT_TRUE(eventually([&] { return cdma()->loadState() == LMCdmaMgr::kUnloaded; }));
    clock.advance(10s);
    EXPECT_EQ(fake.calls("DV_Init").size(), 3u);
    EXPECT_TRUE(fake.calls("SetCallbackForIncommingMsg(set").empty());
    EXPECT_EQ(recorder.count(), 0);
    EXPECT_EQ(mgr->currentDevice()->state(), CLMDeviceInfo::kAbsent);
    EXPECT_EQ(occurrences(deviceLog(), "[LMCdmaMgr] cdma init return:4"), 3);

    // Tried again only when one of its ports appears anew.
    fake.setResult("DV_Init", 0);
    unplug({ports[1]});
    const int before = recorder.count();
    plug({"a.diag"});
    clock.advance(1s);
    ASSERT_TRUE(recorder.waitFor(before + 2));
    EXPECT_EQ(recorder.summary(), "Device(a.modem,0) PinCheckRequest Device(a.modem,1)");
}

TEST_F(DeviceMgr, UnloadableEngineGivesUpAtOnce) {
    start();
    plug({"d.modem"});
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return cdma()->loadState() == LMCdmaMgr::kUnloaded; }));
    EXPECT_EQ(mgr->currentDevice()->DeviceModel, "CardD");
    EXPECT_EQ(mgr->currentDevice()->state(), CLMDeviceInfo::kAbsent);
    EXPECT_EQ(recorder.count(), 0);
    EXPECT_EQ(occurrences(deviceLog(), "cdma init return"), 0);
}

TEST_F(DeviceMgr, UnplugBeforeTheCardIsOpenedOpensNothing) {
    start();
    const auto ports = plug(kCardA);
    unplug(ports);
    EXPECT_EQ(recorder.summary(), "Device(a.modem,0)");  // the accepted card went
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return cdma()->loadState() == LMCdmaMgr::kUnloaded; }));
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(recorder.count(), 1);
}

TEST_F(DeviceMgr, UnplugInTheMiddleOfACommand) {
    start();
    openCardA();
    fake.setSignals(20, 0);
    fake.block("DV_GetNetworkSignal");
    int bars = -1;
    std::thread caller([&] { bars = mgr->cdmaObj()->get1XSignal(); });
    ASSERT_TRUE(fake.waitBlocked());
    unplug(cardA, false);  // the monitor waits for the command before it closes the engine
    fake.release();
    caller.join();
    watcher->drain();
    EXPECT_EQ(bars, 4);
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1) Device(a.modem,0)");
    EXPECT_EQ(fake.calls("DV_Close").size(), 1u);
    EXPECT_EQ(mgr->cdmaObj()->get1XSignal(), 0);
}

TEST_F(DeviceMgr, RestartingTheMonitorKeepsTheOpenCard) {
    start();
    openCardA();
    for (int i = 0; i < 5; ++i) {
        mgr->stopMonitor();
        EXPECT_TRUE(mgr->deviceList().empty());
        initial = ports(kCardA);  // still plugged: the new watcher's first batch
        start();
    }
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1)");
    EXPECT_EQ(fake.calls("DV_Init").size(), 1u);
    EXPECT_TRUE(mgr->cdmaObj()->IsLoaded());
    unplug(present);
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1) Device(a.modem,0)");
    // startMonitor stops first: 6 starts and 5 stops write 11 lines, 5 monitors ended (each
    // on its own time).
    EXPECT_EQ(occurrences(deviceLog(), "[LMCdmaMgr] stop device monitor"), 11);
    EXPECT_TRUE(eventually(
        [&] { return occurrences(deviceLog(), "[LMCdmaMgr] end device monitor") == 5; }));
}

TEST_F(DeviceMgr, CardGoneWhileTheMonitorWasStopped) {
    start();
    openCardA();
    mgr->stopMonitor();
    start();  // the card's ports are not in the first batch
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1) Device(a.modem,0)");
    EXPECT_FALSE(mgr->cdmaObj()->IsLoaded());
}

TEST_F(DeviceMgr, WithoutADeviceListNoCardIsRecognised) {
    fs::remove(dir.file("config/DeviceReg.xml"));
    start();
    plug(kCardA);
    clock.advance(1s);
    EXPECT_EQ(mgr->cdmaObj(), nullptr);
    EXPECT_EQ(mgr->LoadSupportList(), -1);
    const std::string log = deviceLog();
    EXPECT_NE(log.find("[LMCdmaMgr] LoadSupportList return:-1, count:0"), std::string::npos);
    EXPECT_NE(log.find("[LMCdmaMgr] device insert name:a.pcui"), std::string::npos);
}

TEST_F(DeviceMgr, WatchThatCannotStartEndsTheMonitor) {
    failWatch = true;
    start();
    mgr->stopMonitor();
    EXPECT_TRUE(eventually(
        [&] { return deviceLog().find("[LMCdmaMgr] end device monitor") != std::string::npos; }));
    EXPECT_NE(deviceLog().find("[LMCdmaMgr] cannot watch serial ports: no folder to watch"),
              std::string::npos);
}

// The monitor thread is held in a removal's observer (as by one that waits for the main
// thread). Stopping and restarting the monitor from the main thread return at once: a call
// queued for the main thread first would find them still under way only if they waited in a
// nested loop (it then lets the observer go, so such a wait fails instead of hanging). Events
// of the stopped monitor that come after its stop are dropped; the new monitor takes over.
TEST_F(DeviceMgr, StopAndRestartReturnWhileTheMonitorIsBusy) {
    start();
    openCardA();
    lumora::test::Signal entered;
    auto letGo = std::make_shared<std::atomic<bool>>(false);
    recorder.hook = [&entered, letGo](const lumora::Notification& n) {
        if (n.name == QLatin1String(lmcdma::kDeviceNotificationName) &&
            n.userInfo.value("Operation").toInt() == 0) {
            entered.set();
            EXPECT_TRUE(eventually([&] { return letGo->load(); }));
        }
    };
    unplug({cardA[0]}, false);
    ASSERT_TRUE(entered.wait());
    unplug({cardA[1]}, false);  // queued behind the held removal

    auto waited = std::make_shared<bool>(false);
    auto returned = std::make_shared<bool>(false);
    lumora::runOnMain([waited, returned, letGo] {
        if (!*returned) {
            *waited = true;
            letGo->store(true);
        }
    });
    mgr->stopMonitor();
    start();
    *returned = true;
    EXPECT_FALSE(*waited);
    letGo->store(true);
    QCoreApplication::processEvents();  // the queued call, before the test ends

    EXPECT_TRUE(eventually(
        [&] { return occurrences(deviceLog(), "[LMCdmaMgr] end device monitor") == 1; }));
    recorder.hook = nullptr;
    EXPECT_EQ(occurrences(deviceLog(), "[LMCdmaMgr] device remove device:"), 1);
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1) Device(a.modem,0)");
}

TEST_F(DeviceMgr, DestroyedWhileACardWaitsToOpen) {
    start();
    plug(kCardA);
    mgr.reset();  // the open thread stops waiting
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(recorder.count(), 0);
}

// The client's quit ends the process's manager without destroying it: a card plugged a moment
// before the quit must not leave its open thread behind, nor open later.
TEST_F(DeviceMgr, TheFinalShutdownEndsACardWaitingToOpen) {
    auto openThreads = [] {
        int n = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            n += lumora::test::TempDir::read(task.path().string() + "/comm") == "open deivce thr\n";
        return n;
    };
    start();
    plug(kCardA);
    ASSERT_TRUE(eventually([&] { return openThreads() == 1; }));
    mgr->shutdown();
    EXPECT_EQ(openThreads(), 0);
    clock.advance(5s);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(recorder.count(), 0);
    mgr->shutdown();  // the destructor's turn finds nothing to do either
}

// The watcher fires an arrival while the device manager is being destroyed (from inside the
// removal of the card that was open, on the watcher's thread, once the destruction has begun
// to stop the monitor). No open thread may start for it: nothing would join it any more.
TEST_F(DeviceMgr, DestroyedWhileTheWatcherFiresAnArrival) {
    start();
    openCardA();
    LMDeviceMgr* const raw = mgr.get();
    const auto record = mgr->currentDevice();
    ASSERT_NE(record, nullptr);
    const int stopsBefore = occurrences(deviceLog(), "[LMCdmaMgr] stop device monitor");
    std::atomic<bool> removing{false};
    std::atomic<bool> fired{false};
    recorder.hook = [&](const lumora::Notification& n) {
        if (n.name != QLatin1String(lmcdma::kDeviceNotificationName) ||
            n.userInfo.value("Operation").toInt() != 0) {
            return;
        }
        removing = true;
        // The destruction has begun stopping the monitor: its thread is still in this call.
        EXPECT_TRUE(eventually([&] {
            return occurrences(deviceLog(), "[LMCdmaMgr] stop device monitor") > stopsBefore;
        }));
        raw->deviceEvent(1, record);
        fired = true;
    };
    unplug(cardA, false);
    ASSERT_TRUE(eventually([&] { return removing.load(); }));
    std::thread destroying([&] { mgr.reset(); });
    destroying.join();
    recorder.hook = nullptr;
    EXPECT_TRUE(fired);
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1) Device(a.modem,0)");
    EXPECT_EQ(fake.calls("DV_Init").size(), 1u);
}

TEST_F(DeviceMgr, DataPathAndLogFolder) {
    EXPECT_EQ(mgr->logDataPath(), QString::fromStdString(dir.file("data") + "/Log"));
    mgr->setDataPath(QString());  // nothing happens
    EXPECT_EQ(mgr->logDataPath(), QString::fromStdString(dir.file("data") + "/Log"));
    start();
    EXPECT_NE(deviceLog().find("begin device monitor"), std::string::npos);
}

// The card's AT port does not open at first: the open thread waits for it (every wait at most
// five seconds, so each five-second step of the clock gives one more try) and tells the user
// when it stays so.
namespace {

struct ScriptedPort {
    std::mutex m;
    std::function<int(lumora::Clock::TimePoint)> errorAt;  // errno of a try at that time
    lumora::test::Counter tries;

    LMDeviceMgr::PortProbe probe() {
        return [this](const std::string&) {
            int e = 0;
            {
                std::lock_guard g(m);
                e = errorAt(lumora::Clock::current().now());
            }
            tries.add();
            return lumora::serialports::PortProbe{lumora::serialports::classifyOpenError(e), e};
        };
    }
    void set(std::function<int(lumora::Clock::TimePoint)> f) {
        std::lock_guard g(m);
        errorAt = std::move(f);
    }
};

}  // namespace

struct PortRow {
    const char* what;
    int error;
    std::chrono::seconds lasts;  // from the first try; 0: for good
    int triesToOpen;             // the try that opens; 0: none does
};

void PrintTo(const PortRow& r, std::ostream* os) {
    *os << r.what;
}

class DeviceMgrPort : public DeviceMgr, public ::testing::WithParamInterface<PortRow> {};

TEST_P(DeviceMgrPort, APortThatIsBusyOrNotYetOursIsWaitedFor) {
    const PortRow& r = GetParam();
    ScriptedPort port;
    std::optional<lumora::Clock::TimePoint> first;
    port.set([&](lumora::Clock::TimePoint now) {
        if (!first)
            first = now;
        return r.lasts == 0s || now - *first < r.lasts ? r.error : 0;
    });
    mgr->setPortProbe(port.probe());
    start();
    plug(kCardA);
    clock.advance(1s);
    ASSERT_TRUE(port.tries.waitFor(1));
    // Tries at 0, 5, 10, 15 s: the user is told at the one of 15 s.
    const int last = r.triesToOpen ? r.triesToOpen : 4;
    for (int n = 2; n <= last; ++n) {
        EXPECT_EQ(recorder.count(), 0) << "before try " << n;
        clock.advance(5s);
        ASSERT_TRUE(port.tries.waitFor(n)) << n;
    }
    if (r.triesToOpen) {
        ASSERT_TRUE(recorder.waitFor(2));
        EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1)");
        EXPECT_EQ(fake.calls("DV_Init").size(), 1u);
        EXPECT_NE(deviceLog().find("port /dev/sim/a.pcui opens now"), std::string::npos);
    } else {
        ASSERT_TRUE(recorder.waitFor(1));
        const auto posted = recorder.posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, lmcdma::kDeviceOpenProblemNotificationName);
        const QString text = posted[0].userInfo.value("Description").toString();
        EXPECT_TRUE(text.startsWith(r.error == EBUSY ? QStringLiteral("数据卡被其他程序占用")
                                                     : QStringLiteral("没有使用数据卡的权限")))
            << text.toStdString();
        EXPECT_EQ(posted[0].userInfo.value("Reason").toString(),
                  r.error == EBUSY ? "busy" : "forbidden");
        EXPECT_EQ(posted[0].userInfo.value("Error").toInt(), r.error);
        EXPECT_EQ(posted[0].userInfo.value("DeviceName").toString(), "a.modem");
        // Still waiting, and not told again; the card's removal ends it.
        clock.advance(5s);
        ASSERT_TRUE(port.tries.waitFor(last + 1));
        EXPECT_TRUE(fake.calls("DV_Init").empty());
        unplug(present);
        ASSERT_TRUE(eventually([&] { return cdma()->loadState() == LMCdmaMgr::kUnloaded; }));
        EXPECT_EQ(recorder.summary(), "DeviceOpenProblem Device(a.modem,0)");
    }
    // The errno reaches Device.log once, not at every try.
    const std::string line = std::string("does not open: ") + std::strerror(r.error) + "(" +
                             std::to_string(r.error) + ")";
    EXPECT_EQ(occurrences(deviceLog(), line), 1) << deviceLog();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceMgrPort,
    ::testing::Values(PortRow{"held ten seconds by a modem manager's probe", EBUSY, 10s, 3},
                      PortRow{"another client's lock for ten seconds", EWOULDBLOCK, 10s, 3},
                      PortRow{"busy for good", EBUSY, 0s, 0},
                      PortRow{"no ACL for good", EACCES, 0s, 0}),
    [](const ::testing::TestParamInfo<PortRow>& info) {
        return std::string(info.param.triesToOpen ? "OpensAfter" : "NeverOpens") +
               std::to_string(info.index);
    });

TEST_F(DeviceMgr, APortIsTriedAgainAtOnceWhenItsAttributesChange) {
    // udev sets the seat's ACL a moment after the node appears: the change, not the clock,
    // lets the card open.
    const std::string node = dir.write("dev/ttyUSB2", "");
    ScriptedPort port;
    std::atomic<bool> allowed{false};
    port.set([&](lumora::Clock::TimePoint) { return allowed ? 0 : EACCES; });
    mgr->setPortProbe(port.probe());
    start();
    auto p = watcher->plug({{"a.pcui", node, 0}, {"a.modem", "/dev/sim/a.modem", 0}});
    watcher->drain();
    clock.advance(1s);
    ASSERT_TRUE(port.tries.waitFor(1));
    allowed = true;
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(a.modem,1)");
    EXPECT_EQ(port.tries.value(), 2);
    EXPECT_NE(deviceLog().find("does not open: Permission denied(13)"), std::string::npos);
}
