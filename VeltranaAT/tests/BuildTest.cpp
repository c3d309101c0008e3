// Building command texts from the description: forms, parameters, patterns and the checks that
// keep a value from breaking out of its command.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/InsideMethod.h"
#include "VeltranaAT/tests/EngineTestSupport.h"

using namespace std::string_literals;

namespace {

// Each node serves certain cases. CNMI has integers with one padded format, PPPCFG quoted strings,
// and CPIN only the READ and TEST forms. In RAW, y has no pattern and z an invalid one; BADFMT has
// two conversions for one value. SEND pairs a line that waits for a prompt with a body variant
// whose command text is empty. The forms passed to SetCmdAction are 1 for SET, 2 for READ, 3 for
// TEST and 0 for a variant without a type.
const char* kNodes = R"xml(
  <node name="CNMI"><v type="SET">
    <sendformat end="\r" timeout="2000">AT+CNMI=</sendformat>
    <sendparam>
      <mode dtype="int" fmt="%d" pattern="[0-3]" required="true"/>
      <mt dtype="int" fmt="%d" pattern="[0-3]"/>
      <bm dtype="int" fmt="%d" pattern="[0-3]"/>
      <ds dtype="int" fmt="%02d" pattern="[0-3]"/>
    </sendparam></v></node>
  <node name="PPPCFG"><v>
    <sendformat end="\r" timeout="5000">AT^PPPCFG=</sendformat>
    <sendparam>
      <user dtype="string" fmt="&quot;%s&quot;" pattern="[ !#-\[\]-~]{1,63}" required="true"/>
      <password dtype="string" fmt="&quot;%s&quot;" pattern="[\s\S]*" required="true"/>
    </sendparam></v></node>
  <node name="CPIN">
    <r type="READ"><sendformat end="\r">AT+CPIN</sendformat>
      <sendparam><pin pattern="\d+"/></sendparam></r>
    <t type="TEST"><sendformat end="\r">AT+CPIN</sendformat></t>
  </node>
  <node name="RAW"><v><sendformat>AT+RAW=</sendformat>
    <sendparam><x pattern="[a-z]+"/><y/><z pattern="(" required="false"/></sendparam></v></node>
  <node name="BADFMT"><v><sendformat>AT+B=</sendformat>
    <sendparam><x dtype="string" fmt="%s%s" pattern=".*"/></sendparam></v></node>
  <node name="SEND">
    <a type="SET"><sendformat end="\r" return="&gt;">AT^SEND=</sendformat>
      <sendparam><da dtype="string" fmt="&quot;%s&quot;" pattern="\d+" required="true"/></sendparam></a>
    <b><sendformat timeout="30000"></sendformat>
      <sendparam><text pattern="[\s\S]{1,262}" required="true"/></sendparam></b>
  </node>
)xml";

// Loading appends to the descriptions already there, so the engine is released after each test to
// keep the nodes of one from piling up in the next.
class Build : public ::testing::Test {
  protected:
    void SetUp() override { engtest::LoadNodes(kNodes); }
    void TearDown() override { engtest::ReleaseEngine(); }

    // The built text of one sub-command, or "!" + the reason.
    static std::string Text(const char* name, unsigned form,
                            std::vector<std::pair<std::string, std::string>> params) {
        vat::CCmdInfo info;
        info.AddCmd(name);
        info.SetCmdAction(form);
        for (const auto& [k, v] : params)
            info.AddParam(k.c_str(), v.data(), static_cast<int>(v.size()));
        auto data = std::make_shared<vat::CAtCmdData>();
        if (!info.BuildCmd(data))
            return "!" + info.LastError();
        const auto& item = info.GetCmd().stItem[0];
        // Taken by length, not as a C string, so a zero byte inside the text would show up in the
        // comparison. The line's end is not part of it: the item keeps that in szEnd.
        return std::string(item.szText, item.uiTextLen);
    }
};

}  // namespace

