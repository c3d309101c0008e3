// The engine over the real serial link (VeltranaSerial.so, loaded by path) against the
// simulated card on a pseudo-terminal: commands, faults on the wire, time-outs, reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/InsideMethod.h"
#include "VeltranaAT/tests/EngineTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "sim/card/CardSms.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using engtest::Exec;
using engtest::Sub;
using lumora::sim::CardState;
using lumora::sim::IncomingSms;

namespace {

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session_.ok()); }
    lumora::sim::SimCard& card() { return session_.card(); }

    // Text mode, device memory, new messages stored and reported (as the engine sets up).
    void SetUpSms(int mt = 1) {
        vat::CRetParse r;
        ASSERT_EQ(Exec({"CMGF", 0, {{"mode", "1"}}}, r), 0);
        ASSERT_EQ(Exec({"CPMS", 1, {{"mem1", "ME"}, {"mem2", "ME"}, {"mem3", "ME"}}}, r), 0);
        ASSERT_EQ(
            Exec({"CNMI", 1, {{"mode", "1"}, {"mt", std::to_string(mt)}, {"bm", "0"}, {"ds", "0"}}},
                 r),
            0);
    }

    engtest::Callbacks callbacks_;
    engtest::CardSession session_;
};

std::map<std::string, std::string> TextsBySender(const std::vector<_MSG>& messages) {
    std::map<std::string, std::string> texts;
    for (const auto& m : messages)
        texts[m.szNumber] += engtest::TextOf(m);
    return texts;
}

}  // namespace

TEST_F(EndToEnd, CommandsOverTheLink) {
    vat::CRetParse r;
    ASSERT_EQ(Exec({"CGMI"}, r), 0);  // the card echoes; the link takes the echo out
    EXPECT_EQ(r.GetText("manufacturer").value_or(""), "VELTRANA");
    vat::CRetParse off;
    EXPECT_EQ(Exec({"ATE", 1, {{"value", "0"}}}, off), 0);
    EXPECT_FALSE(card().withState([](CardState& s) { return s.echo; }));
    vat::CRetParse csq;
    ASSERT_EQ(Exec({"CSQ"}, csq), 0);
    EXPECT_EQ(csq.GetParam("rssi", 0), 20);
    vat::CRetParse sys;
    ASSERT_EQ(Exec({"SYSINFO"}, sys), 0);
    EXPECT_EQ(sys.GetParam("sys_mode", 0), 8);
    EXPECT_EQ(sys.GetParam("sim_state", 0), 1);

    // A value the description refuses never reaches the card.
    const auto before = card().commandsReceived();
    vat::CRetParse bad;
    EXPECT_EQ(Exec({"CFUN", 1, {{"fun", "1\rAT+CFUN=0"}}}, bad), -1);
    EXPECT_EQ(card().commandsReceived(), before);

    // The card's error for a refused PIN.
    card().withState([](CardState& s) { s.pin = lumora::sim::PinState::Pin; });
    vat::CRetParse pin;
    EXPECT_EQ(Exec({"CPIN", 0, {{"pin", "9999"}}}, pin), 1);
    EXPECT_EQ(pin.GetParam("error", 0), 16);
    vat::CRetParse state;
    ASSERT_EQ(Exec({"CPIN", 2}, state), 0);
    EXPECT_EQ(state.GetText("code").value_or(""), "SIM PIN");
    EXPECT_EQ(state.GetParam("pin_times", 0), 2);
}

TEST_F(EndToEnd, FaultsOnTheWire) {
    card().loadScript(R"(on 'AT\+CSQ' split 1 times 1)");
    card().loadScript(R"(on 'AT\+CGMI' echo-apart report "^RSSILVL:3" report "RING" times 1)");
    card().loadScript(R"(on 'AT\^SYSINFO' report "^MODE:4" times 1)");
    card().loadScript(R"(on 'AT\+CGMR' stray-ok times 1)");
    vat::CRetParse csq;
    ASSERT_EQ(Exec({"CSQ"}, csq), 0);  // written to the host one byte at a time
    EXPECT_EQ(csq.GetParam("rssi", 0), 20);
    vat::CRetParse cgmi;
    ASSERT_EQ(Exec({"CGMI"}, cgmi), 0);  // noise lines inside the reply are not the value
    EXPECT_EQ(cgmi.GetText("manufacturer").value_or(""), "VELTRANA");
    vat::CRetParse sys;
    ASSERT_EQ(Exec({"SYSINFO"}, sys), 0);  // a report inside the reply is a report
    EXPECT_EQ(sys.GetParam("srv_status", 0), 2);
    ASSERT_TRUE(callbacks_.modes.waitFor(1));
    EXPECT_EQ(callbacks_.Get().modes, std::vector<int>{4});
    vat::CRetParse cgmr, cgmm;
    ASSERT_EQ(Exec({"CGMR"}, cgmr), 0);
    ASSERT_EQ(Exec({"CGMM"}, cgmm), 0);  // the stray OK does not complete it early
    EXPECT_EQ(cgmm.GetText("production_name").value_or(""), "VT-C810");
}

