// PIN, PUK, PIN lock and change, the PIN-state derivation, modes, the dial account, UIM
// authentication and voice, through the real library against the simulated card.
#include <cstring>

#include "VeltranaAT/tests/CardTestSupport.h"

using namespace std::chrono_literals;
using cardtest::CardTest;
using lumora::sim::CardContext;
using lumora::sim::CardState;
using lumora::sim::PinState;
using lumora::sim::Reply;

namespace {

// One row of the derivation table: code and lock are what the simulated card answers, state and
// mode are what eStatePin and eModePin must then be.
struct PinCase {
    std::string code;  // the +CPIN? code
    std::string lock;  // the +CLCK status, or "fail"
    int state;
    int mode;
};

}  // namespace

// The state and the flag from the card's PIN code and its PIN-lock status, every row of the
// derivation; the tries are the card's.
TEST_F(CardTest, PinStateDerivation) {
    Initialise();
    // Both row lambdas hold this pointer by value, so the loop changes the card's answers by
    // assigning to the object instead of adding rows again, and the object lives as long as the
    // lambdas do.
    auto answer = std::make_shared<PinCase>();
    card->addRows({
        {"+CPIN?", R"(AT\+CPIN\?)",
         [answer](const std::smatch&, CardContext&) {
             // The two numbers after the code are the tries: 2 must arrive in uiPinTimes and 9 in
             // uiPukTimes.
             return Reply::info({"+CPIN: " + answer->code + ",2,9"});
         }},
        {"+CLCK?", R"re(AT\+CLCK="SC",2)re",
         [answer](const std::smatch&, CardContext&) {
             // The word "fail" is a marker of this table and is not sent: the card answers the
             // lock query with an error, so the state has to be derived from the PIN code alone.
             return answer->lock == "fail" ? Reply::cmeError(13)
                                           : Reply::info({"+CLCK: " + answer->lock});
         }},
    });
    // With a lock status of 0 or 1 both answers count: READY gives state 2 with the lock off, but
    // 3 with it on. Status 2 gives state 1 and mode 0 for READY and SIM PUK alike. When the lock
    // query fails, the state follows the code, and the mode is 0 for READY and 1 for the others.
    const PinCase cases[] = {
        {"READY", "0", 2, 1},      {"READY", "1", 3, 0},      {"SIM PIN", "0", 3, 0},
        {"SIM PIN", "1", 3, 1},    {"SIM PUK", "0", 4, 0},    {"SIM PUK", "1", 4, 1},
        {"BLOCKED", "0", 5, 0},    {"BLOCKED", "1", 5, 1},    {"READY", "2", 1, 0},
        {"SIM PUK", "2", 1, 0},    {"READY", "fail", 2, 0},   {"SIM PIN", "fail", 3, 1},
        {"SIM PUK", "fail", 4, 1}, {"BLOCKED", "fail", 5, 1},
    };
    for (const PinCase& c : cases) {
        card->withState([&](CardState&) { *answer = c; });
        _PIN_INFO info{};
        info.uiSize = DV_SIZE_PIN_INFO;
        ASSERT_EQ(lib.DV_GetPinInfo(&info), 0) << c.code << "/" << c.lock;
        EXPECT_EQ(info.eStatePin, c.state) << c.code << "/" << c.lock;
        EXPECT_EQ(info.eModePin, c.mode) << c.code << "/" << c.lock;
        EXPECT_EQ(info.uiPinTimes, 2u);
        EXPECT_EQ(info.uiPukTimes, 9u);
    }
    // The state itself not read: its code, the record as it was.
    card->loadScript("on 'AT\\+CPIN\\?' error");
    // A fresh record starts at state 0, which no row of the table yields, so a 0 after the failed
    // call shows that no state was written.
    _PIN_INFO info{};
    info.uiSize = DV_SIZE_PIN_INFO;
    EXPECT_EQ(lib.DV_GetPinInfo(&info), 1);
    EXPECT_EQ(info.eStatePin, 0);
    EXPECT_EQ(lib.DV_GetPinInfo(nullptr), 1);
}

TEST_F(CardTest, VerifyingThePin) {
    MakeCard([](lumora::sim::CardOptions& o) {
        o.state.pin = PinState::Pin;
        o.state.pinCode = "8642";
    });
    Initialise();
    int tries = -1;
    EXPECT_EQ(lib.DV_VerifyPIN("0000", &tries), 5);  // the card has 2 tries left
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(lib.DV_VerifyPIN("12ab", &tries), 1);  // not a PIN: nothing sent
    // The one command counted is the try with "0000"; "12ab" added none.
    EXPECT_EQ(CountSinceMark("+CPIN="), 1);

    // No answer: 4, the tries as they were.
    card->loadScript("on 'AT\\+CPIN=.*' noreply times 1");
    // The earlier refusal left 2 here, so a value of its own is needed to show that the time-out
    // writes nothing.
    tries = 77;
    // The time-out runs on the test's clock, so the clock has to be moved while the call waits.
    // The script swallows one command, which leaves the next PIN to reach the card.
    EXPECT_EQ(WhileAdvancing([&] { return lib.DV_VerifyPIN("0000", &tries); }, "+CPIN=", 5s), 4);
    EXPECT_EQ(tries, 77);

    // Counting starts afresh here, so that the poll found below belongs to the accepted PIN.
    Mark();
    EXPECT_EQ(lib.DV_VerifyPIN("8642", nullptr), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.pin; }), PinState::Ready);
    EXPECT_EQ(CountSinceMark("AT^SYSINFO"), 1);  // a poll follows
    _PIN_INFO info{};
    info.uiSize = DV_SIZE_PIN_INFO;
    ASSERT_EQ(lib.DV_GetPinInfo(&info), 0);
    EXPECT_EQ(info.eStatePin, DV_PIN_STATE_READY);
}

