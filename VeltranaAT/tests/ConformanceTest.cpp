// The client's AT command description file against the simulated card's dialect: every
// described command runs and parses, every described report is recognised, and the file
// provides the commands, parameters and values that the card interface uses.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/XmlParser.h"
#include "VeltranaAT/tests/EngineTestSupport.h"
#include "platform/testing/Eventually.h"
#include "sim/card/CardSms.h"

using namespace std::string_literals;
using engtest::Exec;
using engtest::Sub;
using lumora::sim::CardState;
using lumora::sim::PinState;
using lumora::sim::StoredSms;

namespace {

// One row of the table: the sub-commands run together in a single Exec call, setup changes the
// card beforehand, expect is compared with the parsed reply, and check looks at the card
// afterwards. A check may also put back state that later rows depend on.
struct Case {
    std::vector<Sub> subs;
    std::function<void(CardState&)> setup = nullptr;
    std::map<std::string, std::string> expect = {};  // value -> text ("" only present)
    std::function<void(CardState&)> check = nullptr;
};

// A stored message with just these three fields set; the others keep the defaults of StoredSms.
StoredSms Message(const std::string& sender, const std::string& body, int stat = 0) {
    StoredSms m;
    m.sender = sender;
    m.body = body;
    m.stat = stat;
    return m;
}

// The rows share one card and run in order, so a row may depend on what earlier ones left behind.
// Listing fills ME with messages 2 and 5, the read after it takes 5, and the delete takes 2.
// Moving or removing a row means checking its neighbours for such links.
std::vector<Case> Cases() {
    // The s suffix is needed for the zero byte in the end unit; without it the string would stop
    // after four bytes.
    const std::string ucs2 = "\x4e\x1a\x52\xa1\x00\x1a"s;  // "业务" and the end unit
    return {
        {{{"ATE", 1, {{"value", "1"}}}}, nullptr, {}, [](CardState& s) { EXPECT_TRUE(s.echo); }},
        {{{"CGMI"}}, nullptr, {{"manufacturer", "VELTRANA"}}},
        {{{"CGMM"}}, nullptr, {{"production_name", "VT-C810"}}},
        {{{"CGMR"}}, nullptr, {{"softversion", "11.608.02.07.00"}}},
        {{{"CIMI"}}, nullptr, {{"imsi", "460036591234567"}}},
        {{{"GSN"}}, nullptr, {{"esn", "0x80F3A2B1"}}},
        {{{"GSN", 1}}, nullptr, {{"esn", "0x80F3A2B1"}, {"uimid", "0x5C21A0E7"}}},
        {{{"GSN", 3}}},
        {{{"HWVER"}}, nullptr, {{"hardversion", "CD1VT810M"}}},
        {{{"MEID"}}, nullptr, {{"meid", "A1000021C3D4E5"}}},
        {{{"CFUN", 1, {{"fun", "1"}}}},
         [](CardState& s) { s.cfun = 0; },
         {},
         [](CardState& s) { EXPECT_EQ(s.cfun, 1); }},
        {{{"CMEE", 1, {{"n", "2"}}}}, nullptr, {}, [](CardState& s) { EXPECT_EQ(s.cmee, 2); }},
        {{{"ATCTA", 1, {{"value", "30"}}}}},
        {{{"CMGF", 0, {{"mode", "1"}}}}, nullptr, {}, [](CardState& s) { EXPECT_EQ(s.cmgf, 1); }},
        {{{"CPMS", 1, {{"mem1", "SM"}, {"mem2", "SM"}, {"mem3", "ME"}}}},
         [](CardState& s) {
             // Slots 0 and 4 are filled with a gap between them, so the expected used1 of 2 is a
             // count of messages and not the highest slot.
             s.storages["SM"].messages[0] = Message("1", "a");
             s.storages["SM"].messages[4] = Message("1", "b");
         },
         {{"used1", "2"}, {"total1", "30"}, {"used3", "0"}, {"total3", "50"}},
         [](CardState& s) {
             EXPECT_EQ(s.mem1, "SM");
             EXPECT_EQ(s.mem3, "ME");
             // The command moved mem1 and mem2 to SM. They go back to ME because the list, read,
             // delete and write rows below keep their messages there.
             s.mem1 = s.mem2 = "ME";
         }},
        {{{"CNMI", 1, {{"mode", "1"}, {"mt", "1"}, {"bm", "0"}, {"ds", "0"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_EQ(s.cnmiMt, 1); }},
        {{{"HSMSSS", 1, {{"ack", "0"}, {"prt", "0"}, {"fmt", "6"}, {"prv", "0"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_EQ(s.smsFmt, 6); }},
        {{{"HCMGL", 0, {{"stat", "4"}}}},
         [](CardState& s) {
             // ME is emptied first so that the two messages below are its whole content. Their
             // stat values differ, 0 in slot 2 and 1 in slot 5, so the expected index 2 with stat
             // 0 can only describe the first of them. The next two rows use these messages without
             // a setup of their own.
             s.storages["ME"].messages.clear();
             s.storages["ME"].messages[2] = Message("1", "a");
             s.storages["ME"].messages[5] = Message("1", "b", 1);
         },
         {{"index", "2"}, {"stat", "0"}}},
        {{{"HCMGR", 0, {{"index", "5"}, {"mode", "0"}}}},
         nullptr,
         {{"callerID", "1"}, {"format", "1"}, {"stat", "1"}, {"year", "2013"}, {"second", "3"}}},
        {{{"CMGD", 0, {{"index", "2"}, {"flag", "0"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_EQ(s.storages["ME"].messages.count(2), 0u); }},
        {{{"HSMSSS", 1, {{"ack", "0"}, {"prt", "0"}, {"fmt", "1"}, {"prv", "0"}}},
          {"HCMGS", 1, {{"da", "10086"}}},
          {"HCMGS", 0, {{"text", "hello\x1a"}}, true}},
         nullptr,
         {{"mr", ""}},
         [](CardState& s) {
             // The earlier HSMSSS row left the card at format 6, which is why this row sends
             // format 1 ahead of its text. The assertion leaves only this lambda, before back()
             // could be called on an empty list. The text is expected without the Ctrl-Z that
             // ended it on the way in.
             ASSERT_FALSE(s.sent.empty());
             EXPECT_EQ(s.sent.back().text, "hello");
         }},
        {{{"HCMGS", 1, {{"da", "+8613800000000"}}}, {"HCMGS", 0, {{"text", ucs2}}, true}},
         [](CardState& s) { s.smsFmt = 6; },
         {{"mr", ""}},
         [](CardState& s) {
             ASSERT_FALSE(s.sent.empty());
             // The first character is 4E 1A, so a 1A byte occurs inside the text. Getting both
             // characters back shows that this byte did not end the message early; only the unit
             // 00 1A does that.
             EXPECT_EQ(s.sent.back().text, "业务");
             s.smsFmt = 1;
         }},
        {{{"HCMGW",
           1,
           {{"da", "10086"},
            {"toda", "129"},
            {"stat", "2"},
            {"ptr", "0"},
            {"type", "0"},
            {"format", "1"},
            {"lang", "6"}}},
          {"HCMGW", 0, {{"text", "draft\x1a"}}, true}},
         nullptr,
         {{"index", ""}},
         [](CardState& s) {
             // The reply's index is checked for presence only, so the draft is looked for in every
             // ME slot, by its body and by the stat of 2 that the command gave.
             bool found = false;
             for (const auto& [i, m] : s.storages["ME"].messages)
                 found = found || (m.body == "draft" && m.stat == 2);
             EXPECT_TRUE(found);
         }},
        {{{"CPIN", 2}}, nullptr, {{"code", "READY"}, {"pin_times", "3"}, {"puk_times", "10"}}},
        {{{"CPIN", 0, {{"pin", "8642"}}}},
         [](CardState& s) { s.pin = PinState::Pin; },
         {},
         [](CardState& s) { EXPECT_EQ(s.pin, PinState::Ready); }},
        {{{"CPIN", 0, {{"pin", "97531864"}, {"newpin", "2468"}}}},
         [](CardState& s) { s.pin = PinState::Puk; },
         {},
         [](CardState& s) {
             EXPECT_EQ(s.pin, PinState::Ready);
             EXPECT_EQ(s.pinCode, "2468");
             // Unblocking replaced the PIN with 2468. The old code is put back because the CLCK
             // and CPWD rows below authenticate with 8642.
             s.pinCode = "8642";
         }},
        {{{"CLCK", 0, {{"fac", "SC"}, {"mode", "2"}}}}, nullptr, {{"status", "0"}}},
        {{{"CLCK", 1, {{"fac", "SC"}, {"mode", "1"}, {"password", "8642"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_TRUE(s.pinLock); }},
        {{{"CPWD", 0, {{"fac", "SC"}, {"oldpwd", "8642"}, {"newpwd", "7531"}}}},
         nullptr,
         {},
         [](CardState& s) {
             EXPECT_EQ(s.pinCode, "7531");
             // Puts back the code that the test set at its start, so the change does not outlast
             // this row.
             s.pinCode = "8642";
         }},
        {{{"SYSINFO"}},
         nullptr,
         {{"srv_status", "2"},
          {"srv_domain", "3"},
          {"roam_status", "0"},
          {"sys_mode", "8"},
          {"sim_state", "1"}}},
        {{{"CSQ"}}, nullptr, {{"rssi", "20"}, {"ber", "99"}}},
        {{{"HDRCSQ"}}, nullptr, {{"hdr_rssi", "60"}}},
        {{{"PREFMODE", 3}}, nullptr, {{"modes", "2,4,8"}}},
        {{{"PREFMODE", 0, {{"pref_mode", "4"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_EQ(s.prefMode, 4); }},
        {{{"PPPCFG", 0, {{"user", "card@vt.net"}, {"password", "vnet.mobi"}}}},
         nullptr,
         {},
         [](CardState& s) {
             EXPECT_EQ(s.pppUser, "card@vt.net");
             EXPECT_EQ(s.pppPassword, "vnet.mobi");
         }},
        {{{"CAVE", 0, {{"randu", "A1B2C3"}}}}, nullptr, {{"authu", ""}}},
        {{{"CAVE", 3}}},
        {{{"SSDUPD", 1, {{"randssd", "0123456789ABCDEF"}}}}, nullptr, {{"randbs", ""}}},
        {{{"SSDUPD", 3}}},
        {{{"SSDUPDCFM", 1, {{"authbs", "0A1B2C"}}}}},
        {{{"VPM", 0, {{"randu", "A1B2C3"}, {"authu", "0F0E0D"}}}},
         nullptr,
         {{"smekey", ""}, {"vpm", ""}}},
        {{{"VPM", 3}}},
        {{{"MD5", 1, {{"chapid", "1"}, {"chapchallengelength", "4"}}},
          {"MD5", 0, {{"chapchallenge", "0011AABB\x1a"}}, true}},
         nullptr,
         {{"response", ""}}},
        {{{"MD5", 3}}},
        {{{"UIMAUTH", 3}}, nullptr, {{"auths", "\"CAVE\",\"MD5\""}}},
        {{{"CDV", 0, {{"digits", "10086"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_EQ(s.dialled, "10086"); }},
        {{{"DTMF", 0, {{"call_1", "1"}, {"dtmf_digit", "5"}}}}},
        {{{"CHV"}}},
        {{{"ATA"}}},
        {{{"CLVL", 0, {{"level", "3"}}}},
         nullptr,
         {},
         [](CardState& s) { EXPECT_EQ(s.volume, 3); }},
        {{{"CMUT", 0, {{"n", "1"}}}}, nullptr, {}, [](CardState& s) { EXPECT_EQ(s.mute, 1); }},
    };
}

// Labels a row in failure messages by name and form, for example "HCMGS/1 HCMGS/0 ". Parameter
// values are left out.
std::string Describe(const Case& c) {
    std::string d;
    for (const auto& s : c.subs)
        d += s.name + "/" + std::to_string(s.form) + " ";
    return d;
}

// The engine's lines, kept for the test.
class Lines {
  public:
    // The sink holds a pointer to this object and may be called from whichever thread writes a
    // line, hence the lock. A string_view owns no text, so each line is copied into a string.
    Lines() {
        vat::SetLineSinkForTests([this](std::string_view line) {
            std::lock_guard g(m_);
            lines_.emplace_back(line);
        });
    }
    // The sink is removed while the mutex and the vector still exist, since members are destroyed
    // after the destructor's body.
    ~Lines() { vat::SetLineSinkForTests(nullptr); }
    // Returns a copy, so callers can go through the lines without holding the lock while the
    // engine goes on writing.
    std::vector<std::string> Get() const {
        std::lock_guard g(m_);
        return lines_;
    }
    // Looks for the text anywhere in a line, in a fresh copy on each call, which lets a test poll
    // it until a line appears.
    bool Has(const std::string& text) const {
        for (const auto& l : Get()) {
            if (l.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace

// The simulated card's dialect has no packet-data inactivity time-out: answered as cards of
// the family do.
std::vector<lumora::sim::CommandRow> InactivityTimeOutRow() {
    // Accepts one to three digits, such as the 30 in the ATCTA row, and answers OK without storing
    // anything. That row therefore has no card state to check.
    return {{"+CTA=", R"(AT\+CTA=(\d{1,3}))", [](const std::smatch&, lumora::sim::CardContext&) {
                 return lumora::sim::Reply::ok();
             }}};
}

TEST(Conformance, EveryDescribedCommandRunsAgainstTheCard) {
    // Declared before the session and so destroyed after it: lines written while the session
    // closes still have a living sink.
    Lines lines;
    engtest::CardSession session(InactivityTimeOutRow());
    ASSERT_TRUE(session.ok());
    auto& card = session.card();
    auto* xml = vat::CXmlParser::GetInstance();
    // Secrets that no identity value of the card holds, so the log check below is exact.
    card.withState([](CardState& s) {
        // These are the codes that the CPIN, CLCK and CPWD rows send, so changing one here means
        // changing it there and in the list of secrets below.
        s.pinCode = "8642";
        s.pukCode = "97531864";
    });

    // Coverage is gathered in two ways: commands by name and form, parameters as "name.parameter"
    // without the form. HCMGS counts as two variants, while a parameter given in one form also
    // counts for another form of the same command.
    std::set<std::pair<std::string, unsigned>> ran;
    std::set<std::string> givenParams;
    for (const Case& c : Cases()) {
        if (c.setup)
            card.withState(c.setup);
        vat::CRetParse result;
        std::string reply;
        // Zero is success. The raw reply is fetched only to be shown, in printable form, when the
        // command fails.
        EXPECT_EQ(Exec(c.subs, result, &reply), 0) << Describe(c) << vat::Printable(reply);
        // The parsed values are held against the last sub-command's description. In the sending
        // rows that is form 0, which carries the text and whose reply holds mr, and not form 1
        // with the number.
        const Sub& last = c.subs.back();
        const auto variant = xml->GetAtInfo(last.name.c_str(), last.form);
        // The test stops here when the variant is missing, because the pointer is used on the next
        // line.
        ASSERT_NE(variant, nullptr) << Describe(c);
        for (const auto& p : variant->Recv().params) {
            if (p.required) {
                // Values that the file marks as required must be present even when the row expects
                // nothing itself.
                EXPECT_TRUE(result.GetText(p.name.c_str())) << Describe(c) << p.name;
            }
        }
        for (const auto& [name, value] : c.expect) {
            const auto got = result.GetText(name.c_str());
            // Presence is asserted first, as the value is dereferenced below. For an empty
            // expectation that is the whole test, which suits values such as mr or authu that the
            // table does not predict.
            ASSERT_TRUE(got) << Describe(c) << name;
            if (!value.empty()) {
                EXPECT_EQ(*got, value) << Describe(c) << name;
            }
        }
        if (c.check)
            card.withState(c.check);
        // Every sub-command is recorded, not just the last, so the opening forms of the two-step
        // commands count as run.
        for (const Sub& s : c.subs) {
            ran.insert({s.name, s.form});
            for (const auto& [k, v] : s.params)
                givenParams.insert(s.name + "." + k);
        }
    }

    // Every command variant of the file ran, with every parameter it describes.
    for (const auto& v : xml->CommandVariants()) {
        // The file drives this loop, so a variant added to it fails here until the table has a row
        // for it. The form is cast to unsigned to match the pairs stored above.
        EXPECT_TRUE(ran.count({v->Name(), static_cast<unsigned>(v->Type())}))
            << v->Name() << " form " << v->Type() << " never ran";
        for (const auto& p : v->SendParams()) {
            EXPECT_TRUE(givenParams.count(v->Name() + "." + p.name))
                << v->Name() << "." << p.name << " never given";
        }
    }

    // No PIN, PUK, password or message text in the engine's lines (identifiers left out).
    const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const auto& raw : lines.Get()) {
        // A hexadecimal identifier can contain digits such as 7531 by chance, which would look
        // like a leaked PIN. Replacing it first keeps the search below from failing at random.
        const std::string l = std::regex_replace(raw, guid, "<guid>");
        // Each entry is a value, or the readable part of one, that some row sends; a new secret in
        // the table has to be added here as well. The search is by substring, so a logged PUK
        // 97531864 would also be reported as 7531.
        for (const char* secret : {"8642", "7531", "2468", "97531864", "vnet.mobi", "hello",
                                   "draft", "0011AABB", "A1B2C3", "0A1B2C"}) {
            EXPECT_EQ(l.find(secret), std::string::npos) << l;
        }
    }
}

TEST(Conformance, EveryDescribedReportIsRecognised) {
    Lines lines;
    engtest::Callbacks callbacks;
    engtest::CardSession session;
    ASSERT_TRUE(session.ok());
    auto& card = session.card();
    // In the standard CNMI setting, mt 1 has a new message stored and announced by its index, the
    // form of report that the first delivery below is meant to produce.
    card.withState([](CardState& s) { s.cnmiMt = 1; });

    lumora::sim::IncomingSms stored;
    stored.text = "stored";
    card.deliverSms(stored);  // +CMTI
    lumora::sim::IncomingSms delivered;
    delivered.text = "delivered 业务";
    delivered.delivery = lumora::sim::IncomingSms::Delivery::Delivered;
    card.deliverSms(delivered);  // ^HCMT
    card.sendReport("^HCMGSS:7");
    card.sendReport("^HCMGSF:500");
    card.sendReport("^MODE:4,2");
    card.sendReport("^HDRRSSI:70");
    // With no capacity at all, the next message for SM cannot be stored, which makes the card
    // report a full storage. ME is left alone, so the message stored above is unaffected.
    card.withState([](CardState& s) { s.storages["SM"].capacity = 0; });
    lumora::sim::IncomingSms full;
    full.storage = "SM";
    full.delivery = lumora::sim::IncomingSms::Delivery::Stored;
    card.deliverSms(full);          // ^SMMEMFULL:"SM"
    card.sendReport("^RSSILVL:3");  // not described: no report

    // The list comes from the file, so a newly described report fails here until something above
    // makes the card send it.
    for (const auto& v : vat::CXmlParser::GetInstance()->ReportVariants()) {
        // Reports arrive over the link on their own time, so the log is polled for each name and
        // not read once.
        EXPECT_TRUE(lumora::test::eventually([&] { return lines.Has("__URC name:" + v->Name()); }))
            << v->Name() << " not recognised";
    }
    // Two messages are due, the stored one and the delivered one. The third found no room and must
    // not add a text.
    ASSERT_TRUE(callbacks.messages.waitFor(2));
    ASSERT_TRUE(callbacks.full.waitFor(1));
    ASSERT_TRUE(callbacks.modes.waitFor(1));
    // Looking for an absent line means little while reports are still being handled, so this wait
    // comes before the check for RSSILVL.
    vat::CXmlParser::GetInstance()->WaitForReports();
    EXPECT_FALSE(lines.Has("__URC name:RSSILVL"));
    // A set, because the order in which the two messages reach the callback does not matter here.
    std::set<std::string> texts;
    for (const auto& m : callbacks.Get().messages)
        texts.insert(engtest::TextOf(m));
    EXPECT_EQ(texts, (std::set<std::string>{"stored", "delivered 业务"}));
}

// The commands, forms, parameters and values that the card interface sends and reads.
TEST(Conformance, TheFileProvidesWhatTheCardInterfaceUses) {
    // What one command form must offer: params are the names the caller fills in, values the names
    // it reads from the reply.
    struct Need {
        const char* node;
        unsigned form;
        std::vector<std::string> params;
        std::vector<std::string> values;
    };
    // Forms of one command are separate needs: GSN form 1 must give uimid as well as esn, form 0
    // only esn. A row with both lists empty asks only that the form exists.
    const Need needs[] = {
        {"ATE", 1, {"value"}, {}},
        {"CGMI", 0, {}, {"manufacturer"}},
        {"CIMI", 0, {}, {"imsi"}},
        {"GSN", 0, {}, {"esn"}},
        {"GSN", 1, {}, {"esn", "uimid"}},
        {"CGMM", 0, {}, {"production_name"}},
        {"CGMR", 0, {}, {"softversion"}},
        {"HWVER", 0, {}, {"hardversion"}},
        {"MEID", 0, {}, {"meid"}},
        {"CMGF", 0, {"mode"}, {}},
        {"CPMS", 1, {"mem1", "mem2", "mem3"}, {"used1", "total1"}},
        {"CNMI", 1, {"mode", "mt", "bm", "ds"}, {}},
        {"HSMSSS", 1, {"ack", "prt", "fmt", "prv"}, {}},
        {"HCMGL", 0, {"stat"}, {"index"}},
        {"HCMGR",
         0,
         {"index", "mode"},
         {"callerID", "year", "month", "day", "hour", "minute", "second", "stat", "format"}},
        {"CMGD", 0, {"index", "flag"}, {}},
        {"CLCK", 0, {"fac", "mode"}, {"status"}},
        {"CLCK", 1, {"fac", "mode", "password"}, {}},
        {"CPIN", 2, {}, {"code", "pin_times", "puk_times"}},
        {"CPIN", 0, {"pin", "newpin"}, {}},
        {"CPWD", 0, {"fac", "oldpwd", "newpwd"}, {}},
        {"SYSINFO", 0, {}, {"srv_status", "srv_domain", "roam_status", "sys_mode", "sim_state"}},
        {"CSQ", 0, {}, {"rssi"}},
        {"HDRCSQ", 0, {}, {"hdr_rssi"}},
        {"CFUN", 1, {"fun"}, {}},
        {"CMEE", 1, {"n"}, {}},
        {"ATCTA", 1, {"value"}, {}},
        {"PREFMODE", 3, {}, {"modes"}},
        {"PREFMODE", 0, {"pref_mode"}, {}},
        {"PPPCFG", 0, {"user", "password"}, {}},
        {"HCMGS", 1, {"da"}, {}},
        {"HCMGS", 0, {"text"}, {}},
        {"HCMGW", 1, {"da", "toda", "stat", "ptr", "type", "format", "lang"}, {}},
        {"HCMGW", 0, {"text"}, {"index"}},
        {"CDV", 0, {"digits"}, {}},
        {"DTMF", 0, {"call_1", "dtmf_digit"}, {}},
        {"CHV", 0, {}, {}},
        {"ATA", 0, {}, {}},
        {"CLVL", 0, {"level"}, {}},
        {"CMUT", 0, {"n"}, {}},
        {"CAVE", 0, {"randu"}, {"authu"}},
        {"SSDUPD", 1, {"randssd"}, {"randbs"}},
        {"SSDUPDCFM", 1, {"authbs"}, {}},
        {"VPM", 0, {"randu", "authu"}, {"smekey", "vpm"}},
        {"MD5", 1, {"chapid", "chapchallengelength"}, {}},
        {"MD5", 0, {"chapchallenge"}, {"response"}},
        {"UIMAUTH", 3, {}, {"auths"}},
        // The support test of the UIM functions.
        {"GSN", 3, {}, {}},
        {"CAVE", 3, {}, {}},
        {"SSDUPD", 3, {}, {}},
        {"VPM", 3, {}, {}},
        {"MD5", 3, {}, {}},
    };
    auto* xml = vat::CXmlParser::GetInstance();
    // No card or session is used here, so the test loads the description into the shared parser
    // itself.
    ASSERT_TRUE(xml->Init(engtest::DescriptionFile().c_str()));
    for (const auto& n : needs) {
        const auto v = xml->GetAtInfo(n.node, n.form);
        ASSERT_NE(v, nullptr) << n.node << " form " << n.form;
        // Names are compared in one direction only: the file may describe more than is needed, but
        // not less.
        std::set<std::string> params, values;
        for (const auto& p : v->SendParams())
            params.insert(p.name);
        for (const auto& p : v->Recv().params)
            values.insert(p.name);
        for (const auto& p : n.params)
            EXPECT_TRUE(params.count(p)) << n.node << "." << p;
        for (const auto& p : n.values)
            EXPECT_TRUE(values.count(p)) << n.node << " value " << p;
    }
    // Keyed by the report's type and not its name, since the type is what the loop below looks up.
    const std::map<std::string, std::set<std::string>> reports = {
        {"MESSAGE", {"mem", "index"}},  // stored
        {"MODE", {"sys_mode"}},
        {"HDRRSSI", {"hdr_rssi"}},
        {"MSGMEDIUM_FULL", {"mem_type"}},
    };
    std::set<std::string> kinds;
    bool delivered = false;
    for (const auto& v : xml->ReportVariants()) {
        kinds.insert(v->Recv().type);
        std::set<std::string> values;
        for (const auto& p : v->Recv().params)
            values.insert(p.name);
        // A variant with callerID carries the message itself and is tested first, so it is not
        // held to the mem and index of a stored one. It must give the format and end at 26, which
        // is 1A, the Ctrl-Z that closes a text.
        if (values.count("callerID"))
            delivered = values.count("format") > 0 && v->Recv().end == 26;
        else if (reports.count(v->Recv().type)) {
            for (const auto& name : reports.at(v->Recv().type))
                EXPECT_TRUE(values.count(name)) << v->Name() << " value " << name;
        }
    }
    EXPECT_TRUE(delivered);
    // The loop above checks only the variants it meets, so a kind missing from the file would pass
    // unnoticed without this. MESSAGE_REPORT has no required values and is checked here alone.
    for (const char* kind : {"MESSAGE", "MESSAGE_REPORT", "MODE", "HDRRSSI", "MSGMEDIUM_FULL"})
        EXPECT_TRUE(kinds.count(kind)) << kind;
    // This one is looked up by name, as the kinds above say nothing about names. The iterators
    // come from separate calls, so ReportVariants has to give access to one and the same container
    // each time.
    EXPECT_NE(xml->ReportVariants().end(),
              std::find_if(xml->ReportVariants().begin(), xml->ReportVariants().end(),
                           [](const auto& v) { return v->Name() == "SMMEMFULL"; }));
    // The parser is one instance for the whole process, so what Init loaded is released before
    // another test runs.
    engtest::ReleaseEngine();
}
