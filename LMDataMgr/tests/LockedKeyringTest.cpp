// Saved passwords while the keyring is locked and nothing can unlock it (a real gnome-keyring
// under scripts/with-keyring, locked by the test, no display for its prompt): as at a log-in
// that did not unlock the keyring. The table says so once and overwrites nothing it could not
// read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "LMDataMgr/LMConfigTable.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/testing/Keyring.h"
#include "platform/testing/TempDir.h"

TEST(LockedKeyring, SavedPasswordsStayAndTheUserIsToldOnce) {
    lumora::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("Perferences.dat"));
    const QString noUrls = QString::fromStdString(tmp.file("none.plist"));
    const auto store = lumora::credentials::makeSecretServiceStore("LumoraClient-locked-test-" +
                                                                   std::to_string(::getpid()));
    {
        LMConfigTable t(store, noUrls);
        t.loadData(file);
        t.configDictionary().setValue(
            u"NetworkProfile.ADSL",
            QVariantMap{
                {"UserName", "adsl-user"}, {"Password", "adsl-secret"}, {"KeepPassword", 1}});
        ASSERT_TRUE(t.save());
    }
    std::string why;
    ASSERT_TRUE(lumora::test::lockDefaultKeyring(why)) << why;

    // The next session.
    QStringList logged;
    LMConfigTable t(store, noUrls, nullptr, [&](const QString& l) { logged << l; });
    int told = 0;
    t.setPasswordsNotKeptHandler([&] { ++told; });
    ASSERT_TRUE(t.loadData(file));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(t.configDictionary().value(u"NetworkProfile.ADSL.Password"), "");
    // The user edits the account (the field shows no password) and another one is typed in.
    t.configDictionary().setValue(u"NetworkProfile.ADSL.UserName", "adsl-user-2");
    t.configDictionary().setValue(u"NetworkProfile.VPDN.Password", QVariantList{"typed"});
    t.configDictionary().setValue(u"NetworkProfile.VPDN.Account", QVariantList{"vpdn-user"});
    EXPECT_TRUE(t.save());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(t.configDictionary().value(u"NetworkProfile.ADSL.UserName"), "adsl-user-2");
    std::vector<std::string> names;
    ASSERT_TRUE(store->list(names).ok());
    EXPECT_NE(std::find(names.begin(), names.end(), "NetworkProfile.ADSL.Password"), names.end());
    ASSERT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged[0].contains("locked")) << logged[0].toStdString();
    EXPECT_FALSE(logged[0].contains("adsl-secret") || logged[0].contains("typed"))
        << logged[0].toStdString();
}
