// The device manager end to end: the staged engine (Frameworks/VeltranaAT.so) and serial link,
// the shipped device list and AT description, the inotify watcher on a temporary folder, and the
// simulated card whose port symlinks appear and disappear in that folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMCdmaMgr/tests/CdmaTestSupport.h"
#include "VeltranaAT/tests/StalledCard.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/TempDir.h"
#include "sim/card/CardSms.h"
#include "sim/card/SimCard.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cdmatest::Recorder;
using lumora::test::eventually;

namespace {

// Why the staged engine cannot open a card (every export, the device list and the description
// it names are part of the build): empty when it can.
std::string engineMissing() {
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
        return "the staged " + path + " does not export " + missing;
    const DeviceList list = loadDeviceList(lumora::resourcesDir());
    if (list.code != 0 || list.records.empty())
        return "no device list staged";
    const std::string xml = lumora::resourcePath(list.records.front()->XmlFile);
    if (!fs::exists(xml))
        return "the AT description " + xml + " is not staged";
    return {};
}

class RealEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = engineMissing();
        ASSERT_TRUE(why.empty()) << why;
        fs::create_directories(dir.file("ports"));
        fs::create_directories(dir.file("sys"));
        fs::create_directories(dir.file("data/Log"));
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
    }
    void TearDown() override {
        mgr.reset();
        card.reset();
        // What this test's card handed to the main thread (mode reports wait for idle time)
        // is delivered now, and not to the next test's recorder.
        for (int pass = 0;
             pass < 100 &&
             (pass < 3 || lumora::NotificationQueue::defaultQueue().queuedCount() > 0);
             ++pass) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    // The simulated card appears in the watched folder with the ports the device list names.
    void plugCard() {
        lumora::sim::CardOptions o;
        o.folder = dir.file("ports");
        o.atName = "ttyVT.AT";
        o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
        o.rows = lumora::sim::fullDialect();
        card = std::make_unique<lumora::sim::SimCard>(o);
    }
    // Plugs the card and waits for its arrival notification (the second after the PIN check).
    // `plugged` runs before the device manager opens the card.
    void openCard(const std::function<void()>& plugged = nullptr) {
        const int before = recorder.count();
        plugCard();
        if (plugged)
            plugged();
        // The second counts from the accepted arrival; the watcher's thread accepts it.
        ASSERT_TRUE(eventually(
            [&] { return mgr->cdmaMgr() && mgr->cdmaMgr()->loadState() != LMCdmaMgr::kUnloaded; }));
        clock.advance(1s);
        ASSERT_TRUE(recorder.waitFor(before + 2)) << card->transcriptText();
    }
    // Moves the clock a second at a time, `limit` at most, until `done`; then waits (real
    // time, a hang guard) without moving it further. Whether `done` came.
    bool doneWithin(const std::function<bool()>& done, lumora::Clock::Duration limit) {
        lumora::Clock::Duration moved{};
        return eventually([&] {
            if (done())
                return true;
            if (moved < limit) {
                clock.advance(1s);
                moved += 1s;
            }
            return false;
        });
    }
    int removals() const {
        int n = 0;
        for (const auto& p : recorder.posted())
            if (p.name == QLatin1String(lmcdma::kDeviceNotificationName) &&
                p.userInfo.value("Operation").toInt() == 0)
                ++n;
        return n;
    }

    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    Recorder recorder;
    std::unique_ptr<lumora::sim::SimCard> card;
    std::unique_ptr<LMDeviceMgr> mgr;
};

}  // namespace

TEST_F(RealEngine, PlugAsksForThePinCheckThenAnnouncesTheCard) {
    openCard();
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(ttyVT.Modem,1)");
    LMStandardAT* cdma = mgr->cdmaObj();
    ASSERT_NE(cdma, nullptr);
    EXPECT_TRUE(cdma->IsLoaded());
    EXPECT_TRUE(cdma->IsHavePCUIDevice());
    EXPECT_EQ(cdma->getModemName(), "ttyVT.Modem");
    EXPECT_EQ(cdma->getDeviceModel(), "VT-C810");
    EXPECT_GE(card->count("E"), 1) << card->transcriptText();
    EXPECT_EQ(cdma->getIMSI().toStdString(), card->withState([](auto& s) { return s.imsi; }));
    EXPECT_EQ(cdma->get1XSignal(), 4);  // +CSQ 20
    _PIN_INFO pin{};
    EXPECT_EQ(cdma->getPinStateInfo(&pin), 0);
    EXPECT_EQ(pin.eStatePin, DV_PIN_STATE_READY);
}

