// The data-card object against the fake engine libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/tests/CdmaTestSupport.h"

using cdmatest::fakeEngine;
using cdmatest::kEngineDir;
using cdmatest::Recorder;
using lumora::test::eventually;

namespace {

// Gives each test a freshly reset fake engine and a new device record. The fake's control is
// reached by reference and outlives the fixture, so without the reset, calls and results set by
// one test would leak into the next.
class CdmaMgr : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.reset();
        record = makeRecord(cdmatest::kFullEngine);
    }
    // Builds a record whose AT port is already attached. The library name is the parameter, so a
    // test can ask for a partial engine or one that does not exist.
    static std::shared_ptr<CLMDeviceInfo> makeRecord(const char* dll) {
        auto r = std::make_shared<CLMDeviceInfo>();
        r->DeviceModel = "VT-C810";
        r->PCUI = "ttyVT.AT";
        r->Modem = "ttyVT.Modem";
        r->DllName = dll;
        r->XmlFile = "card.xml";
        // This device path, not the PCUI name, is what loadDevice later hands to the engine in
        // DV_SetDevicePort.
        r->attachPort(CLMDeviceInfo::kPcuiPort, "/dev/ttyVT.AT", 1);
        return r;
    }
    int load(LMCdmaMgr& m) {
        return m.loadDevice(record, QString::fromStdString(kEngineDir), "/config", "/data/Log");
    }
    // Loaded and initialised, with the fake's call log emptied.
    void open(LMCdmaMgr& m) {
        // A failed ASSERT leaves only this helper: the test is marked as failed but carries on
        // after the call.
        ASSERT_EQ(load(m), 0);
        ASSERT_EQ(m.initDevice(), 0);
        fake.clearCalls();
    }

    FakeEngineControl& fake = fakeEngine(cdmatest::kFullEngine);
    std::shared_ptr<CLMDeviceInfo> record;
};

