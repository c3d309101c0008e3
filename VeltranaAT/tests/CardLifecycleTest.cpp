// The card interface's life cycle through the real library: the exports, DV_Init's results,
// the engine's log file, the callback setters, and closing and unloading while the card keeps
// reporting.
#include <sys/stat.h>

#include <cctype>
#include <fstream>

#include "VeltranaAT/tests/CardTestSupport.h"
#include "seriallink/tests/ElfSymbols.h"

using namespace std::chrono_literals;
using cardtest::CardTest;
using cardtest::Library;
using lumora::sim::CardState;
using lumora::sim::IncomingSms;

namespace {
// The real unload has a test program of its own (CardUnloadTest.cpp).
const bool g_resident = cardtest::KeepLibraryResident();
}  // namespace

TEST(CardExports, EveryFunctionOfTheInterfaceIsExported) {
    Library lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    EXPECT_TRUE(lib.missing().empty()) << ::testing::PrintToString(lib.missing());
    // Offered and not implemented; the two setters the suite does not use take anything.
    for (const auto fn : {lib.DV_SetMessageRead, lib.DV_GetDeviceNetState,
                          lib.DV_GetDeviceCallState, lib.DV_GetCallMode,
                          lib.DV_GetPhoneBookSpaceStatus, lib.DV_GetPhoneBook, lib.DV_SetPhoneBook})
        EXPECT_EQ(fn(), -1);
    int dummy = 0;
    EXPECT_EQ(lib.SetCallbackForIncommingCall(&dummy), 0);
    EXPECT_EQ(lib.SetCallbackForRunningInfo(nullptr), 0);

    // Nothing else is exported, and nothing with unique binding (which would keep the library
    // mapped after its unload).
    const auto symbols =
        elftest::DefinedDynamicSymbols(cardtest::FrameworksDir() + "/" + VELTRANA_AT_LIBRARY);
    ASSERT_FALSE(symbols.empty());
    for (const auto& s : symbols) {
        EXPECT_TRUE(s.name.rfind("DV_", 0) == 0 || s.name.rfind("SetCallbackFor", 0) == 0)
            << s.name;
        EXPECT_NE(s.binding, STB_GNU_UNIQUE) << s.name;
    }
}

// Paths too long for the engine's fields are refused, not cut; before DV_Init nothing is
// handed over.
TEST(CardExports, PathsAndCallsBeforeInit) {
    Library lib;
    ASSERT_TRUE(lib.loaded());
    const std::string longPath(300, 'a');
    EXPECT_EQ(lib.DV_SetPathAndXmlFile(longPath.c_str(), "x.xml"), -1);
    EXPECT_EQ(lib.DV_SetPathAndXmlFile("/tmp", nullptr), -1);
    EXPECT_EQ(lib.DV_SetDevicePort(std::string(100, 'p').c_str()), -1);
    EXPECT_EQ(lib.DV_SetDevicePort(std::string(99, 'p').c_str()), 0);
    unsigned value = 7;
    EXPECT_EQ(lib.DV_GetNetworkSignal(&value), -1);
    EXPECT_EQ(value, 7u);
    _DV_SYSTEM_INFO sys{};
    EXPECT_EQ(lib.DV_GetSystemInfo(&sys), 3);
    int modes = 0;
    EXPECT_EQ(lib.DV_GetSupportMode(&modes), -1);
    EXPECT_EQ(lib.DV_Close(), 0);
}

namespace {

struct InitCase {
    const char* what;
    std::function<void(CardTest&)> setup;  // after the card was made
    int expected;
    bool needsTimeOut = false;
};

}  // namespace