TEST_F(EndToEnd, TheCardGoingAwayOrTheEngineClosingEndsAWait) {
    card().loadScript(R"(on 'AT\+CGMI' noreply times 1)");
    int code = 0;
    lumora::test::Signal done;
    std::thread waiter([&] {
        vat::CRetParse r;
        code = Exec({"CGMI"}, r);
        done.set();
    });
    ASSERT_TRUE(card().waitForCommands(1));
    vat::CCmdExecutor::GetInstance()->Release();  // link, library and queue gone under it
    EXPECT_TRUE(done.wait());
    waiter.join();
    EXPECT_EQ(code, 4);
    vat::CRetParse r;
    EXPECT_EQ(Exec({"CSQ"}, r), 3);  // no link until the next Init

    // A second Init loads the link again; a card that goes away mid-command ends it at once.
    vat::CCmdExecutor::GetInstance()->SetComPort(card().atPort().c_str());
    ASSERT_TRUE(vat::CCmdExecutor::GetInstance()->Init());
    vat::CRetParse again;
    EXPECT_EQ(Exec({"CSQ"}, again), 0);
    card().loadScript(R"(on 'AT\+CGMM' hangup)");
    vat::CRetParse gone;
    EXPECT_EQ(Exec({"CGMM"}, gone), 1);
}

TEST(EndToEndClock, TheTimeOutIsTheDescriptionsMillisecondsAndALateReplyIsDropped) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    engtest::Callbacks callbacks;
    engtest::CardSession session;
    ASSERT_TRUE(session.ok());
    session.card().loadScript(R"(on 'AT\+CGMI' delay 3000 times 1)");
    int code = 0;
    lumora::test::Signal done;
    std::thread caller([&] {
        vat::CRetParse r;
        code = Exec({"CGMI"}, r);
        done.set();
    });
    ASSERT_TRUE(session.card().waitForCommands(1));
    clock.advance(1999ms);
    EXPECT_FALSE(done.isSet());
    clock.advance(1ms);
    EXPECT_TRUE(done.wait());
    caller.join();
    EXPECT_EQ(code, 4);
    clock.advance(1500ms);  // the late reply comes now
    // A report written after it: once it is handled, the link has read the late reply too.
    session.card().sendReport("^MODE:9");
    ASSERT_TRUE(callbacks.modes.waitFor(1));
    vat::CRetParse csq;
    lumora::test::Signal csqDone;
    std::thread next([&] {
        code = Exec({"CSQ"}, csq);
        csqDone.set();
    });
    EXPECT_TRUE(csqDone.wait());
    next.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(csq.GetParam("rssi", 0), 20);
}

// "108" to the package-query number: sent in two items through the prompt; the answer arrives
// stored, is reported with +CMTI, read on a report thread and handed to the callback in UCS-2,
// U+4E1A (whose second byte is 1A) and all.
// The packet-data inactivity time-out, which nothing in the card interface sends: the value
// goes to the card as described, and a value the description refuses never goes.
TEST(EndToEndInactivity, TheTimeOutGoesAsDescribed) {
    engtest::CardSession session(
        {{"+CTA=", R"(AT\+CTA=(\d{1,3}))",
          [](const std::smatch&, lumora::sim::CardContext&) { return lumora::sim::Reply::ok(); }}});
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(vat::CInsideMethod::_DV_CTA(30), 0);
    ASSERT_FALSE(session.card().commands().empty());
    EXPECT_EQ(session.card().commands().back(), "AT+CTA=30");
    const auto sent = session.card().commandsReceived();
    EXPECT_EQ(vat::CInsideMethod::_DV_CTA(256), -1);
    EXPECT_EQ(session.card().commandsReceived(), sent);
}