// What every operation answers without an engine; the fake must see no call.
void expectNoEngineDefaults(LMCdmaMgr& m, FakeEngineControl& fake) {
    // The value 77 is one that no row sets, so a counter that was written would show. The device
    // record gets its proper size, so that it stays untouched for want of an engine and not
    // because of a wrong size.
    int tries = 77;
    _DEVICE_INFO info{};
    info.uiSize = DV_SIZE_DEVICE_INFO;
    std::strcpy(info.szImsi, "untouched");
    _STATUS_SPACE space{};
    // Each call is wrapped to give an int, with bools and null checks mapped to 0 or 1, so one
    // loop can compare them all and name the row that fails. Not every default is an error:
    // getPreMode answers 2 and getDeviceInfo answers 0.
    const struct {
        const char* what;
        std::function<int()> call;
        int expected;
    } rows[] = {
        {"IsLoaded", [&] { return m.IsLoaded() ? 1 : 0; }, 0},
        {"get1XSignal", [&] { return m.get1XSignal(); }, 0},
        {"getHdrSignal", [&] { return m.getHdrSignal(); }, 0},
        {"getPreMode", [&] { return m.getPreMode(); }, 2},
        {"setPreMode", [&] { return m.setPreMode(4); }, -1},
        {"setDialAccount", [&] { return m.setDialAccount("u", "p"); }, -1},
        {"verifyPinWithCode", [&] { return m.verifyPinWithCode("1234", &tries); }, -1},
        {"enablePinWithCode", [&] { return m.enablePinWithCode("1234", true, &tries); }, -1},
        {"moidfyPinWithOldCode", [&] { return m.moidfyPinWithOldCode("1", "2", &tries); }, -1},
        {"unlockWithPukCode", [&] { return m.unlockWithPukCode("12345678", "1", &tries); }, -1},
        {"sendMessage", [&] { return m.sendMessage("36963", "108"); }, -1},
        {"readMessage", [&] { return m.readMessage(1, 0) ? 1 : 0; }, 0},
        {"delMessage", [&] { return m.delMessage(1, 0); }, -1},
        {"getMessageSpaceStatus", [&] { return m.getMessageSpaceStatus(&space); }, -1},
        {"getMessageSpaceStatus(null)", [&] { return m.getMessageSpaceStatus(nullptr); }, -1},
        {"setCmdDelayTime", [&] { return m.setCmdDelayTime(-1); }, -1},
        {"getIMSI", [&] { return m.getIMSI().isNull() ? 0 : 1; }, 0},
        {"getDeviceInfo", [&] { return m.getDeviceInfo(&info); }, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.call(), r.expected) << r.what;
    EXPECT_EQ(tries, 77);  // the counters are not written
    EXPECT_STREQ(info.szImsi, "untouched");
    // The PIN state is also answered with result 0 and state 0, so a caller cannot tell a lacking
    // engine from the result alone.
    _PIN_INFO pin{};
    EXPECT_EQ(m.getPinStateInfo(&pin), 0);
    EXPECT_EQ(pin.eStatePin, 0);
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace

// A manager that never had a record gives null names as well, in contrast to the next test, where
// the record outlives the engine.
TEST_F(CdmaMgr, NoEngineDefaults) {
    LMCdmaMgr m;
    expectNoEngineDefaults(m, fake);
    EXPECT_TRUE(m.getModemName().isNull());
    EXPECT_TRUE(m.getDeviceModel().isNull());
    EXPECT_FALSE(m.IsHavePCUIDevice());
    EXPECT_EQ(m.initDevice(), -1);
}

TEST_F(CdmaMgr, AfterUnloadDefaultsButTheRecordStillAnswers) {
    LMCdmaMgr m;
    open(m);
    EXPECT_EQ(m.unloadDevice(), 0);
    // Drops the calls made by opening and unloading; otherwise the helper's check for an empty
    // call log would fail.
    fake.reset();
    expectNoEngineDefaults(m, fake);
    EXPECT_EQ(m.getModemName(), "ttyVT.Modem");
    EXPECT_EQ(m.getDeviceModel(), "VT-C810");
    EXPECT_TRUE(m.IsHavePCUIDevice());
}

// Walks through the load results: -1 for no record, -2 for a null plug-in folder with none kept
// from before, -3 for a library that cannot be opened, and 0. After the failures the manager is
// unloaded and no engine call has been made.
TEST_F(CdmaMgr, LoadResultsAndPathsHandedToTheEngine) {
    LMCdmaMgr m;
    EXPECT_EQ(m.loadDevice(nullptr, "/p", "/c", "/l"), -1);
    EXPECT_EQ(m.loadDevice(record, QString(), "/config", QString()), -2);
    EXPECT_EQ(m.loadState(), LMCdmaMgr::kUnloaded);
    EXPECT_EQ(record->state(), CLMDeviceInfo::kOpening);
    EXPECT_EQ(m.loadDevice(makeRecord("missing-engine.so"), QString::fromStdString(kEngineDir),
                           "/config", QString()),
              -3);
    EXPECT_EQ(m.loadState(), LMCdmaMgr::kUnloaded);
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_TRUE(fake.calls().empty());

    // A null folder keeps the one given before.
    ASSERT_EQ(m.loadDevice(record, QString(), QString(), "/data/Log"), 0);
    EXPECT_TRUE(m.IsLoaded());
    EXPECT_EQ(m.loadState(), LMCdmaMgr::kLoaded);
    // The order is part of the check: the description and log paths are set before the port.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "DV_SetPathAndXmlFile(" + kEngineDir + ",/config/card.xml)",
                                "DV_SetLogDataPath(/data/Log)",
                                "DV_SetDevicePort(/dev/ttyVT.AT)",
                            }));
    // Loading again answers 0 without touching the engine, and the new folders are not passed on:
    // the log still holds the three calls from before.
    EXPECT_EQ(m.loadDevice(record, "/other", "/other", "/other"), 0);  // already loaded
    EXPECT_EQ(fake.calls().size(), 3u);
}