TEST_F(RealEngine, LongSmsReachesTheNotificationWhole) {
    openCard();
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "余额查询";  // 200 characters, four parts
    lumora::sim::IncomingSms sms;
    sms.sender = "36963";
    sms.text = text;
    sms.reference = 7;
    const int before = recorder.count();
    for (const auto& part : lumora::sim::longSmsParts(sms, 67))
        card->deliverSms(part);
    ASSERT_TRUE(eventually([&] {
        for (const auto& p : recorder.posted())
            if (p.name == QLatin1String(lmcdma::kDeviceRecvMsgNotificationName))
                return true;
        return false;
    })) << card->transcriptText();
    const auto posted = recorder.posted();
    int messages = 0;
    for (int i = before; i < static_cast<int>(posted.size()); ++i) {
        if (posted[i].name != QLatin1String(lmcdma::kDeviceRecvMsgNotificationName))
            continue;
        ++messages;
        EXPECT_EQ(posted[i].userInfo.value("Content").toString(), QString::fromStdString(text));
        EXPECT_EQ(posted[i].userInfo.value("PhoneNum").toString(), "36963");
        EXPECT_FALSE(posted[i].onTestThread);
    }
    EXPECT_EQ(messages, 1);
}

// The card is pulled while the signal is read: the read keeps the bars of the last signal the
// card gave (+CSQ 20: 4 bars), the card's removal is announced once, and the bars are 0 after.
TEST_F(RealEngine, UnplugInTheMiddleOfACommand) {
    openCard();
    // The card reports the mode it was set to when opened; that report dates the cache, so
    // the clock moves past it before each read that is to poll the card.
    const int before = recorder.count();
    clock.advance(1s);
    ASSERT_TRUE(recorder.waitOnMainFor(before + 1)) << card->transcriptText();
    clock.advance(14s);
    EXPECT_EQ(mgr->cdmaObj()->get1XSignal(), 4);
    clock.advance(14s);
    card->loadScript("on 'AT\\+CSQ' delay 600000");  // the answer never comes
    const int sent = card->count("+CSQ");
    int bars = -1;
    std::thread caller([&] { bars = mgr->cdmaObj()->get1XSignal(); });
    ASSERT_TRUE(eventually([&] { return card->count("+CSQ") > sent; })) << card->transcriptText();
    card->hangUp();  // the ports close and their symlinks go
    // The command ends when the link sees the port close, or at its time-out on the clock.
    ASSERT_TRUE(eventually([&] {
        if (removals() >= 1 && !mgr->cdmaObj()->IsLoaded())
            return true;
        clock.advance(1s);
        return false;
    }));
    caller.join();
    EXPECT_EQ(bars, 4);
    EXPECT_EQ(removals(), 1);
    EXPECT_EQ(mgr->cdmaObj()->get1XSignal(), 0);
}

// The card stops reading while a command is written to it (its port has no room). Its removal
// unloads the engine, and the client's exit ends the device manager, each within the time-out
// of the command in progress (the clock moves a second at a time), without the card's help.
TEST_F(RealEngine, ACardThatStopsReadingDoesNotHoldUpRemovalOrExit) {
    std::unique_ptr<stalltest::CardStopsReading> stall;
    const auto openStalled = [&] {
        stall.reset();
        openCard([&] { stall = std::make_unique<stalltest::CardStopsReading>(*card); });
        ASSERT_TRUE(stall->stop());
    };
    // A command that always goes to the card and waits up to 5 s for it; on its own thread.
    const auto stuckCall = [&] {
        return std::thread([cdma = mgr->cdmaObj()] { cdma->setPreMode(4); });
    };

    openStalled();
    std::thread caller = stuckCall();
    EXPECT_TRUE(eventually([] { return stalltest::ThreadWaitsInPoll("serial send"); }));
    for (const auto& link : card->otherPortLinks())
        fs::remove(link);
    fs::remove(card->atPort());  // the card's ports disappear; its terminal stays stuck
    const bool removed =
        doneWithin([&] { return removals() == 1 && !mgr->cdmaObj()->IsLoaded(); }, 5s);
    stall->resume();  // a removal that hangs can finish, so the test fails instead of hanging
    caller.join();
    EXPECT_TRUE(removed) << "the removal waited for the card";
    stall.reset();
    card.reset();

    openStalled();
    caller = stuckCall();
    EXPECT_TRUE(eventually([] { return stalltest::ThreadWaitsInPoll("serial send"); }));
    std::atomic<bool> ended{false};
    std::thread exiting([&] {
        mgr.reset();
        ended = true;
    });
    const bool exited = doneWithin([&] { return ended.load(); }, 5s);
    stall->resume();
    exiting.join();
    caller.join();
    EXPECT_TRUE(exited) << "the device manager's end waited for the card";
}

namespace {

// Entries of a /proc/self folder (descriptors, threads).
std::size_t procEntries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

}  // namespace

