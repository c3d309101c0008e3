// The card rule made from the device list: lines per USB identity, hostile names refused, and
// udev's own parser over the result where this machine has udev.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/UdevRule.h"
#include "platform/testing/TempDir.h"

namespace {

// The ports come in the order PCUI, Diag, Modem; an empty string stands for a port the entry does
// not name.
std::shared_ptr<CLMDeviceInfo> card(std::string id, std::string pcui, std::string diag,
                                    std::string modem) {
    auto r = std::make_shared<CLMDeviceInfo>();
    r->id = std::move(id);
    r->PCUI = std::move(pcui);
    r->Diag = std::move(diag);
    r->Modem = std::move(modem);
    return r;
}

// The rule's lines without its comment header.
std::vector<std::string> ruleLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        // Blank lines are dropped too, so the wording and layout of the header can change without
        // breaking the comparisons.
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    }
    return out;
}

// ATTRS, with the S, also searches the parent devices: a tty has no idVendor of its own, the USB
// device above it does. The uaccess tag lets the user at the seat open the port, and
// ID_MM_DEVICE_IGNORE keeps ModemManager off it.
std::string ttyLine(const char* v, const char* p) {
    return std::string("ACTION!=\"remove\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"") + v +
           "\", ATTRS{idProduct}==\"" + p + "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}
// Matches the USB device itself, hence ATTR without the S. The DEVTYPE test leaves out its
// interfaces, which belong to the usb subsystem as well.
std::string usbLine(const char* v, const char* p) {
    return std::string(
               "ACTION!=\"remove\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
               "ATTR{idVendor}==\"") +
           v + "\", ATTR{idProduct}==\"" + p + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

}  // namespace

TEST(UdevRule, LinesPerUsbIdentity) {
    const struct {
        const char* what;
        std::vector<std::shared_ptr<CLMDeviceInfo>> records;
        std::vector<std::string> lines;
    } rows[] = {
        {"the shipped simulated card: node names, no line",
         {card("1", "ttyVT.AT", "ttyVT.Diag", "ttyVT.Modem")},
         {}},
        {"one card, three ports of one identity",
         {card("1", "usb-12d1_1001-if02", "usb-12d1_1001-if01", "usb-12d1_1001-if00")},
         {ttyLine("12d1", "1001"), usbLine("12d1", "1001")}},
        {"two cards in file order, a repeated identity once, empty names skipped",
         {card("1", "usb-19d2_fffe-if01", "", "usb-19d2_fffe-if00"),
          card("2", "usb-12d1_140c-if03", "", ""), card("3", "", "", "usb-19d2_fffe-if00")},
         {ttyLine("19d2", "fffe"), usbLine("19d2", "fffe"), ttyLine("12d1", "140c"),
          usbLine("12d1", "140c")}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const UdevRule rule = makeUdevRule(r.records);
        EXPECT_TRUE(rule.refused.empty());
        EXPECT_EQ(ruleLines(rule.text), r.lines);
        // Each identity yields one tty line and one usb line. In the last row three cards name
        // 19d2:fffe, 12d1:140c and 19d2:fffe again, which makes four lines and two identities.
        EXPECT_EQ(rule.identities, static_cast<int>(r.lines.size() / 2));
    }
}

TEST(UdevRule, HostileOrMalformedNamesAreRefusedAndNeverWritten) {
    // The first two names would close the quoted value or the line and add a RUN key of their own.
    // Others miss the usb-vvvv_pppp-ifnn form by one detail, such as a single interface digit or
    // five product digits. The last has only plain letters and is refused for its length.
    const std::string names[] = {
        "usb-12d1_1001-if00\", RUN+=\"/bin/sh -c id\"",
        "usb-12d1_1001-if00\nRUN+=\"/bin/sh\"",
        "usb-12D1_1001-if00",  // sysfs writes lowercase: never a port the watcher reports
        "usb-12d1_1001-if0",
        "usb-12d1_10011-if00",
        "usb-12d1-1001-if00",
        "usb-1 d1_1001-if00",
        "usb-$(id)_1001-if00",
        "usb-",
        "ttyVT\"AT",
        "tty VT",
        "tty{x}",
        "ttyUSB0\r",
        std::string(65, 'a'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The bad name stands beside an empty Diag and a valid Modem, so exactly one refusal shows
        // that neither of those is reported.
        const UdevRule rule = makeUdevRule({card("9", name, "", "usb-12d1_1001-if00")});
        // Must be an ASSERT: the checks below index refused[0], which does not exist if nothing
        // was refused.
        ASSERT_EQ(rule.refused.size(), 1u);
        EXPECT_NE(rule.refused[0].find("entry 9 PCUI"), std::string::npos) << rule.refused[0];
        // The message itself holds no raw control character.
        for (char c : rule.refused[0])
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_EQ(rule.text.find(name), std::string::npos);
    }
}

TEST(UdevRule, UdevsOwnParserTakesTheRule) {
    namespace fs = std::filesystem;
    const char* udevadm = nullptr;
    for (const char* p : {"/usr/bin/udevadm", "/bin/udevadm", "/sbin/udevadm"}) {
        if (::access(p, X_OK) == 0)
            udevadm = p;
    }
    if (!udevadm)
        GTEST_SKIP() << "no udevadm here (package udev): this machine does not run udev";
    // The test puts a file into udev's runtime rules folder, which an ordinary user cannot write
    // to.
    if (::geteuid() != 0)
        GTEST_SKIP() << "udevadm test reads the rules folders as root";
    const fs::path folder = "/run/udev/rules.d";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The process id keeps simultaneous runs apart and gives the output search below a name that
    // belongs to this run.
    const fs::path file = folder / ("70-lumora-test-" + std::to_string(::getpid()) + ".rules");
    {
        // The inner block closes the stream, so the whole rule is in the file before udevadm reads
        // it.
        std::ofstream out(file);
        out << makeUdevRule({card("1", "usb-12d1_1001-if02", "", "usb-12d1_1001-if00")}).text;
    }
    // Deletes the rule on every return from here on, including a failed ASSERT; left behind, it
    // would be picked up by the running machine's udev.
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove(p); }
    } remove{file};
    // systemd 252 has no "udevadm verify": "udevadm test" loads every rules file and names the
    // lines it cannot parse.
    const std::string cmd = std::string(udevadm) + " test --action=add /sys/class/tty/tty0 2>&1";
    // popen reads standard output only, so the command redirects standard error into it to catch
    // the parser's messages.
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string output;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p))
        output += buf;
    ::pclose(p);
    std::istringstream lines(output);
    bool loaded = false;
    for (std::string l; std::getline(lines, l);) {
        // Only lines naming this test's file count; complaints about other rules installed on the
        // machine must not fail the test.
        if (l.find(file.filename().string()) == std::string::npos)
            continue;
        loaded = loaded || l.find("Reading rules file") != std::string::npos;
        // The first letter is left off here and in the next check, so that both "Invalid" and
        // "invalid", "Error" and "error" match.
        EXPECT_EQ(l.find("nvalid"), std::string::npos) << l;
        EXPECT_EQ(l.find("rror"), std::string::npos) << l;
    }
    // If udevadm does not report reading the file, the test still passes provided "Invalid" occurs
    // nowhere in the output.
    EXPECT_TRUE(loaded || output.find("Invalid") == std::string::npos) << output;
}

