#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/core/LogTime.h"

TEST(LogTime, BlankPaddedTwentyCharacters) {
    struct Row {
        int y, mo, d, h, mi, s;
        const char* text;
    };
    const Row rows[] = {
        {2013, 4, 9, 9, 5, 3, "2013- 4- 9  9: 5: 3 "},
        {2026, 12, 17, 23, 59, 58, "2026-12-17 23:59:58 "},
        {2000, 1, 1, 0, 0, 0, "2000- 1- 1  0: 0: 0 "},
        {999, 10, 10, 10, 10, 10, " 999-10-10 10:10:10 "},
    };
    for (const auto& r : rows) {
        std::tm t{};
        t.tm_year = r.y - 1900;
        t.tm_mon = r.mo - 1;
        t.tm_mday = r.d;
        t.tm_hour = r.h;
        t.tm_min = r.mi;
        t.tm_sec = r.s;
        EXPECT_EQ(lumora::logTimeText(t), r.text);
        EXPECT_EQ(lumora::logTimeText(t).size(), 20u);
    }
}

TEST(LogTime, NowFollowsTheInstalledClockInLocalTime) {
    lumora::FakeClock fake;  // 2013-04-09 09:05:03 UTC
    lumora::ScopedClock use(fake);
    setenv("TZ", "CST-8", 1);  // POSIX form: no tzdata needed
    tzset();
    EXPECT_EQ(lumora::logTimeTextNow(), "2013- 4- 9 17: 5: 3 ");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(lumora::logTimeTextNow(), "2013- 4- 9  9: 5: 3 ");
}

TEST(AppPaths, FollowTheAppFolder) {
    setenv("LUMORA_APP_DIR", "/opt/x/LumoraClient", 1);
    EXPECT_EQ(lumora::frameworksDir(), "/opt/x/LumoraClient/Frameworks");
    EXPECT_EQ(lumora::resourcePath("DeviceReg.xml"), "/opt/x/LumoraClient/Resources/DeviceReg.xml");
    EXPECT_EQ(lumora::pluginsDir(), "/opt/x/LumoraClient/PlugIns");
}
