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

// The process id keeps the items of this run apart from those of other runs in the same keyring.
// secret-tool finds them by this application attribute.
const QString kApp = QStringLiteral("LumoraClient-test-%1").arg(::getpid());

struct Tool {
    int exitCode = -1;
    QString out;
};

// Runs secret-tool to its end, waiting up to 60 seconds. The arguments go as a list without a
// shell, so the brackets in a key path need no quoting.
Tool secretTool(const QStringList& args) {
    QProcess p;
    p.start("secret-tool", args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

// The secret another client finds for a key path; a null text when there is none.
QString lookedUp(const QString& keyPath) {
    const Tool t = secretTool({"lookup", "application", kApp, "keypath", keyPath});
    // The exit code decides, not the output: a missing item gives a null text, which differs from
    // a secret that is found but empty.
    return t.exitCode == 0 ? t.out : QString();
}

// The Secret Service as a client sees it while the keyring has not started yet: every call is
// refused until reach().
class NotYetStarted final : public lumora::credentials::CredentialStore {
  public:
    explicit NotYetStarted(std::shared_ptr<CredentialStore> real) : real_(std::move(real)) {}
    void reach() { reachable_ = true; }
    using Outcome = lumora::credentials::Outcome;
    // Each call looks at the flag afresh, so reach() also takes effect for a table that already
    // holds this store.
    Outcome store(const std::string& n, const std::string& s) override {
        return reachable_ ? real_->store(n, s) : refused();
    }
    Outcome lookup(const std::string& n, std::string& s) override {
        return reachable_ ? real_->lookup(n, s) : refused();
    }
    Outcome remove(const std::string& n) override {
        return reachable_ ? real_->remove(n) : refused();
    }
    Outcome list(std::vector<std::string>& names) override {
        return reachable_ ? real_->list(names) : refused();
    }

  private:
    static Outcome refused() {
        // The status says that the service gave no answer, not that the item is missing. A caller
        // needs that difference to know whether a password is really gone.
        return {lumora::credentials::Status::Unavailable, "the keyring has not started"};
    }
    std::shared_ptr<CredentialStore> real_;
    bool reachable_ = false;
};

// Decodes the file without a credential store, so it shows what is on disk, before any password is
// filled in.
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
        // The file does not exist yet, so the result is not checked; the call still tells the
        // table where save() has to write.
        t.loadData(file);
        {
            // Account and password lists belong together by position, so they are set under one
            // lock. The block ends before save().
            auto config = t.configDictionary().lock();
            config.setValue(u"NetworkProfile.ADSL.UserName", "adsl-user");
            config.setValue(u"NetworkProfile.ADSL.Password", QString::fromUtf8("宽带-密码"));
            config.setValue(u"PassportProfile.Account", QVariantList{"a", "b", "c"});
            config.setValue(u"PassportProfile.Password", QVariantList{"pa", "pb", "pc"});
        }
        ASSERT_TRUE(t.save());
    }
    // The file keeps the key with an empty text while the secret itself is in the service. A
    // password from a list gets its account in the item's name: the third one, "pc", is found
    // under [c].
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(file), u"NetworkProfile.ADSL.Password"), "");
    EXPECT_EQ(lookedUp("NetworkProfile.ADSL.Password"), QString::fromUtf8("宽带-密码"));
    EXPECT_EQ(lookedUp("PassportProfile.Password[c]"), "pc");
    const Tool search = secretTool({"search", "--all", "application", kApp});
    EXPECT_TRUE(search.out.contains("label = NetworkProfile.ADSL.Password"))
        << search.out.toStdString();

    // A restart: a new table and a new connection to the service.
    LMConfigTable t(lumora::credentials::makeSecretServiceStore(kApp.toStdString()), noUrls,
                    nullptr, log);
    // The list has to come back in its old order, each password at the index of its account,
    // although the items are stored one by one.
    ASSERT_TRUE(t.loadData(file));
    EXPECT_EQ(t.configDictionary().value(u"NetworkProfile.ADSL.Password"),
              QString::fromUtf8("宽带-密码"));
    EXPECT_EQ(t.configDictionary().value(u"PassportProfile.Password"),
              (QVariantList{"pa", "pb", "pc"}));

    // The second of three saved accounts goes: its item goes, the others stay with theirs.
    {
        auto config = t.configDictionary().lock();
        // The same index goes from both lists, leaving a and c with pa and pc. As items are named
        // by account and not by index, c keeps its item although it moves from place 2 to 1.
        config.list(u"PassportProfile.Account")->removeAt(1);
        config.list(u"PassportProfile.Password")->removeAt(1);
    }
    ASSERT_TRUE(t.save());
    EXPECT_EQ(lookedUp("PassportProfile.Password[a]"), "pa");
    EXPECT_EQ(lookedUp("PassportProfile.Password[c]"), "pc");
    // The save has to delete the item of an account that is no longer listed, or its password
    // would stay behind in the keyring.
    EXPECT_TRUE(lookedUp("PassportProfile.Password[b]").isNull());
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