TEST(UdevRule, TheBuildStepWritesTheRuleOrNothing) {
    lumora::test::TempDir dir;
    // Each run replaces the device list in the same folder and aims at the same rule file; the
    // result is zero only when the tool succeeds. Its messages are discarded because two of the
    // runs are meant to fail.
    const auto run = [&](const std::string& xml) {
        dir.write("res/DeviceReg.xml", xml);
        const std::string cmd = std::string(UDEV_RULE_TOOL) + " '" + dir.file("res") + "' '" +
                                dir.file("out/70-lumora-datacard.rules") + "' 2>/dev/null";
        return std::system(cmd.c_str());
    };
    // The failing runs come before the successful one: the check that no rule file exists would
    // mean nothing once a good run had written it.
    EXPECT_NE(run("<x><DeviceReg id='1'><PCUI>usb-12d1_1001-if02\"</PCUI></DeviceReg></x>"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/70-lumora-datacard.rules")));
    EXPECT_NE(run("<x><DeviceReg>"), 0);
    ASSERT_EQ(run("<x><DeviceReg id='1'><PCUI>usb-12d1_1001-if02</PCUI></DeviceReg></x>"), 0);
    const std::string text = lumora::test::TempDir::read(dir.file("out/70-lumora-datacard.rules"));
    EXPECT_EQ(ruleLines(text),
              (std::vector<std::string>{ttyLine("12d1", "1001"), usbLine("12d1", "1001")}));
    // Masking with 0777 removes the file type bits that st_mode also holds, leaving the
    // permissions to compare.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out/70-lumora-datacard.rules").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
