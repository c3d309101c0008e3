// Passwords typed into the preferences reach only the Secret Service (gnome-keyring, started
// by scripts/with-keyring): the saved file, read by an independent CBOR reader, holds empty
// texts; secret-tool finds each password; a password no longer kept leaves the store.
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "LumoraClient/Preferences/tests/PrefsFixture.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/testing/TempDir.h"

using namespace prefstest;

namespace {

// The process id keeps this run's keyring entries apart from those of other runs in the same
// session. The store built in the fixture and the secret-tool lookups must use the same string, or
// nothing would be found.
const QString kApp = QStringLiteral("LumoraClient-prefs-test-%1").arg(::getpid());

// Asks the keyring from a separate process, so the answer doesn't depend on the table's own view
// of its passwords. A non-zero exit gives a null string, which is how the test recognises an entry
// that is gone.
QString lookedUp(const QString& keyPath) {
    QProcess p;
    p.start("secret-tool", {"lookup", "application", kApp, "keypath", keyPath});
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

// Every saved-password position of the file, as python3's cbor2 reads the unscrambled bytes:
// "<path>=<value>" lines.
QStringList passwordsInFile(const QString& path) {
    // XORs each byte with the key, decodes the result and walks the "config" tree. A text under
    // Password or NetworkKey prints as one line, such as "NetworkProfile.WiFi.Password="; a
    // Password list prints one line per element, with its index, such as
    // "NetworkProfile.VPDN.Password.0=".
    const char* script = R"PY(
import sys, cbor2
key = int(sys.argv[2])
doc = cbor2.loads(bytes(b ^ key for b in open(sys.argv[1], 'rb').read()))
def walk(v, path):
    if isinstance(v, dict):
        for k, x in v.items():
            p = path + [str(k)]
            if k in ('Password', 'NetworkKey') and isinstance(x, str):
                print('.'.join(p) + '=' + x)
            elif k == 'Password' and isinstance(x, list):
                for i, e in enumerate(x):
                    print('.'.join(p) + '.' + str(i) + '=' + str(e))
            else:
                walk(x, p)
    elif isinstance(v, list):
        for i, x in enumerate(v):
            walk(x, path + [str(i)])
walk(doc['config'], [])
)PY";
    QProcess py;
    // With -c, sys.argv[1] is the path and sys.argv[2] the key, sent in decimal because the script
    // parses it with int().
    py.start("/usr/bin/python3",
             {"-c", script, path, QString::number(lumora::configfile::kScramble)});
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // An empty password still gives a non-empty "path=" line, so skipping empty parts drops only
    // the piece after the last newline.
    return QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Puts a real LMConfigTable with a Secret Service store behind the window in place of the plain
// map; the other services stay the doubles of PrefsFixture.
class SecretsTest : public PrefsFixture {
  public:
    SecretsTest() {
        file = QString::fromStdString(tmp.file("Perferences.dat"));
        // The table logs into the same logLines as the window, so the search for leaked passwords
        // at the end covers both.
        table = std::make_unique<LMConfigTable>(
            lumora::credentials::makeSecretServiceStore(kApp.toStdString()),
            QString::fromStdString(tmp.file("no-urls.plist")), nullptr,
            [this](const QString& l) { logLines.append(l); });
        table->loadData(file);
        table->configDictionary().setValue(u"NetworkProfile.ADSL", QVariantMap{});
    }
    // Config and save must be replaced together: with only one of them changed, the window would
    // edit one dictionary and save another. On a second call the new window is built before the
    // old one is destroyed.
    void openOnTable(const QString& page) {
        auto s = services();
        s.config = [this]() -> lumora::SharedMap& { return table->configDictionary(); };
        s.save = [this] { return table->save(); };
        window = std::make_unique<LMPerformance>(s);
        window->showSelfWindow(page);
    }

    // Declared before the table so that the directory outlives it.
    lumora::test::TempDir tmp;
    QString file;
    std::unique_ptr<LMConfigTable> table;
};

TEST_F(SecretsTest, TypedPasswordsGoOnlyToTheSecretService) {
    // Set before the window opens, since the wireless page takes its list from here.
    wlan = QStringList{"campus"};
    openOnTable("_INFO_INIT_DSL_");
    type(find<QLineEdit>("dslSettingView", "accountTF"), "adsl-user");
    type(find<QLineEdit>("dslSettingView", "passwordSTF"), "dsl-pw-1");

    window->showVPDNSetting();
    type(find<QComboBox>("vpdnSettingView", "accountCb")->lineEdit(), "vpdn-user");
    type(find<QLineEdit>("vpdnSettingView", "passwordSTF"), "vpdn-pw-2");

    window->showPassportSetting();
    type(find<QComboBox>("passportSettingView", "accountListCB")->lineEdit(), "me@mail");
    type(find<QLineEdit>("passportSettingView", "passwordSTF"), "acct-pw-3");

    window->showWiFiAccountSetting();
    type(find<QLineEdit>("wifiAccountView", "accountTF"), "18901234567");
    type(find<QLineEdit>("wifiAccountView", "passwordSTF"), "wifi-pw-4");

    window->showWirelessSetting();
    auto* list = find<QListWidget>("wirelessSettingView", "networkListTV");
    // The list fills asynchronously; a row can be selected only once the single network is there.
    ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return list->count() == 1; }));
    list->setCurrentRow(0);
    type(find<QLineEdit>("wirelessSettingView", "wirelessPasswordSTF"), "wlan-key-5");
    type(find<QLineEdit>("wirelessSettingView", "accountTF"), "stu");
    type(find<QLineEdit>("wirelessSettingView", "passwordSTF"), "wlan-pw-6");
    // The test never calls save() before reading the file, so it relies on the window having saved
    // by the time close() returns.
    window->close();

    const QStringList inFile = passwordsInFile(file);
    // Six passwords were typed, so at least six positions must exist; without this check an empty
    // result would pass the loop below.
    EXPECT_GE(inFile.size(), 6) << inFile.join('\n').toStdString();
    for (const QString& line : inFile)
        EXPECT_TRUE(line.endsWith('=')) << line.toStdString();
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Applying the same XOR again restores the plain bytes. Searching them whole also catches a
    // password stored under a key the script doesn't look for.
    const QByteArray plain = lumora::configfile::scramble(raw.readAll());
    const QStringList secrets{"dsl-pw-1",  "vpdn-pw-2",  "acct-pw-3",
                              "wifi-pw-4", "wlan-key-5", "wlan-pw-6"};
    for (const QString& s : secrets)
        EXPECT_FALSE(plain.contains(s.toUtf8())) << s.toStdString();

    EXPECT_EQ(lookedUp("NetworkProfile.ADSL.Password"), "dsl-pw-1");
    // Where passwords are kept per account, the key path names the account in brackets, while the
    // file has a list index in that place.
    EXPECT_EQ(lookedUp("NetworkProfile.VPDN.Password[vpdn-user]"), "vpdn-pw-2");
    EXPECT_EQ(lookedUp("PassportProfile.Password[me@mail]"), "acct-pw-3");
    EXPECT_EQ(lookedUp("NetworkProfile.WiFi.Password"), "wifi-pw-4");
    EXPECT_EQ(lookedUp("NetworkProfile.Wireless.NetworkKey"), "wlan-key-5");
    EXPECT_EQ(lookedUp("NetworkProfile.Wireless.Password"), "wlan-pw-6");

    // The PPPoE password no longer kept leaves the store at the save.
    openOnTable("_INFO_INIT_DSL_");
    auto* keep = find<QCheckBox>("dslSettingView", "keepInfoCB");
    // The box must start checked, because the click below only toggles it.
    EXPECT_TRUE(keep->isChecked());
    keep->click();
    window->close();
    EXPECT_TRUE(lookedUp("NetworkProfile.ADSL.Password").isNull());
    // Another entry must survive, which shows that the save removed one password and not the whole
    // store.
    EXPECT_EQ(lookedUp("NetworkProfile.WiFi.Password"), "wifi-pw-4");

    for (const QString& line : logLines)
        for (const QString& s : secrets)
            EXPECT_FALSE(line.contains(s)) << line.toStdString();

    // The keyring is shared by the session: leave nothing of this test behind.
    table->configDictionary().replace({});
    // The emptied dictionary keeps no password, so this save is what clears the five entries that
    // remain after the PPPoE one.
    table->save();
}

}  // namespace