// Fields follow the order of the description, not of the calls: ds 1 given before mode 1 still
// builds 1,01. A parameter not given leaves no comma, while one given with an empty value does:
// RAW with x and an empty y ends in "abc,". The value 12 contains a match for [0-3] but is refused
// because the pattern must cover all of it. The invalid pattern of z does harm only when z is
// given; the other RAW cases build in spite of it.
TEST_F(Build, TextsByFormAndParameters) {
    struct Case {
        const char* what;
        const char* name;
        unsigned form;
        std::vector<std::pair<std::string, std::string>> params;
        std::string text;  // "!" = refused
    } cases[] = {
        {"ints in order",
         "CNMI",
         1,
         {{"mode", "1"}, {"mt", "2"}, {"bm", "0"}, {"ds", "0"}},
         "AT+CNMI=1,2,0,00"},
        {"given out of order", "CNMI", 1, {{"ds", "1"}, {"mode", "1"}}, "AT+CNMI=1,01"},
        {"an optional one missing leaves no empty field",
         "CNMI",
         1,
         {{"mode", "1"}, {"bm", "0"}, {"ds", "0"}},
         "AT+CNMI=1,0,00"},
        {"required missing", "CNMI", 1, {{"mt", "2"}}, "!"},
        {"pattern refuses", "CNMI", 1, {{"mode", "4"}}, "!"},
        {"not a whole match", "CNMI", 1, {{"mode", "12"}}, "!"},
        {"undescribed values are ignored", "CNMI", 1, {{"mode", "3"}, {"junk", "x"}}, "AT+CNMI=3"},
        {"strings in quotes",
         "PPPCFG",
         0,
         {{"user", "card@vt.net"}, {"password", "vnet.mobi"}},
         "AT^PPPCFG=\"card@vt.net\",\"vnet.mobi\""},
        {"a single space is a value",
         "PPPCFG",
         0,
         {{"user", " "}, {"password", " "}},
         "AT^PPPCFG=\" \",\" \""},
        {"read form", "CPIN", 2, {{"pin", "1234"}}, "AT+CPIN?"},
        {"test form", "CPIN", 3, {}, "AT+CPIN=?"},
        {"no variant of that form", "CPIN", 0, {}, "!"},
        {"no such command", "NOPE", 0, {}, "!"},
        {"unknown form", "CPIN", 7, {}, "!"},
        {"unchanged values", "RAW", 0, {{"x", "abc"}}, "AT+RAW=abc"},
        {"no pattern takes only an empty value", "RAW", 0, {{"x", "abc"}, {"y", "1"}}, "!"},
        {"an empty value without pattern", "RAW", 0, {{"x", "abc"}, {"y", ""}}, "AT+RAW=abc,"},
        {"an invalid pattern", "RAW", 0, {{"x", "a"}, {"z", "b"}}, "!"},
        {"a format of two conversions", "BADFMT", 0, {{"x", "a"}}, "!"},
    };
    for (const auto& c : cases) {
        const std::string got = Text(c.name, c.form, c.params);
        // Only the refusal is checked; the reason goes into the failure message, so its wording
        // may change freely.
        if (c.text == "!") {
            EXPECT_EQ(got.substr(0, 1), "!") << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.text) << c.what;
        }
    }
}

// Whatever a pattern allows, a value can never end the command or open another.
TEST_F(Build, ValuesNeverHoldCommandBreakingCharacters) {
    // The password pattern accepts any character, so these refusals must come from a check apart
    // from the patterns. It covers the quote, CR, LF, \x1a and \x1b.
    for (const std::string& bad : {"a\"b"s, "a\rAT+CFUN=0"s, "a\nb"s, "a\x1a"s, "a\x1b"s}) {
        EXPECT_EQ(Text("PPPCFG", 0, {{"user", "u"}, {"password", bad}}).substr(0, 1), "!")
            << bad.size();
    }
    // Other control characters are no ground for refusal and go into the text unchanged.
    EXPECT_EQ(Text("PPPCFG", 0, {{"user", "u"}, {"password", "p\x01q"}}),
              "AT^PPPCFG=\"u\",\"p\x01q\"");
}

