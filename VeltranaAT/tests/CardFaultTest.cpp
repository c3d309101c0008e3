// The card failing under the card interface: going away in the middle of each kind of command
// (a query, a setting, a PIN, a listing, a text after the prompt, before and during the text),
// staying silent on a PIN, no longer reading, and answering garbage. A call never outlives its
// command's time-out, the engine closes cleanly afterwards, and garbage does not disturb the next
// command.
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "VeltranaAT/tests/CardTestSupport.h"
#include "VeltranaAT/tests/StalledCard.h"

using namespace std::chrono_literals;
using cardtest::CardTest;
using cardtest::Record;
using lumora::sim::CardContext;
using lumora::sim::Reply;

namespace {

const bool g_residentForFaults = cardtest::KeepLibraryResident();

struct Kind {
    const char* what;
    // Makes the card go away at the chosen moment of the command.
    std::function<void(lumora::sim::SimCard&)> fault;
    std::function<int(cardtest::Library&)> call;
    int code;  // the call's code: the card never answered
};

int SendText(cardtest::Library& lib) {
    _MSG m = Record("36963", "108");
    return lib.DV_SendMessage(0, &m);
}

// The card takes the text after the prompt and goes away before it answers.
void HangUpOnTheText(lumora::sim::SimCard& card, const std::string& name,
                     const std::string& pattern) {
    card.addRows({{name, pattern, [](const std::smatch&, CardContext&) {
                       return Reply::textPrompt([](std::string_view, CardContext& ctx) {
                           ctx.hangUp();
                           return Reply::none();
                       });
                   }}});
}

const Kind kKinds[] = {
    {"query", [](auto& c) { c.loadScript(R"(on 'AT\+CPIN\?' hangup)"); },
     [](auto& lib) {
         _PIN_INFO pin{};
         return lib.DV_GetPinInfo(&pin);
     },
     4},
    {"setting", [](auto& c) { c.loadScript(R"(on 'AT\^PREFMODE=.*' hangup)"); },
     [](auto& lib) { return lib.DV_SetPreMode(4); }, 4},
    {"listing", [](auto& c) { c.loadScript(R"(on 'AT\^HCMGL=.*' hangup)"); },
     [](auto& lib) {
         _MSG records[4] = {};
         int read = 0;
         return lib.DV_GetMessage(2, 0, 10, 4, records, &read);
     },
     4},
    {"text before the prompt", [](auto& c) { c.loadScript(R"(on 'AT\^HCMGS=.*' hangup)"); },
     SendText, 4},
    {"text after the prompt",
     [](auto& c) { HangUpOnTheText(c, "^HCMGS=", R"re(AT\^HCMGS="([^"]*)")re"); }, SendText, 4},
    {"authentication text after the prompt",
     [](auto& c) { HangUpOnTheText(c, "^MD5=", R"(AT\^MD5=(\d+),(\d+))"); },
     [](auto& lib) {
         char response[DV_VALUE_CAPACITY] = {};
         return lib.DV_GetMd5Value("1", "0011AABB", response);
     },
     4},
};

// The four PIN functions, each with the card's row and the script pattern of its command.
struct PinFunction {
    const char* what;
    const char* row;
    const char* pattern;
    std::function<int(cardtest::Library&, int*)> call;
};

const PinFunction kPinFunctions[] = {
    {"verify", "+CPIN=", R"(AT\+CPIN=.*)",
     [](auto& lib, int* tries) { return lib.DV_VerifyPIN("1234", tries); }},
    {"lock", "+CLCK=", R"(AT\+CLCK="SC",1.*)",
     [](auto& lib, int* tries) { return lib.DV_OpenRLock(1, "1234", tries); }},
    {"change", "+CPWD=", R"(AT\+CPWD=.*)",
     [](auto& lib, int* tries) { return lib.DV_ModifyPIN("1234", "5678", tries); }},
    {"unlock", "+CPIN=", R"(AT\+CPIN=.*)",
     [](auto& lib, int* tries) { return lib.DV_UnlockPIN("12345678", "1234", tries); }},
};

}  // namespace

// The link sees the port close: the call ends at once (the clock does not move), with a
// failure, and so does every later call until the engine is closed.
TEST_F(CardTest, TheCardGoingAwayEndsEveryKindOfCommand) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        card.reset();
        MakeCard();
        Initialise();
        kind.fault(*card);
        const auto before = clock.now();
        int code = 0;
        lumora::test::Signal done;
        std::thread caller([&] {
            code = kind.call(lib);
            done.set();
        });
        const bool ended = done.wait();
        if (!ended)
            clock.advance(10min);  // free the caller; the test has failed already
        caller.join();
        EXPECT_TRUE(ended);
        EXPECT_EQ(code, kind.code);
        EXPECT_TRUE(card->isHungUp()) << card->transcriptText();
        EXPECT_EQ(clock.now(), before);
        _PIN_INFO pin{};
        EXPECT_NE(lib.DV_GetPinInfo(&pin), 0);
        EXPECT_EQ(lib.DV_PreClose(), 0);
        EXPECT_EQ(lib.DV_Close(), 0);
    }
}

// A PIN function whose command gets no answer, because the card was pulled out before it
// answered or because it stays silent: the code is the time-out's and the caller's tries are
// left as they were. A refusal here would have the PIN dialogs tell the user that the PIN was
// wrong and the card locked.
TEST_F(CardTest, APinFunctionWithoutAnAnswerIsATimeOut) {
    for (const PinFunction& f : kPinFunctions) {
        for (const bool pulled : {true, false}) {
            SCOPED_TRACE(std::string(f.what) + (pulled ? ", card pulled" : ", card silent"));
            card.reset();
            MakeCard();
            Initialise();
            card->loadScript(std::string("on '") + f.pattern + (pulled ? "' hangup" : "' noreply"));
            int tries = 77;
            int code = 0;
            if (pulled) {
                const auto before = clock.now();
                lumora::test::Signal done;
                std::thread caller([&] {
                    code = f.call(lib, &tries);
                    done.set();
                });
                const bool ended = done.wait();
                if (!ended)
                    clock.advance(10min);
                caller.join();
                EXPECT_TRUE(ended);
                EXPECT_EQ(clock.now(), before);
            } else {
                code = WhileAdvancing([&] { return f.call(lib, &tries); }, f.row, 5s);
            }
            EXPECT_EQ(code, 4);
            EXPECT_EQ(tries, 77);
            EXPECT_EQ(lib.DV_PreClose(), 0);
            EXPECT_EQ(lib.DV_Close(), 0);
        }
    }
}

// The card stops reading while the engine writes to it, so the write finds no room: closing
// does not wait for the card (the clock does not move), the call in progress ends as a
// time-out, and the engine opens the card again once it reads.
TEST_F(CardTest, CloseDoesNotWaitForACardThatStoppedReading) {
    MakeCard();
    stalltest::CardStopsReading stall(*card);
    Initialise();
    ASSERT_TRUE(stall.stop());
    const auto before = clock.now();
    int code = 0;
    std::thread caller([&] {
        int modes = 0;
        code = lib.DV_GetSupportMode(&modes);
    });
    EXPECT_TRUE(lumora::test::eventually([] {
        return stalltest::ThreadWaitsInPoll("serial send");
    })) << "the link's write never waited for room";
    lumora::test::Signal closed;
    std::thread closer([&] {
        lib.DV_PreClose();
        lib.DV_Close();
        closed.set();
    });
    const bool returned = closed.wait();
    stall.resume();  // lets a close that hangs finish, so the test fails instead of hanging
    closer.join();
    caller.join();
    EXPECT_TRUE(returned) << "DV_Close waited for the card";
    EXPECT_EQ(clock.now(), before);
    EXPECT_EQ(code, 4);

    Initialise();
    int modes = 0;
    EXPECT_EQ(lib.DV_GetSupportMode(&modes), 0);
}

// Garbage instead of an answer: a reply without its final line ends at the command's time-out,
// one with a final line at once; neither leaves anything behind for the next command.
TEST_F(CardTest, GarbageFromTheCardLeavesTheNextCommandIntact) {
    struct Row {
        const char* what;
        const char* script;
        bool needsTimeOut;
    } rows[] = {
        {"binary, no final line",
         R"(on 'AT\+CPIN\?' raw "\x00\xff\xfe\x1a\x1b\x80garbage" times 1)", true},
        {"binary value, then OK",
         R"(on 'AT\+CPIN\?' raw "\r\n+CPIN: \xff\x00\xfe\r\n\r\nOK\r\n" times 1)", false},
        {"half a line, then ERROR", R"(on 'AT\+CPIN\?' raw "\r\n+CPI\r\nERROR\r\n" times 1)",
         false},
        {"a lone line end", R"(on 'AT\+CPIN\?' raw "\r\n" times 1)", true},
        {"in pieces of one byte",
         R"(on 'AT\+CPIN\?' raw "\r\n\x01\x02+CME\r\n\r\nOK\r\n" split 1 times 1)", false},
    };
    MakeCard();
    Initialise();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        card->loadScript(r.script);
        _PIN_INFO pin{};
        int code = 0;
        if (r.needsTimeOut) {
            code = WhileAdvancing([&] { return lib.DV_GetPinInfo(&pin); }, "+CPIN?",
                                  5s);  // its time-out in the description
            EXPECT_NE(code, 0);
        } else {
            lumora::test::Signal done;
            std::thread caller([&] {
                code = lib.DV_GetPinInfo(&pin);
                done.set();
            });
            const bool ended = done.wait();
            if (!ended)
                clock.advance(10min);
            caller.join();
            EXPECT_TRUE(ended);
        }
        ASSERT_TRUE(card->waitForOutput());
        _PIN_INFO good{};
        ASSERT_EQ(lib.DV_GetPinInfo(&good), 0) << card->transcriptText();
        EXPECT_EQ(good.eStatePin, DV_PIN_STATE_READY);
    }
}
