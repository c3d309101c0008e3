// Saved passwords through a real Secret Service (gnome-keyring, started by scripts/with-keyring),
// checked with an independent client (secret-tool).
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/testing/TempDir.h"

namespace cf = lumora::configfile;
using lumora::test::TempDir;

namespace {

const QString kApp = QStringLiteral("LumoraClient-test-%1").arg(::getpid());

struct Tool {
    int exitCode = -1;
    QString out;
};

Tool secretTool(const QStringList& args) {
    QProcess p;
    p.start("secret-tool", args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

// The secret another client finds for a key path; a null text when there is none.
QString lookedUp(const QString& keyPath) {
    const Tool t = secretTool({"lookup", "application", kApp, "keypath", keyPath});
    return t.exitCode == 0 ? t.out : QString();
}

QVariantMap fileConfig(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return cf::decode(f.readAll()).config;
}

}  // namespace

TEST(KeyringConfig, PasswordsLiveInTheSecretService) {
    TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("Perferences.dat"));
    const QString noUrls = QString::fromStdString(tmp.file("none.plist"));
    QStringList logged;
    auto log = [&](const QString& l) { logged << l; };
    {
        LMConfigTable t(lumora::credentials::makeSecretServiceStore(kApp.toStdString()), noUrls,
                        nullptr, log);
        t.loadData(file);
        {
            auto config = t.configDictionary().lock();
            config.setValue(u"NetworkProfile.ADSL.UserName", "adsl-user");
            config.setValue(u"NetworkProfile.ADSL.Password", QString::fromUtf8("宽带-密码"));
            config.setValue(u"PassportProfile.UserName", QVariantList{"a", "b", "c"});
            config.setValue(u"PassportProfile.Password", QVariantList{"pa", "pb", "pc"});
        }
        ASSERT_TRUE(t.save());
    }
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(file), u"NetworkProfile.ADSL.Password"), "");
    EXPECT_EQ(lookedUp("NetworkProfile.ADSL.Password"), QString::fromUtf8("宽带-密码"));
    EXPECT_EQ(lookedUp("PassportProfile.Password.2"), "pc");
    const Tool search = secretTool({"search", "--all", "application", kApp});
    EXPECT_TRUE(search.out.contains("label = NetworkProfile.ADSL.Password"))
        << search.out.toStdString();

    // A restart: a new table and a new connection to the service.
    LMConfigTable t(lumora::credentials::makeSecretServiceStore(kApp.toStdString()), noUrls,
                    nullptr, log);
    ASSERT_TRUE(t.loadData(file));
    EXPECT_EQ(t.configDictionary().value(u"NetworkProfile.ADSL.Password"),
              QString::fromUtf8("宽带-密码"));
    EXPECT_EQ(t.configDictionary().value(u"PassportProfile.Password"),
              (QVariantList{"pa", "pb", "pc"}));

    // The second of three saved accounts goes: no item is left for the third index.
    {
        auto config = t.configDictionary().lock();
        config.list(u"PassportProfile.UserName")->removeAt(1);
        config.list(u"PassportProfile.Password")->removeAt(1);
    }
    ASSERT_TRUE(t.save());
    EXPECT_EQ(lookedUp("PassportProfile.Password.0"), "pa");
    EXPECT_EQ(lookedUp("PassportProfile.Password.1"), "pc");
    EXPECT_TRUE(lookedUp("PassportProfile.Password.2").isNull());
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

TEST(KeyringConfig, PlaintextOfAnOldFileMovesIntoTheSecretService) {
    TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("Perferences.dat"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cf::encode(
            QVariantMap{{"NetworkProfile",
                         QVariantMap{{"Wireless", QVariantMap{{"NetworkKey", "old-wifi-key"}}}}}}));
    }
    LMConfigTable t(lumora::credentials::makeSecretServiceStore(kApp.toStdString()),
                    QString::fromStdString(tmp.file("none.plist")));
    ASSERT_TRUE(t.loadData(file));
    EXPECT_EQ(t.configDictionary().value(u"NetworkProfile.Wireless.NetworkKey"), "old-wifi-key");
    EXPECT_TRUE(lookedUp("NetworkProfile.Wireless.NetworkKey").isNull());
    ASSERT_TRUE(t.save());
    EXPECT_EQ(lookedUp("NetworkProfile.Wireless.NetworkKey"), "old-wifi-key");
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(file), u"NetworkProfile.Wireless.NetworkKey"), "");
}