// The card is plugged and pulled a hundred times while messages reach it: a report with its
// text, a stored one announced by +CMTI (read back by the engine) and the next part of a long
// message. Every pull gives exactly one removal, nothing hangs (the clock moves only in steps
// of a second while the manager settles), and no thread or descriptor is left behind.
TEST_F(RealEngine, HundredPlugsAndPullsWithMessagesInFlight) {
    int arrivals = 0;
    const auto cycle = [&](int i) {
        openCard();
        ++arrivals;
        lumora::sim::IncomingSms delivered;
        delivered.sender = "10086";
        delivered.text = "report " + std::to_string(i);
        delivered.delivery = lumora::sim::IncomingSms::Delivery::Delivered;
        card->deliverSms(delivered);
        lumora::sim::IncomingSms stored = delivered;
        stored.text = "stored " + std::to_string(i);
        stored.delivery = lumora::sim::IncomingSms::Delivery::Stored;
        card->deliverSms(stored);
        lumora::sim::IncomingSms part = delivered;
        part.text = "part " + std::to_string(i);
        part.part = true;
        part.reference = i % 256;
        part.total = 2;
        part.sequence = 1;
        card->deliverSms(part);
        if (i % 3 != 0) {  // the reports have reached the engine, which is still busy with them
            ASSERT_TRUE(card->waitForOutput());
        }
        card->hangUp();
        ASSERT_TRUE(eventually([&] {
            if (removals() >= arrivals && !mgr->cdmaObj()->IsLoaded())
                return true;
            clock.advance(1s);
            return false;
        })) << "cycle "
            << i;
        card.reset();
        EXPECT_EQ(removals(), arrivals) << "cycle " << i;
    };
    cycle(0);  // the first card starts the threads that live as long as the manager
    const std::size_t fds = procEntries("/proc/self/fd");
    const std::size_t threads = procEntries("/proc/self/task");
    for (int i = 1; i < 100 && !HasFatalFailure(); ++i)
        cycle(i);
    EXPECT_EQ(removals(), 100);
    int messages = 0;
    for (const auto& p : recorder.posted())
        messages += p.name == QLatin1String(lmcdma::kDeviceRecvMsgNotificationName);
    EXPECT_GT(messages, 0);  // reports were really in flight
    // Threads that were told to end may still be on their way out.
    EXPECT_TRUE(eventually([&] { return procEntries("/proc/self/task") <= threads; }))
        << procEntries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_EQ(procEntries("/proc/self/fd"), fds);
}

TEST_F(RealEngine, MonitorStartedAndStoppedRepeatedly) {
    for (int i = 0; i < 10; ++i) {
        mgr->stopMonitor();
        mgr->startMonitor();
    }
    openCard();
    for (int i = 0; i < 5; ++i) {
        mgr->stopMonitor();
        mgr->startMonitor();
    }
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(ttyVT.Modem,1)");
    EXPECT_TRUE(mgr->cdmaObj()->IsLoaded());
    card->hangUp();
    ASSERT_TRUE(eventually([&] { return removals() == 1; }));
    EXPECT_FALSE(mgr->cdmaObj()->IsLoaded());
    mgr->stopMonitor();
}

// The shipped device list against what the inotify watcher reports for the simulated card's
// port symlinks, with the fake engine in the engine's place (runs without the engine).
TEST(ShippedDeviceList, NamesTheSimulatedCardsPorts) {
    FakeEngineControl& fake = cdmatest::fakeEngine("as-veltrana/VeltranaAT.so");
    fake.reset();
    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    fs::create_directories(dir.file("ports"));
    fs::create_directories(dir.file("data/Log"));
    Recorder recorder;
    LMDeviceMgr mgr([&] {
        lumora::LinuxSerialPortOptions o;
        o.folder = dir.file("ports");
        o.sysfsRoot = dir.file("sys");
        return std::make_unique<lumora::LinuxSerialPortWatcher>(o);
    });
    mgr.setPluginFilePath(QString::fromStdString(cdmatest::kEngineDir + "/as-veltrana"),
                          QString::fromStdString(lumora::resourcesDir()));
    mgr.setDataPath(QString::fromStdString(dir.file("data")));
    mgr.startMonitor();

    lumora::sim::CardOptions o;
    o.folder = dir.file("ports");
    o.atName = "ttyVT.AT";
    o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
    auto card = std::make_unique<lumora::sim::SimCard>(o);
    ASSERT_TRUE(eventually(
        [&] { return mgr.cdmaMgr() && mgr.cdmaMgr()->loadState() != LMCdmaMgr::kUnloaded; }));
    clock.advance(1s);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(ttyVT.Modem,1)");
    const DeviceList shipped = loadDeviceList(lumora::resourcesDir());
    ASSERT_FALSE(shipped.records.empty());
    EXPECT_EQ(fake.calls("DV_SetPathAndXmlFile"),
              (std::vector<std::string>{"DV_SetPathAndXmlFile(" + cdmatest::kEngineDir +
                                        "/as-veltrana," + lumora::resourcesDir() + "/" +
                                        shipped.records.front()->XmlFile + ")"}));
    EXPECT_EQ(fake.calls("DV_SetDevicePort"),
              (std::vector<std::string>{"DV_SetDevicePort(" + card->atPort() + ")"}));
    EXPECT_EQ(mgr.cdmaObj()->getDeviceModel(), "VT-C810");

    card->hangUp();  // three symlinks go: one removal
    ASSERT_TRUE(eventually([&] { return recorder.count() >= 3; }));
    mgr.stopMonitor();
    EXPECT_EQ(recorder.summary(), "PinCheckRequest Device(ttyVT.Modem,1) Device(ttyVT.Modem,0)");
    EXPECT_EQ(fake.calls("DV_Close").size(), 1u);
}
