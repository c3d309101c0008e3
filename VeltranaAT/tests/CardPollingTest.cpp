// The polling cache of signal and system information (13 s fresh, paused and resumed by
// DV_SetCmdDelayTime, kept stale while a mode just set has not shown) and the identity cache,
// through the real library against the simulated card, on the fake clock.
#include <cstring>

#include "VeltranaAT/tests/CardTestSupport.h"

using namespace std::chrono_literals;
using cardtest::CardTest;
using lumora::sim::CardState;

TEST_F(CardTest, SignalAndSystemInformationComeFromACacheFreshFor13Seconds) {
    Initialise();
    unsigned rssi = 0, hdr = 0;
    _DV_SYSTEM_INFO sys{};
    sys.uiSize = DV_SIZE_SYSTEM_INFO;
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    EXPECT_EQ(rssi, 20u);
    // One poll reads all three.
    EXPECT_EQ(CommandsSinceMark(), (std::vector<std::string>{"AT+CSQ", "AT^HDRCSQ", "AT^SYSINFO"}));
    ASSERT_EQ(lib.DV_GetEVDONetworkSignal(&hdr), 0);
    EXPECT_EQ(hdr, 60u);
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    EXPECT_EQ(sys.uiSize, DV_SIZE_SYSTEM_INFO);
    EXPECT_EQ(sys.iSrvStatus, 2);
    EXPECT_EQ(sys.iSrvDomain, 3);
    EXPECT_EQ(sys.iRoamStatus, 0);
    EXPECT_EQ(sys.iSysMode, 8);
    EXPECT_EQ(sys.iSimState, 1);

    card->withState([](CardState& s) { s.rssi = 27; });
    clock.advance(5s);
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    EXPECT_EQ(rssi, 20u);
    EXPECT_EQ(CountSinceMark("AT+CSQ"), 1);
    clock.advance(9s);  // 14 s after the poll
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    EXPECT_EQ(rssi, 27u);
    EXPECT_EQ(CountSinceMark("AT+CSQ"), 2);
}

// A failed poll command keeps the value and reports its code until the next poll.
TEST_F(CardTest, AFailedPollKeepsTheValueAndGivesItsCode) {
    Initialise();
    unsigned rssi = 0;
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    card->loadScript("on 'AT\\+CSQ' error");
    clock.advance(14s);
    EXPECT_EQ(lib.DV_GetNetworkSignal(&rssi), 1);
    EXPECT_EQ(rssi, 20u);
    unsigned hdr = 0;
    EXPECT_EQ(lib.DV_GetEVDONetworkSignal(&hdr), 0);  // fresh again: 0
}

TEST_F(CardTest, PollingPausedAndResumed) {
    Initialise();
    unsigned rssi = 0;
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    card->withState([](CardState& s) { s.rssi = 9; });

    ASSERT_EQ(lib.DV_SetCmdDelayTime(0xFFFFFFFFu), 0);
    clock.advance(30s);
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);  // the last poll's result
    EXPECT_EQ(rssi, 20u);
    _DV_SYSTEM_INFO sys{};
    sys.uiSize = DV_SIZE_SYSTEM_INFO;
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    EXPECT_EQ(sys.iSysMode, 8);
    EXPECT_EQ(CountSinceMark("AT+CSQ"), 1);

    // Resumed 5 s from now, and the dial account in the card is blanked.
    card->withState([](CardState& s) {
        s.pppUser = "user@vt.net";
        s.pppPassword = "secret";
    });
    ASSERT_EQ(lib.DV_SetCmdDelayTime(5), 0);
    card->withState([](CardState& s) {
        EXPECT_EQ(s.pppUser, " ");
        EXPECT_EQ(s.pppPassword, " ");
    });
    clock.advance(4900ms);
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    EXPECT_EQ(rssi, 20u);
    EXPECT_EQ(CountSinceMark("AT+CSQ"), 1);
    clock.advance(200ms);
    ASSERT_EQ(lib.DV_GetNetworkSignal(&rssi), 0);
    EXPECT_EQ(rssi, 9u);
    EXPECT_EQ(CountSinceMark("AT+CSQ"), 2);
}