// Shows how a prompt command is put together: the first item holds the line and the prompt to wait
// for, the second the raw body, and the queue treats both as one command.
TEST_F(Build, ATwoItemCommandWithTheTextAfterThePrompt) {
    vat::CCmdInfo info;
    info.AddCmd("SEND");
    info.SetCmdAction(1);
    info.AddParam("da", "36963", 5);
    info.AddCmd("SEND");
    info.SetCmdAction(0);
    // The s suffix keeps the zero bytes, giving eight bytes in all. They include a quote, CR, LF
    // and \x1a, which a parameter may not hold but a body may; the first \x1a is half of a UCS-2
    // unit.
    const std::string body = "\x4e\x1a\x00\"\r\n\x00\x1a"s;  // UCS-2 bytes with their end
    info.AddBody("text", body.data(), static_cast<int>(body.size()));
    auto data = std::make_shared<vat::CAtCmdData>();
    ASSERT_TRUE(info.BuildCmd(data)) << info.LastError();
    const tagAT_CMD& cmd = info.GetCmd();
    ASSERT_EQ(cmd.uiCount, 2u);
    EXPECT_EQ(std::string(cmd.stItem[0].szText), "AT^SEND=\"36963\"");
    EXPECT_STREQ(cmd.stItem[0].szReturn, ">");
    EXPECT_EQ(std::string(cmd.stItem[1].szText, cmd.stItem[1].uiTextLen), body);
    // The body's variant has no end attribute, so nothing is to follow the bytes given.
    EXPECT_STREQ(cmd.stItem[1].szEnd, "");
    // The queue knows the command under its last item's identifier, and the data holds that item.
    EXPECT_STREQ(info.GetGuid(), cmd.stItem[1].szGuid);
    EXPECT_STREQ(data->Item().szGuid, cmd.stItem[1].szGuid);
    EXPECT_STRNE(cmd.stItem[0].szGuid, cmd.stItem[1].szGuid);
    // The 30000 of the body's variant, since the data holds the last item.
    EXPECT_EQ(data->Item().iTimeout, 30000);
    // The queue hands back the very object given to BuildCmd, not a copy, so the caller's pointer
    // sees what is written into it.
    EXPECT_EQ(vat::CCmdQueue::GetInstance()->GetCmdData(info.GetGuid()), data);

    // A body only follows a prompt: never inside a command line.
    vat::CCmdInfo wrong;
    wrong.AddCmd("PPPCFG");
    wrong.AddParam("user", "u", 1);
    wrong.AddBody("password", "p\r", 2);
    // The refusal is expected from BuildCmd; what AddBody returned is not looked at.
    EXPECT_FALSE(wrong.BuildCmd(std::make_shared<vat::CAtCmdData>()));
}

// Goes through the limits from small to large: items in a command, one value, the whole text, then
// the queue itself.
TEST_F(Build, LimitsAndTheQueue) {
    // A random UUID in lower case: the third group starts with the version digit 4, the fourth
    // with 8, 9, a or b. Its 36 characters and the NUL fill the array of 37.
    const auto guidPattern =
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    char guid[37];
    vat::CCmdInfo::CreateGuid(guid);
    EXPECT_TRUE(std::regex_match(guid, guidPattern)) << guid;

    vat::CCmdInfo seven;
    // Six items are the most a command takes; the seventh is refused.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(seven.AddCmd("CPIN"));
    EXPECT_FALSE(seven.AddCmd("CPIN"));

    // A value too long for its field is refused at once and fails the build: never left out.
    vat::CCmdInfo tooLong;
    tooLong.AddCmd("CNMI");
    tooLong.SetCmdAction(1);
    tooLong.AddParam("mode", "1", 1);
    const std::string big(267, '1');
    EXPECT_FALSE(tooLong.AddParam("mt", big.data(), static_cast<int>(big.size())));
    // Without mt, which is optional, the build would succeed as AT+CNMI=1 and silently lose the
    // caller's value. The failed AddParam therefore has to be remembered.
    EXPECT_FALSE(tooLong.BuildCmd(std::make_shared<vat::CAtCmdData>()));

    // A built text longer than the item's field.
    vat::CCmdInfo wide;
    wide.AddCmd("PPPCFG");
    // 63 is the most the user pattern takes, and the password pattern has no limit, so each value
    // passes alone. Together with the 10 characters of AT^PPPCFG=, four quotes and a comma they
    // make 278, which is too long.
    const std::string user(63, 'u');
    const std::string pass(200, 'p');
    wide.AddParam("user", user.data(), 63);
    wide.AddParam("password", pass.data(), 200);
    EXPECT_FALSE(wide.BuildCmd(std::make_shared<vat::CAtCmdData>()));

    // The queue refusing the command fails the build; nothing is left queued.
    auto* queue = vat::CCmdQueue::GetInstance();
    queue->SetAccepting(false);
    vat::CCmdInfo refused;
    refused.AddCmd("CPIN");
    refused.SetCmdAction(3);
    EXPECT_FALSE(refused.BuildCmd(std::make_shared<vat::CAtCmdData>()));
    // After a refusal the identifier is empty, so it cannot be used to look for a command that was
    // never queued.
    EXPECT_STREQ(refused.GetGuid(), "");
    // The queue is shared by the whole process; left refusing, it would make the builds below and
    // in later tests fail.
    queue->SetAccepting(true);

    // Leaving the call takes the command out of the queue.
    const std::size_t before = queue->Size();
    {
        vat::CCmdInfo info;
        info.AddCmd("CPIN");
        info.SetCmdAction(3);
        // The queue entry lasts as long as info, whose destructor removes it at the end of this
        // block.
        ASSERT_TRUE(info.BuildCmd(std::make_shared<vat::CAtCmdData>()));
        EXPECT_EQ(queue->Size(), before + 1);
        char out[8] = {};
        EXPECT_EQ(info.FindParamIndex("pin", 0, out, sizeof out), 0);
    }
    EXPECT_EQ(queue->Size(), before);
}