TEST(KeyringConfig, PlaintextOfAnOldFileMovesIntoTheSecretService) {
    TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("Perferences.dat"));
    {
        // Writes a file that still holds the password itself. The block closes it, so the bytes
        // are on disk before the table loads them.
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
    // Loading hands out the old password but does not move it. The save does both halves: it
    // stores the item and blanks the text in the file.
    EXPECT_TRUE(lookedUp("NetworkProfile.Wireless.NetworkKey").isNull());
    ASSERT_TRUE(t.save());
    EXPECT_EQ(lookedUp("NetworkProfile.Wireless.NetworkKey"), "old-wifi-key");
    EXPECT_EQ(lumora::valueForKeyPath(fileConfig(file), u"NetworkProfile.Wireless.NetworkKey"), "");
}

// Loaded before the keyring was reachable, saved after: the saved passwords stay in the Secret
// Service and come back at the next start.
TEST(KeyringConfig, ASaveAfterAnUnreachableLoadKeepsThePasswords) {
    TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("Perferences.dat"));
    const QString noUrls = QString::fromStdString(tmp.file("none.plist"));
    // An application name of its own, so that the items of the other tests in this process do not
    // mix with these.
    const QString app = kApp + "-late";
    auto service = [&] { return lumora::credentials::makeSecretServiceStore(app.toStdString()); };
    {
        LMConfigTable t(service(), noUrls);
        t.loadData(file);
        t.configDictionary().setValue(u"NetworkProfile.ADSL.Password", "adsl-secret");
        t.configDictionary().setValue(u"PassportProfile.Account", QVariantList{"a", "b"});
        t.configDictionary().setValue(u"PassportProfile.Password", QVariantList{"pa", "pb"});
        ASSERT_TRUE(t.save());
    }
    auto late = std::make_shared<NotYetStarted>(service());
    {
        LMConfigTable t(late, noUrls);
        ASSERT_TRUE(t.loadData(file));
        // The lookup was refused, so the table has just the empty text from the file.
        EXPECT_EQ(t.configDictionary().value(u"NetworkProfile.ADSL.Password"), "");
        // The service becomes reachable between load and save, so this save could write or delete
        // items. It must not take the blanks left by the failed load for passwords that the user
        // cleared.
        late->reach();
        // An unrelated change; the password entries themselves are not touched after the load.
        t.configDictionary().setValue(u"Prefermence.AutoRun", 1);
        ASSERT_TRUE(t.save());
    }
    // lookedUp() searches under kApp, so this test needs a lookup with its own application name.
    const auto lookUp = [&](const QString& keyPath) {
        const Tool r = secretTool({"lookup", "application", app, "keypath", keyPath});
        return r.exitCode == 0 ? r.out : QString();
    };
    EXPECT_EQ(lookUp("NetworkProfile.ADSL.Password"), "adsl-secret");
    EXPECT_EQ(lookUp("PassportProfile.Password[b]"), "pb");

    // A fresh table and connection confirm that the passwords still match the saved accounts, not
    // just that the items exist.
    LMConfigTable restarted(service(), noUrls);
    ASSERT_TRUE(restarted.loadData(file));
    EXPECT_EQ(restarted.configDictionary().value(u"NetworkProfile.ADSL.Password"), "adsl-secret");
    EXPECT_EQ(restarted.configDictionary().value(u"PassportProfile.Password"),
              (QVariantList{"pa", "pb"}));
}
