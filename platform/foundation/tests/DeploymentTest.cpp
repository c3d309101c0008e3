/*
 * Checks client settings loaded from a property list: a map is written to a temporary file, loaded
 * and looked up by key, with fallbacks for another type, an absent key and a truncated file.
 */
#include "platform/foundation/Deployment.h"

#include <gtest/gtest.h>
#include <QFile>

#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"

namespace {

TEST(Deployment, SettingsComeFromTheFileAndFallBackWhenAbsentOrOfAnotherType) {
    lumora::test::TempDir dir;
    const QString path =
        QString::fromStdString(dir.path()) + QStringLiteral("/ClientSettings.plist");
    QVariantMap settings{{QStringLiteral("OSName"), QStringLiteral("Linux")},
                         {QStringLiteral("QuitHangUpSeconds"), 3}};
    ASSERT_TRUE(lumora::writePropertyListFile(path, settings));
    lumora::reloadClientSettings(path);

    EXPECT_EQ(lumora::clientSettingText(QStringLiteral("OSName")), QStringLiteral("Linux"));
    EXPECT_EQ(lumora::clientSetting(QStringLiteral("QuitHangUpSeconds")).toInt(), 3);
    // The stored value is the integer 3; the text lookup does not turn it into "3" but returns the
    // fallback.
    EXPECT_EQ(lumora::clientSettingText(QStringLiteral("QuitHangUpSeconds"), QStringLiteral("x")),
              QStringLiteral("x"));
    EXPECT_EQ(lumora::clientSetting(QStringLiteral("Missing"), 7).toInt(), 7);

    // A damaged file reads as no settings, never as a crash or a stale copy.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<plist><dict><key>OSName");
    f.close();
    lumora::reloadClientSettings(path);
    EXPECT_TRUE(lumora::clientSettings().isEmpty());
    // The loaded settings outlast this test, so the last reload no longer names the temporary
    // file.
    lumora::reloadClientSettings();
}

}  // namespace