TEST_F(CardTest, UnlockingWithThePuk) {
    MakeCard([](lumora::sim::CardOptions& o) {
        o.state.pin = PinState::Puk;
        o.state.pukCode = "97531864";
    });
    Initialise();
    int tries = -1;
    // A wrong PUK has its own code, 6 where a wrong PIN gives 5, and the tries handed back are
    // those of the PUK.
    EXPECT_EQ(lib.DV_UnlockPIN("11111111", "2468", &tries), 6);
    EXPECT_EQ(tries, 9);
    // The tries cannot be read again: 0.
    card->loadScript("on 'AT\\+CPIN\\?' error times 1");
    // The refusal is followed by a query for the tries, and that query uses up the scripted error.
    // The 9 from the call before is overwritten with 0, unlike after a time-out, which leaves the
    // caller's value alone.
    EXPECT_EQ(lib.DV_UnlockPIN("11111111", "2468", &tries), 6);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(lib.DV_UnlockPIN("97531864", "2468", &tries), 0);
    card->withState([](CardState& s) {
        EXPECT_EQ(s.pin, PinState::Ready);
        EXPECT_EQ(s.pinCode, "2468");
    });
}

TEST_F(CardTest, PinLockAndChange) {
    MakeCard([](lumora::sim::CardOptions& o) { o.state.pinCode = "8642"; });
    Initialise();
    int tries = -1;
    EXPECT_EQ(lib.DV_OpenRLock(1, "1111", &tries), 5);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(lib.DV_OpenRLock(1, "8642", &tries), 0);
    EXPECT_TRUE(card->withState([](CardState& s) { return s.pinLock; }));
    // This is the READY row with lock status 1 in the derivation table: state 3, mode 0.
    _PIN_INFO info{};
    info.uiSize = DV_SIZE_PIN_INFO;
    ASSERT_EQ(lib.DV_GetPinInfo(&info), 0);
    EXPECT_EQ(info.eStatePin, DV_PIN_STATE_PIN);  // on, and entered
    EXPECT_EQ(info.eModePin, 0);
    EXPECT_EQ(lib.DV_OpenRLock(2, "8642", &tries), 1);  // neither on nor off: not built

    // The count is 2 again and not 1, because the right PIN given in between restored the tries.
    EXPECT_EQ(lib.DV_ModifyPIN("1111", "7531", &tries), 5);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(lib.DV_ModifyPIN("8642", "7531", &tries), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.pinCode; }), "7531");
    // Switching the lock off with the new PIN shows that the change took effect on the card.
    EXPECT_EQ(lib.DV_OpenRLock(0, "7531", &tries), 0);
    EXPECT_FALSE(card->withState([](CardState& s) { return s.pinLock; }));
}

TEST_F(CardTest, ModesAndTheDialAccount) {
    Initialise();
    const struct {
        const char* supported;
        int code;
        // The result is a single mode, the highest one listed, and not a sum: "2,4,8" gives 8. An
        // unreadable list fails with 1 but still sets the mode to 2.
        int modes;
    } cases[] = {{"2,4,8", 0, 8}, {"2", 0, 2}, {"2,4", 0, 4}, {"x", 1, 2}};
    for (const auto& c : cases) {
        card->withState([&](CardState& s) { s.supportedModes = c.supported; });
        // Reset for each row, so that the 2 expected for "x" must come from the call itself.
        int modes = -1;
        EXPECT_EQ(lib.DV_GetSupportMode(&modes), c.code) << c.supported;
        EXPECT_EQ(modes, c.modes) << c.supported;
    }
    // The loop left the unreadable "x" on the card.
    card->withState([](CardState& s) { s.supportedModes = "2,4,8"; });
    EXPECT_EQ(lib.DV_IsSupportVeltranaAT(), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.prefMode; }), 2);

    EXPECT_EQ(lib.DV_DialUsernameAndPassword("card@vt.net", "vnet.mobi"), 0);
    card->withState([](CardState& s) {
        EXPECT_EQ(s.pppUser, "card@vt.net");
        EXPECT_EQ(s.pppPassword, "vnet.mobi");
    });
    EXPECT_EQ(lib.DV_DialUsernameAndPassword("card@vt.net", "a\"b"), -1);  // never quoted in
    EXPECT_EQ(lib.DV_DialUsernameAndPassword("card@vt.net", nullptr), -1);
}