// A format from the description file reaches a printf-style call with exactly one argument, so its
// conversions must match that argument. A doubled percent sign is plain text and not counted:
// 100%%%s gives 100%x. An empty format passes the value on unchanged. A width is accepted for
// integers, as in %03d, but %10s is refused. %ld would read a long where an int is passed, and %n
// would write to memory.
TEST(Format, OnlyOneConversionOfTheParametersKind) {
    std::string out;
    EXPECT_TRUE(vat::FormatStringParam("\"%s\"", "SM", out));
    EXPECT_EQ(out, "\"SM\"");
    EXPECT_TRUE(vat::FormatStringParam("", "x", out));
    EXPECT_EQ(out, "x");
    EXPECT_TRUE(vat::FormatStringParam("100%%%s", "x", out));
    EXPECT_EQ(out, "100%x");
    EXPECT_FALSE(vat::FormatStringParam("%d", "x", out));
    EXPECT_FALSE(vat::FormatStringParam("%s%n", "x", out));
    EXPECT_FALSE(vat::FormatStringParam("%10s", "x", out));
    EXPECT_TRUE(vat::FormatIntParam("%03d", 7, out));
    EXPECT_EQ(out, "007");
    EXPECT_TRUE(vat::FormatIntParam("%X", 255, out));
    EXPECT_EQ(out, "FF");
    EXPECT_FALSE(vat::FormatIntParam("%s", 1, out));
    EXPECT_FALSE(vat::FormatIntParam("%ld", 1, out));
    EXPECT_FALSE(vat::FormatIntParam("%d %d", 1, out));
}

// The folder part of a path, as the engine's helper gives it: the text before the last slash
// or backslash, without a terminating zero, and its length.
TEST(XmlPath, TheTextBeforeTheLastSeparator) {
    // The last separator of either kind counts, so mixed paths are cut at whichever comes later. A
    // separator at the very start gives length 0 and an empty folder, which differs from -1, no
    // separator at all.
    const struct {
        const char* path;
        int length;  // -1: none
        const char* folder;
    } rows[] = {
        {"/opt/LumoraClient/Resources/VeltranaAT.xml", 27, "/opt/LumoraClient/Resources"},
        {"C:\\cards\\VeltranaAT.xml", 8, "C:\\cards"},
        {"a/b\\c.xml", 3, "a/b"},
        {"a\\b/c.xml", 3, "a\\b"},
        {"folder/", 6, "folder"},
        {"/VeltranaAT.xml", 0, ""},
        {"VeltranaAT.xml", -1, ""},
        {"", -1, ""},
    };
    for (const auto& r : rows) {
        char out[64];
        // The filler makes every write visible: the byte after the folder must still be #, and so
        // must the first one when there is no folder.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(vat::CInsideMethod::_GetXmlPath(r.path, out, sizeof out), r.length) << r.path;
        if (r.length >= 0) {
            EXPECT_EQ(std::string(out, static_cast<std::size_t>(r.length)), r.folder) << r.path;
            EXPECT_EQ(out[r.length], '#') << r.path;  // no terminating zero written
        } else {
            EXPECT_EQ(out[0], '#') << r.path;
        }
    }
    // As no zero is written, the four characters of /opt fit a buffer of four exactly. The five of
    // /opt1 do not, and the result is -1 rather than a shortened folder.
    char small[4];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(vat::CInsideMethod::_GetXmlPath("/opt/x.xml", small, sizeof small), 4);
    EXPECT_EQ(std::string(small, 4), "/opt");
    EXPECT_EQ(vat::CInsideMethod::_GetXmlPath("/opt1/x.xml", small, sizeof small), -1);
    EXPECT_EQ(small[0], '/');  // untouched from the call before
    EXPECT_EQ(vat::CInsideMethod::_GetXmlPath(nullptr, small, sizeof small), -1);
}