class CardInit : public CardTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(CardInit, Result) {
    const InitCase& c = GetParam();
    MakeCard();
    c.setup(*this);
    int code = 0;
    if (c.needsTimeOut) {
        code = WhileAdvancing([&] { return lib.DV_Init(0); }, "E", 2s);
    } else {
        code = lib.DV_Init(0);
    }
    EXPECT_EQ(code, c.expected) << c.what << "\n" << card->transcriptText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardInit,
    ::testing::Values(
        InitCase{"every start-up command answered", [](CardTest&) {}, 0},
        InitCase{"description file missing",
                 [](CardTest& t) {
                     t.lib.DV_SetPathAndXmlFile(cardtest::FrameworksDir().c_str(),
                                                t.dir.file("none.xml").c_str());
                 },
                 -1},
        InitCase{"serial link missing",
                 [](CardTest& t) {
                     t.lib.DV_SetPathAndXmlFile(t.dir.path().c_str(),
                                                cardtest::DescriptionFile().c_str());
                 },
                 3},
        InitCase{"port missing",
                 [](CardTest& t) { t.lib.DV_SetDevicePort(t.dir.file("ttyNone").c_str()); }, 3},
        InitCase{"echo refused", [](CardTest& t) { t.card->loadScript("on ATE0 error"); }, 1},
        InitCase{"echo unanswered", [](CardTest& t) { t.card->loadScript("on ATE0 noreply"); }, 4,
                 true},
        InitCase{"only the product name answered",
                 [](CardTest& t) {
                     t.card->loadScript("on 'AT\\+CMEE=.*' error\non 'AT\\+CFUN=.*' error");
                 },
                 0},
        InitCase{"no start-up command answered",
                 [](CardTest& t) {
                     t.card->loadScript(
                         "on 'AT\\+CMEE=.*' error\non 'AT\\+CFUN=.*' error\non 'AT\\+CGMM' "
                         "error");
                 },
                 4}),
    [](const ::testing::TestParamInfo<InitCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(CardTest, InitSetsTheCardUpAndCloseLetsItStartAgain) {
    Initialise();
    card->withState([](CardState& s) {
        EXPECT_FALSE(s.echo);
        EXPECT_EQ(s.cmee, 2);
        EXPECT_EQ(s.cfun, 1);
        EXPECT_EQ(s.cmgf, 1);  // text mode
        EXPECT_EQ(s.mem1, "ME");
        EXPECT_EQ(s.mem3, "ME");
        EXPECT_EQ(s.cnmiMt, 1);  // new messages stored and reported
        EXPECT_EQ(s.cnmiDs, 0);
    });
    EXPECT_EQ(lib.DV_GetMessageCount(1, 4, nullptr), 1);
    EXPECT_EQ(lib.DV_PreClose(), 0);
    EXPECT_EQ(lib.DV_Close(), 0);
    unsigned value = 0;
    EXPECT_EQ(lib.DV_GetNetworkSignal(&value), -1);  // no link: not handed over
    int count = 0;
    EXPECT_EQ(lib.DV_GetMessageCount(1, 4, &count), 3);

    card->withState([](CardState& s) { s.echo = true; });
    ASSERT_EQ(lib.DV_Init(0), 0);
    EXPECT_EQ(lib.DV_GetNetworkSignal(&value), 0);
    EXPECT_EQ(value, 20u);
}

// The card's SMS set-up fails while the PIN is wanted, and is done by the first poll after the
// card became usable.
TEST_F(CardTest, PendingSmsSetUpIsDoneByALaterPoll) {
    MakeCard([](lumora::sim::CardOptions& o) { o.state.pin = lumora::sim::PinState::Pin; });
    Initialise();
    card->withState([](CardState& s) {
        EXPECT_EQ(s.cmgf, 0);
        EXPECT_EQ(s.cnmiMt, 0);
    });
    int tries = 0;
    ASSERT_EQ(lib.DV_VerifyPIN("1234", &tries), 0);  // success polls
    card->withState([](CardState& s) {
        EXPECT_EQ(s.cmgf, 1);
        EXPECT_EQ(s.cnmiMt, 1);
    });
    Mark();
    clock.advance(20s);
    unsigned value = 0;
    ASSERT_EQ(lib.DV_GetNetworkSignal(&value), 0);
    EXPECT_EQ(CountSinceMark("AT+CMGF"), 0);  // done once
}

TEST_F(CardTest, TheLogFileIsMovedAsideWhenFullAndItsFolderMustExist) {
    const std::string log = dir.file("ATCommand.log");
    {
        std::ofstream big(log, std::ios::binary);
        big << std::string(8388608, 'x');
    }
    Initialise();  // opens the log: the full one becomes ".bak"
    struct stat st {};
    ASSERT_EQ(::stat((log + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8388608);
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 8388608);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = LogText();
    EXPECT_NE(text.find("[VeltranaAT] execute cmd:ATE"), std::string::npos);
    // The line form: the 20-character time text, the engine's text, a line feed.
    const auto first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.find("[VeltranaAT] "), 20u) << first;

    // A folder that does not exist: -1, and the engine's lines go to standard output.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lib.DV_SetLogDataPath(dir.file("no/such/folder").c_str()), -1);
    int modes = 0;
    EXPECT_EQ(lib.DV_GetSupportMode(&modes), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[VeltranaAT] execute cmd:PREFMODE"), std::string::npos) << out;
    EXPECT_EQ(lib.DV_SetLogDataPath(dir.path().c_str()), 0);
}

// A null callback clears the stored one: a report after it reaches nobody. (Reports that send
// no command run to their end, so DV_Close, which waits for them, shows what they called.)
TEST_F(CardTest, ANullCallbackClearsTheStoredOne) {
    Initialise();
    card->sendReport("^MODE:4");
    ASSERT_TRUE(reports.modeCount.waitFor(1));
    EXPECT_EQ(lib.SetCallbackForChangeMode(nullptr), 0);
    EXPECT_EQ(lib.SetCallbackForIncommingMsg(nullptr), 0);
    card->sendReport("^MODE:2");
    IncomingSms sms;
    sms.text = "after the setter";
    sms.delivery = IncomingSms::Delivery::Delivered;
    card->deliverSms(sms);
    card->sendReport("^SMMEMFULL:\"SM\"");
    ASSERT_TRUE(reports.fullCount.waitFor(1));
    lib.DV_PreClose();
    lib.DV_Close();  // every report thread has ended
    EXPECT_EQ(reports.modes(), std::vector<int>{4});
    EXPECT_TRUE(reports.messages().empty());
    EXPECT_EQ(reports.full(), std::vector<int>{DV_MEMORY_CARD});
}

// A call waiting for the card ends at once when the engine closes under it; calls made while
// the engine closes answer at once.
TEST_F(CardTest, CloseEndsTheCallsInProgress) {
    Initialise();
    card->loadScript("on ATA noreply");
    int code = 0;
    lumora::test::Signal done;
    std::thread caller([&] {
        code = lib.DV_CallIn();
        done.set();
    });
    ASSERT_TRUE(lumora::test::eventually([&] { return card->count("A") > 0; }));
    EXPECT_EQ(lib.DV_PreClose(), 0);
    EXPECT_EQ(lib.DV_Close(), 0);  // no clock advance: the call's wait is ended, not run out
    EXPECT_TRUE(done.wait());
    caller.join();
    EXPECT_EQ(code, 4);
}