TEST_F(CardTest, UimAuthentication) {
    Initialise();
    // Receives the argument the card was sent, since the return code of DV_SSDConfirm cannot show
    // the added zero.
    auto confirmed = std::make_shared<std::string>();
    card->addRows({{"^SSDUPDCFM=", R"(AT\^SSDUPDCFM=(.*))",
                    [confirmed](const std::smatch& m, CardContext&) {
                        *confirmed = m[1].str();
                        return Reply::ok();
                    },
                    true}});
    char a[DV_VALUE_CAPACITY] = {}, b[DV_VALUE_CAPACITY] = {};
    ASSERT_EQ(lib.DV_GetUimid(a, b), 0);
    EXPECT_STREQ(a, "0x80F3A2B1");
    EXPECT_STREQ(b, "0x5C21A0E7");

    // Cleared so that strlen cannot measure the 10 characters left by DV_GetUimid.
    std::memset(a, 0, sizeof a);
    ASSERT_EQ(lib.DV_GetRunCaveAuthr("A1B2C3", a), 0);
    EXPECT_EQ(std::strlen(a), 6u);

    ASSERT_EQ(lib.DV_SSDUpdate("0123456789ABCDEF", a), 0);
    EXPECT_EQ(std::strlen(a), 8u);
    card->withState([](CardState& s) { s.ssdRefuse = true; });
    EXPECT_EQ(lib.DV_SSDUpdate("0123456789ABCDEF", a), DV_RESULT_SSD_REFUSED);

    EXPECT_EQ(lib.DV_SSDConfirm("ABC"), 0);
    EXPECT_EQ(card->withState([&](CardState&) { return *confirmed; }), "0ABC");  // whole bytes

    ASSERT_EQ(lib.DV_GetGeneratekey("A1B2C3", "0F0E0D", a, b), 0);
    EXPECT_EQ(std::strlen(a), 16u);
    EXPECT_EQ(std::strlen(b), 16u);

    std::memset(a, 0, sizeof a);
    ASSERT_EQ(lib.DV_GetMd5Value("1", "0011AABB", a), 0);
    EXPECT_EQ(std::strlen(a), 32u);
    Mark();
    EXPECT_EQ(lib.DV_GetMd5Value("1", std::string(262, 'A').c_str(), a), 1);
    // The literal is split because a hex escape would otherwise take the following digits as its
    // own. The character 0x1a is Ctrl-Z, which ends a text typed at a modem's prompt, so it must
    // not get into the data.
    EXPECT_EQ(lib.DV_GetMd5Value("1",
                                 "00\x1a"
                                 "11",
                                 a),
              1);
    EXPECT_EQ(CountSinceMark("^MD5="), 0);

    int flags = -1;
    ASSERT_EQ(lib.DV_EnumAuthAlgs(&flags), 0);
    EXPECT_EQ(flags, 3);
    // Stray quotes, spaces and lower case around the names must not keep them from being
    // recognised.
    card->withState([](CardState& s) { s.authAlgs = "\" aka-cave \", CAVE"; });
    ASSERT_EQ(lib.DV_EnumAuthAlgs(&flags), 0);
    EXPECT_EQ(flags, 5);

    // A card that does not know the command answers its test form with ERROR: nothing else.
    card->withState([](CardState& s) { s.unsupportedTests = {"^CAVE"}; });
    Mark();
    // A marker that shows the caller's buffer is left alone when the command is not supported.
    std::strcpy(a, "kept");
    EXPECT_EQ(lib.DV_GetRunCaveAuthr("A1B2C3", a), 1);
    EXPECT_STREQ(a, "kept");
    EXPECT_EQ(CountSinceMark("^CAVE="), 0);
}

TEST_F(CardTest, VoiceCalls) {
    Initialise();
    EXPECT_EQ(lib.DV_CallOut("10086"), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.dialled; }), "10086");
    EXPECT_EQ(lib.DV_CallOut(std::string(25, '1').c_str()), 1);
    // 0x135 is 309; its low byte 0x35 is 53, the character code of the digit 5, and goes to the
    // card as a decimal number.
    EXPECT_EQ(lib.DV_CallDtmf(0x135), 0);  // the low byte: 53
    EXPECT_EQ(card->commands().back(), "AT^DTMF=1,53");
    EXPECT_EQ(lib.DV_CallIn(), 0);
    EXPECT_EQ(lib.DV_CallOff(), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.dialled; }), "");
    EXPECT_EQ(lib.DV_SetVolome(3), 0);
    EXPECT_EQ(lib.DV_SetVolome(-1), -1);
    EXPECT_EQ(lib.DV_SetMicMute(true), 0);
    // Read after the refused -1, so a volume of 3 also shows that the refusal changed nothing.
    card->withState([](CardState& s) {
        EXPECT_EQ(s.volume, 3);
        EXPECT_EQ(s.mute, 1);
    });
}