// A mode just set is watched: every getter polls while the card still shows the old mode, for
// 9 s after the change; a report of the new mode makes the cache take it without a poll.
TEST_F(CardTest, SettingTheModeMakesTheNextGettersPoll) {
    MakeCard([](lumora::sim::CardOptions& o) { o.state.modeDelay = 60s; });
    Initialise();
    _DV_SYSTEM_INFO sys{};
    sys.uiSize = DV_SIZE_SYSTEM_INFO;
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    clock.advance(1s);
    ASSERT_EQ(lib.DV_SetPreMode(4), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.prefMode; }), 4);
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);  // a second after the last poll: polls
    EXPECT_EQ(CountSinceMark("AT^SYSINFO"), 2);
    EXPECT_EQ(sys.iSysMode, 8);
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);  // still the old mode: polls again
    EXPECT_EQ(CountSinceMark("AT^SYSINFO"), 3);
    clock.advance(10s);
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);  // the window is over: this poll counts
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    EXPECT_EQ(CountSinceMark("AT^SYSINFO"), 4);

    EXPECT_EQ(lib.DV_SetPreMode(3), -1);  // not a mode the description allows
}

TEST_F(CardTest, AReportOfTheModeJustSetIsTakenWithoutAPoll) {
    MakeCard([](lumora::sim::CardOptions& o) { o.state.modeDelay = 500ms; });
    Initialise();
    _DV_SYSTEM_INFO sys{};
    sys.uiSize = DV_SIZE_SYSTEM_INFO;
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    ASSERT_EQ(lib.DV_SetPreMode(4), 0);
    clock.advance(1s);  // the card switches and reports ^MODE:4
    ASSERT_TRUE(reports.modeCount.waitFor(1));
    EXPECT_EQ(reports.modes(), std::vector<int>{4});
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    EXPECT_EQ(sys.iSysMode, 4);
    EXPECT_EQ(CountSinceMark("AT^SYSINFO"), 1);
    clock.advance(3500ms);  // fresh for 3 s after the report only
    ASSERT_EQ(lib.DV_GetSystemInfo(&sys), 0);
    EXPECT_EQ(CountSinceMark("AT^SYSINFO"), 2);
}

TEST_F(CardTest, TheIdentityIsReadOnceExceptTheImsi) {
    Initialise();
    _DEVICE_INFO info{};
    info.uiSize = DV_SIZE_DEVICE_INFO;
    ASSERT_EQ(lib.DV_GetDeviceInfo(&info), 0);
    EXPECT_EQ(CommandsSinceMark(),
              (std::vector<std::string>{"AT+CSQ", "AT^HDRCSQ", "AT^SYSINFO", "AT+CGMI", "AT+CGMM",
                                        "AT+CGMR", "AT+CIMI", "AT+GSN", "AT^HWVER", "AT^MEID"}));
    EXPECT_EQ(info.uiSize, DV_SIZE_DEVICE_INFO);
    EXPECT_TRUE(info.bCardPresent);
    EXPECT_STREQ(info.szManufacturer, "VELTRANA");
    EXPECT_STREQ(info.szProductName, "VT-C810");
    EXPECT_STREQ(info.szSoftVersion, "11.608.02.07.00");
    EXPECT_STREQ(info.szImsi, "460036591234567");
    EXPECT_STREQ(info.szEsn, "0x80F3A2B1");
    EXPECT_STREQ(info.szHardVersion, "CD1VT810M");
    EXPECT_STREQ(info.szMeid, "A1000021C3D4E5");

    card->withState([](CardState& s) {
        s.imsi = "460030000000001";
        s.manufacturer = "OTHER";
    });
    Mark();
    _DEVICE_INFO again{};
    again.uiSize = DV_SIZE_DEVICE_INFO;
    ASSERT_EQ(lib.DV_GetDeviceInfo(&again), 0);
    EXPECT_EQ(CommandsSinceMark(), std::vector<std::string>{"AT+CIMI"});
    EXPECT_STREQ(again.szImsi, "460030000000001");
    EXPECT_STREQ(again.szManufacturer, "VELTRANA");
}

// Values longer than the record's fields are cut to the field (63 characters and a NUL); a value
// that holds a report's mark is not taken; a card that wants its PIN is not present.
TEST_F(CardTest, IdentityValuesStayInsideTheirFields) {
    MakeCard([](lumora::sim::CardOptions& o) {
        o.state.manufacturer = std::string(200, 'M');
        o.state.model = "VT+C810";
        o.state.pin = lumora::sim::PinState::Pin;
    });
    Initialise();
    _DEVICE_INFO info{};
    std::memset(&info, 0x5A, sizeof info);
    info.uiSize = DV_SIZE_DEVICE_INFO;
    ASSERT_EQ(lib.DV_GetDeviceInfo(&info), 0);
    EXPECT_EQ(std::string(info.szManufacturer), std::string(63, 'M'));
    EXPECT_STREQ(info.szEsn, "0x80F3A2B1");  // the next field is intact
    EXPECT_STREQ(info.szProductName, "");
    EXPECT_STREQ(info.szImsi, "");  // the card wants its PIN first
    EXPECT_FALSE(info.bCardPresent);
}