// A failed DV_Init passes its result through and registers no callback. The same manager can then
// be initialised again without a new load.
TEST_F(CdmaMgr, CallbacksRegisteredOnlyAfterInitSucceeds) {
    LMCdmaMgr m;
    ASSERT_EQ(load(m), 0);
    fake.reset();
    fake.setResult("DV_Init", 4);
    EXPECT_EQ(m.initDevice(), 4);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"DV_Init(0)"}));
    EXPECT_TRUE(m.IsLoaded());  // a failed initialisation leaves the engine loaded

    fake.setResult("DV_Init", 0);
    EXPECT_EQ(m.initDevice(), 0);
    // The log was not emptied between the attempts, so the failed DV_Init is still its first
    // entry.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "DV_Init(0)",
                                "DV_Init(0)",
                                "SetCallbackForIncommingMsg(set)",
                                "SetCallbackForChangeMode(set)",
                                "SetCallbackForMsgMediumFull(set)",
                            }));
}

TEST_F(CdmaMgr, UnloadOrder) {
    LMCdmaMgr m;
    open(m);
    // With the record marked absent, tryUnloadDevice returns 0 and does nothing, so a result of 0
    // does not prove that the engine was unloaded.
    record->setState(CLMDeviceInfo::kAbsent);
    EXPECT_EQ(m.tryUnloadDevice(), 0);  // the card's record says it is gone already: kept
    EXPECT_TRUE(m.IsLoaded());
    record->setState(CLMDeviceInfo::kOpening);
    EXPECT_EQ(m.tryUnloadDevice(), 0);
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_EQ(m.loadState(), LMCdmaMgr::kUnloaded);
    // The callbacks are cleared between DV_PreClose and DV_Close, so the engine no longer holds
    // them when it is closed.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "DV_PreClose()",
                                "SetCallbackForIncommingMsg(null)",
                                "SetCallbackForChangeMode(null)",
                                "SetCallbackForMsgMediumFull(null)",
                                "DV_Close()",
                            }));
    fake.reset();
    EXPECT_EQ(m.unloadDevice(), 0);  // nothing loaded: nothing called
    EXPECT_TRUE(fake.calls().empty());
}

