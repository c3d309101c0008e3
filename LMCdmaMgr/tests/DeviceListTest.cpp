// The device list "DeviceReg.xml" and the matching of port names to its records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LMCdmaMgr/DeviceList.h"
#include "platform/core/AppPaths.h"
#include "platform/testing/TempDir.h"

namespace {

// Joins the seven compared fields with bars, so a missing element shows up as an empty slot: a
// record with only id 8 and modem m2 gives "8||||m2||". The Support element has no slot here, so
// the rows say nothing about it.
std::string fields(const CLMDeviceInfo& r) {
    return r.id + "|" + r.DeviceModel + "|" + r.PCUI + "|" + r.Diag + "|" + r.Modem + "|" +
           r.DllName + "|" + r.XmlFile;
}

}  // namespace

TEST(DeviceList, Parse) {
    const struct {
        const char* what;
        const char* xml;
        // The rows tell three outcomes apart: 0 for well-formed XML, even with no entries in it,
        // -1 for text that does not parse, and -2 for a document without a root element.
        int code;
        std::vector<std::string> records;
    } rows[] = {
        {"two cards, other children skipped",
         R"(<?xml version="1.0"?><List Support="1"><DeviceReg id="7"><DeviceModel>M1</DeviceModel>
            <PCUI>p1</PCUI><Diag>d1</Diag><Modem>m1</Modem><DllName>e.so</DllName>
            <XmlFile>e.xml</XmlFile><Support>1</Support></DeviceReg><Other/>
            <DeviceReg id="8"><Modem>m2</Modem></DeviceReg></List>)",
         0,
         {"7|M1|p1|d1|m1|e.so|e.xml", "8||||m2||"}},
        {"any root name, no declaration",
         "<x><DeviceReg><PCUI>p</PCUI></DeviceReg></x>",
         0,
         {"||p||||"}},
        {"blanks around texts and the id",
         "<x><DeviceReg id=' 3 '><Modem>\n  m \n</Modem></DeviceReg></x>",
         0,
         {"3||||m||"}},
        {"the first element of a name counts",
         "<x><DeviceReg><Modem>a</Modem><Modem>b</Modem></DeviceReg></x>",
         0,
         {"||||a||"}},
        {"entities",
         "<x><DeviceReg><DllName>a&amp;b.so</DllName></DeviceReg></x>",
         0,
         {"|||||a&b.so|"}},
        {"nested DeviceReg is not an entry",
         "<x><g><DeviceReg><Modem>m</Modem></DeviceReg></g></x>",
         0,
         {}},
        {"no entries", "<x/>", 0, {}},
        {"no element", "<?xml version=\"1.0\"?><!-- nothing -->", -2, {}},
        {"malformed", "<x><DeviceReg></x>", -1, {}},
        {"truncated", "<x><DeviceReg><Modem>m", -1, {}},
        {"not XML", "\xff\xfe\x00<", -1, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const DeviceList list = parseDeviceList(r.xml);
        EXPECT_EQ(list.code, r.code) << list.error;
        std::vector<std::string> got;
        for (const auto& rec : list.records)
            got.push_back(fields(*rec));
        // Comparing whole vectors checks the number and order of the records too, and that the
        // rows with a negative code leave the list empty.
        EXPECT_EQ(got, r.records);
    }
}

// Input this deep has to come back as an error code; a parser that recursed once per level could
// run out of stack instead.
TEST(DeviceList, DeeplyNestedIsRefused) {
    std::string xml;
    for (int i = 0; i < 5000; ++i)
        xml += "<a>";
    EXPECT_EQ(parseDeviceList(xml).code, -1);
}

TEST(DeviceList, LoadFromFolder) {
    lumora::test::TempDir dir;
    // An empty folder name gives the same code as a folder without the file, so a caller cannot
    // tell these from malformed XML by the code alone.
    EXPECT_EQ(loadDeviceList("").code, -1);
    EXPECT_EQ(loadDeviceList(dir.path()).code, -1);  // no file
    dir.write("DeviceReg.xml", "<r><DeviceReg><Modem>m</Modem></DeviceReg></r>");
    const auto list = loadDeviceList(dir.path());
    EXPECT_EQ(list.code, 0);
    // Asserted, not expected, because the next line indexes the first record.
    ASSERT_EQ(list.records.size(), 1u);
    EXPECT_EQ(list.records[0]->Modem, "m");
}