TEST_F(EndToEnd, ThePackageQueryAndItsAnswer) {
    SetUpSms();
    vat::CRetParse r;
    ASSERT_EQ(Exec({"HSMSSS", 1, {{"ack", "0"}, {"prt", "0"}, {"fmt", "1"}, {"prv", "0"}}}, r), 0);
    vat::CRetParse sent;
    ASSERT_EQ(
        Exec({{"HCMGS", 1, {{"da", "36963"}}}, {"HCMGS", 0, {{"text", "108\x1a"}}, true}}, sent),
        0);
    EXPECT_GE(sent.GetParam("mr", 0), 1);
    const auto log = card().withState([](CardState& s) { return s.sent; });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].da, "36963");
    EXPECT_EQ(log[0].text, "108");

    ASSERT_TRUE(callbacks_.messages.waitFor(1));
    vat::CXmlParser::GetInstance()->WaitForReports();
    const auto got = callbacks_.Get().messages;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].szNumber, "36963");
    EXPECT_EQ(got[0].iFormat, DV_FORMAT_UCS2);
    EXPECT_EQ(got[0].iStorage, DV_MEMORY_DEVICE);  // +CMTI: "ME",0
    EXPECT_EQ(got[0].iIndex, 0);
    EXPECT_EQ(engtest::TextOf(got[0]),
              card().withState([](CardState& s) { return s.packageReply; }));
}

TEST_F(EndToEnd, LongMessagesStoredInPartsArriveWhole) {
    SetUpSms();
    IncomingSms chinese;
    chinese.sender = "10086";
    chinese.text =
        "您好！您的账户余额为12."
        "50元，本月已用流量业务860MB，剩余164MB。详情请登录网上营业厅查询或拨打客服热线。";
    chinese.reference = 4;
    auto parts = lumora::sim::longSmsParts(chinese, 20);
    ASSERT_EQ(parts.size(), 3u);
    for (int i : {1, 2, 0})
        card().deliverSms(parts[static_cast<std::size_t>(i)]);

    IncomingSms ascii;
    ascii.sender = "10010";
    ascii.text = std::string(100, 'a') + std::string(50, 'b');
    ascii.reference = 4;  // the same reference from another sender
    ascii.format = 1;
    auto trailerParts = lumora::sim::longSmsParts(ascii, 67);
    for (auto& p : trailerParts)
        p.trailerForm = true;
    for (auto& p : trailerParts)
        card().deliverSms(p);

    ASSERT_TRUE(callbacks_.messages.waitFor(2));
    vat::CXmlParser::GetInstance()->WaitForReports();
    const auto got = callbacks_.Get().messages;
    ASSERT_EQ(got.size(), 2u);
    const auto texts = TextsBySender(got);
    EXPECT_EQ(texts.at("10086"), chinese.text);
    EXPECT_EQ(texts.at("10010"), ascii.text);
}

TEST_F(EndToEnd, DeliveredCardStorageAndFullStorageReports) {
    SetUpSms(2);
    IncomingSms delivered;
    delivered.sender = "10000";
    delivered.text = "业务办理成功";
    card().deliverSms(delivered);
    ASSERT_TRUE(callbacks_.messages.waitFor(1));

    IncomingSms stored;
    stored.sender = "10001";
    stored.text = "stored on the card";
    stored.delivery = IncomingSms::Delivery::Stored;
    stored.storage = "SM";
    card().withState([](CardState& s) { s.storages["SM"].messages[2] = {}; });
    card().deliverSms(stored);  // +CMTI: "SM",0
    ASSERT_TRUE(callbacks_.messages.waitFor(2));

    card().withState([](CardState& s) {
        s.storages["ME"].capacity = 1;
        s.storages["ME"].messages[0] = {};
    });
    IncomingSms more;
    more.delivery = IncomingSms::Delivery::Stored;
    more.storage = "ME";
    more.text = "no room";
    card().deliverSms(more);
    ASSERT_TRUE(callbacks_.full.waitFor(1));
    vat::CXmlParser::GetInstance()->WaitForReports();

    const auto got = callbacks_.Get();
    ASSERT_EQ(got.messages.size(), 2u);
    std::map<std::string, _MSG> bySender;
    for (const auto& m : got.messages)
        bySender[m.szNumber] = m;
    EXPECT_EQ(bySender["10000"].iIndex, -1);
    EXPECT_EQ(engtest::TextOf(bySender["10000"]), "业务办理成功");
    EXPECT_EQ(bySender["10001"].iStorage, DV_MEMORY_CARD);
    EXPECT_EQ(bySender["10001"].iIndex, 0);
    EXPECT_EQ(engtest::TextOf(bySender["10001"]), "stored on the card");
    EXPECT_EQ(got.full, std::vector<int>{DV_MEMORY_DEVICE});
}