// An engine without this one entry is still usable: only setPreMode fails, while initialising,
// reading signals and closing work as usual.
TEST_F(CdmaMgr, LibraryWithoutSetPreModeStillLoads) {
    FakeEngineControl& partial = fakeEngine(cdmatest::kNoPreModeEngine);
    partial.reset();
    partial.setSignals(28, 0);
    LMCdmaMgr m;
    ASSERT_EQ(m.loadDevice(makeRecord(cdmatest::kNoPreModeEngine),
                           QString::fromStdString(kEngineDir), "/config", "/log"),
              0);
    EXPECT_TRUE(m.IsLoaded());
    EXPECT_EQ(m.initDevice(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.setPreMode(4), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the opening line is printed, since there is no engine function to call and no result to
    // report.
    EXPECT_EQ(out, "begin DV_SetPreMode mode:4 \r\n");
    // A raw 1X value of 28 just reaches the top threshold of 28, hence five bars.
    EXPECT_EQ(m.get1XSignal(), 5);
    m.unloadDevice();
    EXPECT_EQ(partial.calls("DV_Close").size(), 1u);
}

TEST_F(CdmaMgr, SignalBarsFromTheEngine) {
    LMCdmaMgr m;
    open(m);
    // The pairs sit on the edges of the scales: 27 and 89 fall one short of the top thresholds 28
    // and 90 and give 4 bars. A 1X value of 99 gives 0 because it means unknown, and an EV-DO
    // value of 0 is below the lowest threshold, 1.
    const struct {
        unsigned cdma1x, evdo;
        int bars1x, barsHdr;
    } rows[] = {{27, 89, 4, 4}, {28, 90, 5, 5}, {99, 0, 0, 0}, {1, 1, 1, 1}};
    for (const auto& r : rows) {
        fake.setSignals(r.cdma1x, r.evdo);
        EXPECT_EQ(m.get1XSignal(), r.bars1x) << r.cdma1x;
        EXPECT_EQ(m.getHdrSignal(), r.barsHdr) << r.evdo;
    }
    fake.setSystemMode(4);
    EXPECT_EQ(m.getPreMode(), 4);
    // The fake still holds mode 4, so the answer 2 shows that a failed query falls back to the
    // default and not to the last mode. The two logged calls show that the mode is not cached.
    fake.setResult("DV_GetSystemInfo", 3);
    EXPECT_EQ(m.getPreMode(), 2);
    EXPECT_EQ(fake.calls("DV_GetSystemInfo"),
              (std::vector<std::string>{"DV_GetSystemInfo(24)", "DV_GetSystemInfo(24)"}));
}

TEST_F(CdmaMgr, PinCacheAndPinOperations) {
    LMCdmaMgr m;
    _PIN_INFO pin{};
    EXPECT_EQ(m.getPinStateInfo(&pin), 0);  // no engine: state 0, cached until the next load
    EXPECT_EQ(pin.eStatePin, 0);
    EXPECT_EQ(m.getPinStateInfo(nullptr), -1);
    // Loading discards the cached state 0 from before; otherwise the state set next would not be
    // seen.
    open(m);
    fake.setPinInfo({0, DV_PIN_STATE_PIN, 1, 3, 10});
    EXPECT_EQ(m.getPinStateInfo(&pin), 0);
    EXPECT_EQ(pin.eStatePin, DV_PIN_STATE_PIN);
    EXPECT_EQ(pin.uiSize, DV_SIZE_PIN_INFO);
    EXPECT_EQ(m.getPinStateInfo(&pin), 0);
    EXPECT_EQ(fake.calls("DV_GetPinInfo").size(), 1u);  // the second answer came from the cache

    // A refused PIN: the tries come back, and the state is read again.
    fake.setResult("DV_VerifyPIN", DV_RESULT_PIN_REFUSED);
    fake.setTries(2);
    // The fake now holds 2 tries where the cached answer has 3, so reading 2 below proves that the
    // refused PIN led to a new read.
    fake.setPinInfo({0, DV_PIN_STATE_PIN, 1, 2, 10});
    int tries = -5;
    EXPECT_EQ(m.verifyPinWithCode("0000", &tries), DV_RESULT_PIN_REFUSED);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(m.getPinStateInfo(&pin), 0);
    EXPECT_EQ(pin.uiPinTimes, 2u);
    EXPECT_EQ(fake.calls("DV_GetPinInfo").size(), 2u);

    // A count of 9 differs from the 2 left in tries, so the modify call is seen to write it; the
    // enable call before it is given a null counter.
    fake.setTries(9);
    EXPECT_EQ(m.enablePinWithCode("1234", false, nullptr), 0);  // no counter: nothing written
    EXPECT_EQ(m.moidfyPinWithOldCode("1234", "4321", &tries), 0);
    EXPECT_EQ(tries, 9);
    fake.setResult("DV_UnlockPIN", DV_RESULT_PUK_REFUSED);
    EXPECT_EQ(m.unlockWithPukCode("12345678", "1234", &tries), DV_RESULT_PUK_REFUSED);
    EXPECT_EQ(fake.calls("DV_OpenRLock"), (std::vector<std::string>{"DV_OpenRLock(0,len 4)"}));
    EXPECT_EQ(fake.calls("DV_ModifyPIN"), (std::vector<std::string>{"DV_ModifyPIN(len 4,len 4)"}));
    // One read came from the first query and one from the refused verify; enable, modify and
    // unlock add three. No query ran between those three, so each operation reads the state again
    // by itself, even when the engine refused it.
    EXPECT_EQ(fake.calls("DV_GetPinInfo").size(), 5u);  // one re-read per operation
}

TEST_F(CdmaMgr, PinCodesNeverReachTheConsole) {
    LMCdmaMgr m;
    open(m);
    // Capturing starts after open, so only the output of the PIN and account operations is
    // searched.
    testing::internal::CaptureStdout();
    int tries = 0;
    m.verifyPinWithCode("8642", &tries);
    m.enablePinWithCode("8642", true, &tries);
    m.moidfyPinWithOldCode("8642", "9753", &tries);
    m.unlockWithPukCode("13572468", "9753", &tries);
    m.setDialAccount("user@example", "s3cretpw");
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* secret : {"8642", "9753", "13572468", "s3cretpw"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    // Without this line the test would also pass on empty output; it proves that the operations do
    // log and that the log was captured.
    EXPECT_NE(out.find("DV_OpenRLock ret:0, pinTimes:0"), std::string::npos);
}

TEST_F(CdmaMgr, SendMessageFillsTheRecordAndRefusesWhatDoesNotFit) {
    LMCdmaMgr m;
    open(m);
    EXPECT_EQ(m.sendMessage("36963", "108"), 0);
    _MSG sent = fake.lastSent();
    EXPECT_EQ(sent.uiSize, DV_SIZE_MSG);
    EXPECT_EQ(sent.iStatus, 3);
    EXPECT_STREQ(sent.szNumber, "36963");
    EXPECT_STREQ(sent.szText, "108");
    EXPECT_EQ(fake.calls("DV_SendMessage"), (std::vector<std::string>{"DV_SendMessage(0,2152,3)"}));

    // Two characters become four GBK bytes, which engineSmsText produces before the record is
    // filled.
    EXPECT_EQ(m.sendMessage("10086", QString::fromUtf8("查询")), 0);
    EXPECT_STREQ(fake.lastSent().szText, "\xB2\xE9\xD1\xAF");  // GBK, sent by the engine as UCS-2

    // 2047 text bytes and 63 number digits are the longest that fit, as each field needs one byte
    // for its terminating zero.
    const QString longest(2047, QLatin1Char('x'));
    EXPECT_EQ(m.sendMessage(QString(63, QLatin1Char('1')), longest), 0);
    EXPECT_EQ(std::strlen(fake.lastSent().szText), 2047u);
    // One character more in either field gives -2, and so does a character without a GBK form;
    // nothing is cut short to make it fit.
    EXPECT_EQ(m.sendMessage("10086", longest + "x"), -2);
    EXPECT_EQ(m.sendMessage(QString(64, QLatin1Char('1')), "108"), -2);
    EXPECT_EQ(m.sendMessage("10086", QString::fromUtf8("\xF0\x9F\x98\x80")), -2);
    // Only the three accepted messages reached the engine.
    EXPECT_EQ(fake.calls("DV_SendMessage").size(), 3u);
}

TEST_F(CdmaMgr, MessagesReadDeletedAndCounted) {
    LMCdmaMgr m;
    open(m);
    _MSG stored{};
    stored.iFormat = DV_FORMAT_ASCII;
    // The stored index 99 differs on purpose from the 4 asked for, to show which of the two ends
    // up in "MsgID".
    stored.iIndex = 99;
    std::strcpy(stored.szNumber, "10001");
    std::strcpy(stored.szText, "hello");
    std::strcpy(stored.szTime, "2013-04-09 09:05:03");
    fake.setMessage(stored);
    const auto sms = m.readMessage(1, 4);
    ASSERT_TRUE(sms);
    EXPECT_EQ(sms->value("MsgID"), QVariant(4));  // the index asked for
    EXPECT_EQ(sms->value("Content").toString(), "hello");
    fake.setResult("DV_GetMessageByMsgID", 1);
    EXPECT_FALSE(m.readMessage(1, 5));

    EXPECT_EQ(m.delMessage(1, 4), 0);
    // Deleting has no engine call of its own: it writes an empty message over the given storage
    // and index.
    EXPECT_EQ(fake.calls("DV_SetMessage"),
              (std::vector<std::string>{"DV_SetMessage(1,4,2152,empty)"}));

    fake.setSpace({0, 100, 3, 50, 1});
    _STATUS_SPACE space{};
    // The record is handed over with an old value and no size; the call sets uiSize itself.
    space.uiDeviceTotal = 12345;
    EXPECT_EQ(m.getMessageSpaceStatus(&space), 0);
    EXPECT_EQ(space.uiSize, DV_SIZE_STATUS_SPACE);
    EXPECT_EQ(space.uiDeviceUsed, 3u);
    EXPECT_EQ(fake.calls("DV_GetMessageSpaceStatus"),
              (std::vector<std::string>{"DV_GetMessageSpaceStatus(20)"}));

    // The delay reaches the engine as an unsigned 32-bit value, so -1 arrives as 4294967295.
    EXPECT_EQ(m.setCmdDelayTime(-1), 0);
    EXPECT_EQ(m.setCmdDelayTime(5), 0);
    EXPECT_EQ(
        fake.calls("DV_SetCmdDelayTime"),
        (std::vector<std::string>{"DV_SetCmdDelayTime(4294967295)", "DV_SetCmdDelayTime(5)"}));
}

TEST_F(CdmaMgr, DeviceInfoAndImsi) {
    LMCdmaMgr m;
    open(m);
    _DEVICE_INFO card{};
    card.bCardPresent = true;
    std::strcpy(card.szImsi, "460036591234567");
    fake.setDeviceInfo(card);
    // One below, one above and zero: a size that does not match exactly gives result 0, an empty
    // record and no engine call. A null record is answered the same way.
    for (uint32_t size : {455u, 457u, 0u}) {
        _DEVICE_INFO info{};
        info.uiSize = size;
        EXPECT_EQ(m.getDeviceInfo(&info), 0);
        EXPECT_EQ(info.szImsi[0], 0);
    }
    EXPECT_EQ(m.getDeviceInfo(nullptr), 0);
    EXPECT_TRUE(fake.calls("DV_GetDeviceInfo").empty());
    EXPECT_EQ(m.getIMSI(), "460036591234567");

    // The digits are still in the fake's record, so the null IMSI comes from the card-present flag
    // alone.
    card.bCardPresent = false;
    fake.setDeviceInfo(card);
    EXPECT_TRUE(m.getIMSI().isNull());
    card.bCardPresent = true;
    // With the field filled to its end, reading has to stop at the 64 bytes it holds instead of
    // running on for a zero.
    std::memset(card.szImsi, '4', sizeof card.szImsi);  // no terminating zero
    fake.setDeviceInfo(card);
    EXPECT_EQ(m.getIMSI().size(), 64);
    fake.setResult("DV_GetDeviceInfo", 3);
    EXPECT_TRUE(m.getIMSI().isNull());
}

TEST_F(CdmaMgr, IncomingMessageIsPostedWholeOnTheReportThread) {
    Recorder recorder;
    LMCdmaMgr m;
    open(m);

    _MSG msg{};
    msg.uiSize = DV_SIZE_MSG;
    msg.iFormat = DV_FORMAT_UCS2;
    msg.iIndex = -1;
    std::strcpy(msg.szNumber, "13300001111");
    std::u16string text;
    // Cycles through ten neighbouring code points, so a lost or moved unit would change the text.
    // The 100 units take 200 bytes, which lets the logged length of 100 show that characters are
    // counted.
    for (int i = 0; i < 100; ++i)
        text += static_cast<char16_t>(u'零' + i % 10);
    std::memcpy(msg.szText, text.data(), text.size() * 2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fake.fireMessage(msg));
    ASSERT_TRUE(recorder.waitFor(1));
    // The report thread may still be printing after the notification arrives; joining it first
    // makes the captured output complete.
    fake.joinReports();
    const std::string out = testing::internal::GetCapturedStdout();

    const auto p = recorder.posted().at(0);
    EXPECT_EQ(p.name, "DeviceRecvMsgNotificationName");
    EXPECT_EQ(p.object.pointer(), &m);
    // Incoming messages are posted straight from the engine's report thread, so observers must not
    // assume the main thread.
    EXPECT_FALSE(p.onTestThread);
    EXPECT_EQ(p.userInfo.value("Content").toString(), QString::fromStdU16String(text));
    EXPECT_EQ(p.userInfo.value("MsgID"), QVariant(-1));
    EXPECT_EQ(p.userInfo.value("PhoneNum").toString(), "13300001111");
    // The console shows the number and the length, never the text.
    EXPECT_NE(out.find("recv msg phone:13300001111, length:100"), std::string::npos);
    // The first four characters are enough to look for: a printed text, even one cut short after
    // them, would contain them.
    EXPECT_EQ(out.find(QString::fromStdU16String(text.substr(0, 4)).toStdString()),
              std::string::npos);
}

TEST_F(CdmaMgr, ModeAndStorageReportsReachTheMainThreadWhenIdle) {
    Recorder recorder;
    LMCdmaMgr m;
    open(m);
    // One report thread after the other, so their order is known.
    ASSERT_TRUE(fake.fireMode(4));
    fake.joinReports();
    ASSERT_TRUE(fake.fireMode(8));
    fake.joinReports();
    ASSERT_TRUE(fake.fireMediumFull(DV_MEMORY_DEVICE));
    fake.joinReports();
    // All the report threads have ended, yet nothing was delivered: mode and storage reports wait
    // until the main thread runs its queue, which waitOnMainFor does. They then arrive there in
    // the order they were fired.
    EXPECT_EQ(recorder.count(), 0);  // queued for the main thread
    ASSERT_TRUE(recorder.waitOnMainFor(3));
    const auto p = recorder.posted();
    EXPECT_EQ(recorder.summary(), "DeviceMode DeviceMode DeviceMediumFull");
    EXPECT_EQ(p[0].userInfo.value("Mode"), QVariant(4));
    EXPECT_EQ(p[1].userInfo.value("Mode"), QVariant(8));
    EXPECT_EQ(p[2].userInfo.value("MemType"), QVariant(1));
    EXPECT_TRUE(p[0].onTestThread);
}

TEST_F(CdmaMgr, UnloadWhileAReportObserverCallsTheCard) {
    // The engine's DV_Close waits for its report threads; an observer of the incoming message
    // that calls the card meanwhile (the UIM manager deletes account messages) must get an
    // answer, not wait for the unload.
    Recorder recorder;
    LMCdmaMgr m;
    open(m);
    // Starts at 0, so the -1 at the end also proves that the hook ran.
    int observed = 0;
    recorder.hook = [&](const lumora::Notification&) {
        // Holds the report back until DV_Close has been entered, so delMessage is certain to run
        // while the unload is waiting for this very thread. If delMessage waited for the unload in
        // turn, neither could finish.
        ASSERT_TRUE(eventually([&] { return !fake.calls("DV_Close").empty(); }));
        observed = m.delMessage(1, 3);
    };
    _MSG msg{};
    msg.iFormat = DV_FORMAT_ASCII;
    std::strcpy(msg.szNumber, "36963");
    ASSERT_TRUE(fake.fireMessage(msg));
    // Runs on the test thread while the hook is busy on the report thread, and returns only once
    // the fake's close has finished.
    m.unloadDevice();
    EXPECT_EQ(observed, -1);
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_EQ(recorder.count(), 1);
}