TEST(DeviceList, ShippedListNamesTheSimulatedCard) {
    const auto list = loadDeviceList(lumora::resourcesDir());
    ASSERT_EQ(list.code, 0) << list.error;
    ASSERT_FALSE(list.records.empty());
    // Reads the first record, so putting another card ahead of this one in the shipped list breaks
    // the test.
    const auto& sim = *list.records[0];
    EXPECT_EQ(sim.DeviceModel, "VT-C810");
    EXPECT_EQ(sim.PCUI, "ttyVT.AT");
    EXPECT_EQ(sim.Modem, "ttyVT.Modem");
    EXPECT_EQ(sim.Diag, "ttyVT.Diag");
    EXPECT_EQ(sim.DllName, "VeltranaAT.so");
}

TEST(DeviceInfo, MatchingOrderAndPortSlots) {
    CLMDeviceInfo r;
    r.Modem = "same";
    r.Diag = "same";
    r.PCUI = "pcui";
    EXPECT_EQ(r.matchName("same"), CLMDeviceInfo::kModemPort);  // Modem is compared first
    EXPECT_EQ(r.matchName("pcui"), CLMDeviceInfo::kPcuiPort);
    EXPECT_EQ(r.matchName(""), 0u);
    EXPECT_EQ(r.matchName("other"), 0u);

    // Diag stays empty in this record, which makes two ports the complete set.
    CLMDeviceInfo noDiag;
    noDiag.PCUI = "p";
    noDiag.Modem = "m";
    EXPECT_EQ(noDiag.matchName(""), 0u);  // an empty name is not configured
    EXPECT_EQ(noDiag.configuredPorts(), CLMDeviceInfo::kModemPort | CLMDeviceInfo::kPcuiPort);
    // The last argument is the id by which releasePort later finds the slot; the path plays no
    // part in that.
    EXPECT_TRUE(noDiag.attachPort(CLMDeviceInfo::kPcuiPort, "/dev/p", 11));
    // One of the two configured ports is not enough to leave kAbsent.
    EXPECT_EQ(noDiag.state(), CLMDeviceInfo::kAbsent);
    EXPECT_EQ(noDiag.pcuiPath(), "/dev/p");
    EXPECT_FALSE(noDiag.attachPort(CLMDeviceInfo::kPcuiPort, "/dev/p2", 12));  // slot taken
    EXPECT_EQ(noDiag.pcuiPath(), "/dev/p");
    EXPECT_TRUE(noDiag.attachPort(CLMDeviceInfo::kModemPort, "/dev/m", 13));
    EXPECT_EQ(noDiag.state(), CLMDeviceInfo::kPortsComplete);  // Diag not configured
    EXPECT_EQ(noDiag.foundPorts(), CLMDeviceInfo::kModemPort | CLMDeviceInfo::kPcuiPort);

    // The result is the bit of the slot that was freed, or 0 when no slot holds that id.
    EXPECT_EQ(noDiag.releasePort(99), 0u);
    EXPECT_EQ(noDiag.releasePort(11), CLMDeviceInfo::kPcuiPort);
    EXPECT_EQ(noDiag.releasePort(11), 0u);  // released once
    EXPECT_EQ(noDiag.pcuiPath(), "");
    EXPECT_EQ(noDiag.foundPorts(), CLMDeviceInfo::kModemPort);
    // Losing one port of a complete set takes the state back to kAbsent, although the modem port
    // is still attached.
    EXPECT_EQ(noDiag.state(), CLMDeviceInfo::kAbsent);

    // A card being opened stays so while its ports come and go.
    noDiag.setState(CLMDeviceInfo::kOpening);
    // The modem port is still held under id 13, so this attach completes the set again; outside
    // kOpening that would give kPortsComplete, and the release below would give kAbsent.
    EXPECT_TRUE(noDiag.attachPort(CLMDeviceInfo::kPcuiPort, "/dev/p", 14));
    EXPECT_EQ(noDiag.state(), CLMDeviceInfo::kOpening);
    noDiag.releasePort(14);
    EXPECT_EQ(noDiag.state(), CLMDeviceInfo::kOpening);
}
