// No PIN, PUK, password, authentication value or message text reaches ATCommand.log or the
// console, also when the card echoes the command back in a way that escapes the link's echo
// removal: the transcript of a session that uses them all is searched for each.
#include <regex>

#include "VeltranaAT/tests/CardTestSupport.h"

using cardtest::CardTest;
using lumora::sim::CardState;
using lumora::sim::IncomingSms;
using lumora::sim::PinState;

// Plays a whole session with known secrets, keeps the values the card computes as further secrets,
// and only after closing the library searches both transcripts. A secret used in a new step must
// also be added to the list at the end, or the search says nothing about it.
TEST_F(CardTest, NoSecretReachesTheLogOrTheConsole) {
    ::testing::internal::CaptureStdout();
    MakeCard([](lumora::sim::CardOptions& o) {
        o.state.pin = PinState::Pin;
        o.state.pinCode = "8642";
        o.state.pukCode = "97531864";
    });
    Initialise();
    card->withState([](CardState& s) { s.echo = true; });  // every command comes back
    // The echo inside the reply, and on its own, where the link takes it for card output.
    card->loadScript(
        "on 'AT\\+CPIN=\"5319\"' raw \"\\r\\nAT+CPIN=\\\"5319\\\"\\r\\n\\r\\n+CME ERROR: "
        "16\\r\\n\" "
        "times 1\n"
        "on 'AT\\+CPWD=.*' echo-apart times 1\n");
    // The right PIN arrives as an unasked line before the test has sent it in a command, so no
    // command is waiting that the line could be matched to.
    card->sendReport("AT+CPIN=\"8642\"");

    // The order matters, since each step relies on the PIN left by the one before: 5319 is wrong,
    // 8642 is accepted and then changed to 24681357, which DV_OpenRLock passes next.
    int tries = 0;
    EXPECT_EQ(lib.DV_VerifyPIN("5319", &tries), 5);
    EXPECT_EQ(lib.DV_VerifyPIN("8642", &tries), 0);
    EXPECT_EQ(lib.DV_ModifyPIN("8642", "24681357", &tries), 0);
    EXPECT_EQ(lib.DV_OpenRLock(1, "24681357", &tries), 0);
    // Put into the PUK state directly, without using up tries, so that DV_UnlockPIN can replace
    // the PIN by 86420975.
    card->withState([](CardState& s) { s.pin = PinState::Puk; });
    EXPECT_EQ(lib.DV_UnlockPIN("97531864", "86420975", &tries), 0);
    EXPECT_EQ(lib.DV_DialUsernameAndPassword("card@vt.net", "vnet.mobi"), 0);

    // Both buffers are reused by the calls below, so each answer is copied to a string before the
    // next call overwrites it.
    char out1[DV_VALUE_CAPACITY] = {}, out2[DV_VALUE_CAPACITY] = {};
    ASSERT_EQ(lib.DV_GetRunCaveAuthr("A1B2C3", out1), 0);
    const std::string cave = out1;
    ASSERT_EQ(lib.DV_GetGeneratekey("D4E5F6", "0F0E0D", out1, out2), 0);
    const std::string smekey = out1, vpm = out2;
    ASSERT_EQ(lib.DV_GetMd5Value("7", "00C0FFEE", out1), 0);
    const std::string md5 = out1;
    ASSERT_EQ(lib.DV_SSDUpdate("0123456789ABCDEF", out1), 0);
    const std::string randbs = out1;
    ASSERT_EQ(lib.DV_GetUimid(out1, out2), 0);
    const std::string uimid = out2;

    // Message text travels each way: sent, written to storage and read back at the index
    // DV_SetMessage left in draft, and received from the card.
    _MSG sms = cardtest::Record("10086", "hello from the user");
    EXPECT_EQ(lib.DV_SendMessage(0, &sms), 0);
    _MSG draft = cardtest::Record("10086", "draft kept on the card");
    EXPECT_EQ(lib.DV_SetMessage(1, 0, &draft), 0);
    _MSG back = cardtest::Record();
    EXPECT_EQ(lib.DV_GetMessageByMsgID(1, draft.iIndex, &back), 0);
    IncomingSms incoming;
    incoming.text = "a message for the user";
    card->deliverSms(incoming);
    // Without this wait the library could be closed before the incoming text had passed through
    // it.
    ASSERT_TRUE(reports.messageCount.waitFor(1));
    int count = 0;
    EXPECT_EQ(lib.DV_GetMessageCount(1, 4, &count), 0);
    lib.DV_PreClose();
    lib.DV_Close();
    // Taken after the close, so that output written while closing is searched too.
    const std::string console = ::testing::internal::GetCapturedStdout();
    const std::string log = LogText();

    // The log names what was sent.
    for (const char* name : {"execute cmd:CPIN", "execute cmd:CPWD", "execute cmd:CLCK",
                             "execute cmd:PPPCFG", "execute cmd:HCMGS", "execute cmd:HCMGW",
                             "execute cmd:HCMGR", "execute cmd:CAVE", "execute cmd:MD5"}) {
        // Keeps the search below from passing merely because the commands were never logged.
        EXPECT_NE(log.find(name), std::string::npos) << name;
    }
    // A GUID's hex digits can hold a short secret by chance, as 8642 in 1a2b8642, so GUIDs are
    // replaced before searching.
    const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const std::string texts[] = {std::regex_replace(log, guid, "<guid>"),
                                 std::regex_replace(console, guid, "<guid>")};
    const std::string secrets[] = {"5319",
                                   "8642",
                                   "24681357",
                                   "97531864",
                                   "86420975",
                                   "vnet.mobi",
                                   "A1B2C3",
                                   "D4E5F6",
                                   "0F0E0D",
                                   "00C0FFEE",
                                   "0123456789ABCDEF",
                                   cave,
                                   smekey,
                                   vpm,
                                   md5,
                                   randbs,
                                   uimid,
                                   "hello from the user",
                                   "draft kept",
                                   "a message for the user"};
    for (const auto& text : texts) {
        ASSERT_FALSE(text.empty());
        for (const auto& secret : secrets) {
            // An empty string is found at position 0 of any text, so a missing card value stops
            // here instead of looking like a leak.
            ASSERT_FALSE(secret.empty());
            const auto at = text.find(secret);
            // On a failure the message shows the line around the match; with no newline before it,
            // npos + 1 wraps to 0, the start of the text.
            EXPECT_EQ(at, std::string::npos)
                << "\"" << secret << "\" in: "
                << text.substr(text.rfind('\n', at) + 1,
                               text.find('\n', at) - text.rfind('\n', at));
        }
    }
}
