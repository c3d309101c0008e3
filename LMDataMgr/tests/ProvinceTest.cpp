// The province table over resources of its own, and the staged resources.
#include <gtest/gtest.h>

#include "LMDataMgr/LMProvinceMgr.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Localization.h"
#include "platform/testing/TempDir.h"

using lumora::test::TempDir;

namespace {

const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>bj</key><string>北京</string>
  <key>sh</key><string>上海</string>
  <key>hu</key><string>上海</string>
  <key>zx</key><string>全国中心</string>
  <key>nameless</key><string></string>
</dict></plist>)";

// Bad lines are skipped; a later line replaces an earlier one with the same prefix.
const char* kPrefixes =
    "1330100,bj\n"
    "1330101,sh\n"
    "1330102,qq\n"        // a code without a name
    "1330103\n"           // one field
    "1330104,sh,extra\n"  // three fields
    "\n"
    "1330105,bj\n"
    "1330105,sh\n";

struct LocalizedCentre {
    // "全国中心" translates to a text of its own, so tests see where it came from.
    explicit LocalizedCentre(const TempDir& tmp) {
        lumora::loadLocalizationTable(
            QString::fromStdString(tmp.write("L.plist", R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>全国中心</key><string>National centre</string></dict></plist>)")));
    }
    ~LocalizedCentre() { lumora::loadLocalizationTable(); }
};

}  // namespace

TEST(Province, PrefixFileRules) {
    const auto table = lumora::province::parsePrefixes(kPrefixes);
    EXPECT_EQ(table.size(), 4);
    EXPECT_EQ(table.value("1330105"), "sh");
    EXPECT_FALSE(table.contains("1330103"));
    EXPECT_FALSE(table.contains("1330104"));
    EXPECT_EQ(lumora::province::parseOrder("sh\nbj\n"), (QStringList{"sh", "bj", ""}));
}

TEST(Province, LooksUpNumbersNamesAndCodes) {
    TempDir tmp;
    LocalizedCentre centre(tmp);
    tmp.write("LMProvinceInfo.plist", kInfo);
    tmp.write("province.dat", kPrefixes);
    tmp.write("LMProvinceOrder.dat", "zx\nsh\nnameless\nbj\nqq\n");
    LMProvinceMgr mgr(QString::fromStdString(tmp.path()));

    struct Row {
        const char* number;
        const char* name;
    };
    const Row numbers[] = {
        {"138", "National centre"},  // 6 characters or fewer
        {"133010", "National centre"},
        {"1330100", "北京"},                 // exactly 7: taken whole
        {"13301001234", "北京"},             // 11 digits: the first 7
        {"13301051234", "上海"},             // the later line won
        {"13399991234", "National centre"},  // unknown prefix
        {"13301021234", ""},                 // a code the info table lacks
        {"", "National centre"},
    };
    for (const auto& r : numbers)
        EXPECT_EQ(mgr.provinceNameForNumber(QString::fromUtf8(r.number)), QString::fromUtf8(r.name))
            << r.number;

    EXPECT_EQ(mgr.provinceCodeForName("北京"), "bj");
    EXPECT_EQ(mgr.provinceCodeForName("上海"), "hu");  // the first in code order
    EXPECT_EQ(mgr.provinceCodeForName("火星"), "zx");
    EXPECT_EQ(mgr.provinceNameForCode("sh"), "上海");
    EXPECT_EQ(mgr.provinceNameForCode("nameless"), "National centre");
    EXPECT_EQ(mgr.provinceNameForCode("zz"), "National centre");

    const QStringList provinces{"全国中心", "上海", "北京"};  // order file; nameless codes skipped
    const QStringList first = mgr.getProvinces();
    EXPECT_EQ(first, provinces);
    // The list is built once and kept: changed resources and a second call give the very
    // same list.
    tmp.write("LMProvinceOrder.dat", "bj\n");
    tmp.write("LMProvinceInfo.plist",
              R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)");
    const QStringList second = mgr.getProvinces();
    EXPECT_EQ(second, provinces);
    EXPECT_TRUE(second.isSharedWith(first));
}

TEST(Province, MissingResourcesGiveTheNationalCentre) {
    TempDir tmp;
    LocalizedCentre centre(tmp);
    LMProvinceMgr none(QString::fromStdString(tmp.file("nothing-here")));
    EXPECT_EQ(none.provinceNameForNumber("13301001234"), "National centre");
    EXPECT_EQ(none.provinceCodeForName("北京"), "zx");
    EXPECT_EQ(none.provinceNameForCode("bj"), "National centre");
    EXPECT_TRUE(none.getProvinces().isEmpty());

    // Without an order file the codes come in dictionary order.
    tmp.write("info/LMProvinceInfo.plist", kInfo);
    LMProvinceMgr unordered(QString::fromStdString(tmp.file("info")));
    EXPECT_EQ(unordered.getProvinces(), (QStringList{"北京", "上海", "上海", "全国中心"}));
}

TEST(Province, StagedResourcesAgree) {
    LMProvinceMgr mgr(QString::fromStdString(lumora::resourcesDir()));
    const QStringList provinces = mgr.getProvinces();
    ASSERT_EQ(provinces.size(), 32);
    EXPECT_EQ(provinces.first(), "全国中心");
    for (const QString& name : provinces) {
        const QString code = mgr.provinceCodeForName(name);
        EXPECT_EQ(mgr.provinceNameForCode(code), name) << code.toStdString();
    }
    EXPECT_EQ(mgr.provinceNameForNumber("13301001234"), "北京");
    EXPECT_EQ(mgr.provinceNameForNumber("123"), lumora::localized("全国中心"));
}
