// The account login end to end: the staged login module signs the request, the login window
// posts it over https to the simulated operator (which decrypts the Author with OpenSSL), the
// saved account's password goes to a real Secret Service (scripts/with-keyring), and the
// sign-on page reaches the operator's sign-on endpoint. Every failure ends with the window's
// controls back and one alert; nothing secret reaches the log or the console.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "LMDataMgr/config/KeyPath.h"
#include "LumoraClient/PassportAPI.h"
#include "LumoraClient/PassportLogin.h"
#include "LumoraClient/tests/ClientWorld.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Http.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/testing/UiTest.h"
#include "sim/operator/Operator.h"
#include "sim/operator/RunFiles.h"

using namespace std::chrono_literals;
using clienttest::q;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace {

// The process id keeps this run's keyring items apart from those of another run going on at the
// same time; lookedUp searches under the same name.
const QString kApp = QStringLiteral("LumoraClient-login-test-%1").arg(::getpid());
const QString kUser = QStringLiteral("18900001111@lumora.example");
const QString kPassword = QStringLiteral("Pass-1234");

// The first account serves every test. The second is for the saved-accounts test, which needs two
// users the operator accepts.
const char* kScenario = R"({
  "mailDomain": "lumora.example",
  "accounts": [{"user": "18900001111@lumora.example", "password": "Pass-1234", "userId": "U10001"},
               {"user": "18900002222@lumora.example", "password": "Other-99", "userId": "U10002"}]
})";

// Asks the keyring through a separate program, so the check does not depend on the client's own
// store code. A lookup that exits with an error gives an empty string, which is how the tests see
// that an item is gone.
QString lookedUp(const QString& keyPath) {
    QProcess p;
    p.start("secret-tool", {"lookup", "application", kApp, "keypath", keyPath});
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

// Builds the line the prompter records for an alert on the login window: its kind and window, then
// title and text. For the text "x" it ends in "提示 / x".
QString notice(const QString& text) {
    return QStringLiteral("sheet on LMPassportLoginView: 提示 / %1").arg(text);
}

// Gives each test its own operator, run folder, client world and keyring store, and collects the
// login and logout notifications. Tests build PassportAPI and PassportLogin themselves from
// services(), after choosing the operator's plan and the saved profile.
class PassportFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        runFolder = world.dir.file("run");
        // mkdir fails if the folder already exists, so a test cannot start on files left from
        // another run.
        ASSERT_EQ(::mkdir(runFolder.c_str(), 0700), 0);
        auto parsed = lumora::sim::parseScenario(QByteArray(kScenario));
        ASSERT_TRUE(parsed.scenario) << parsed.error;
        lumora::sim::OperatorOptions options;
        options.runFolder = runFolder;
        peer = std::make_unique<lumora::sim::SimOperator>(*parsed.scenario, options);
        QString error;
        // The files have to be written before world.open below, which is given the URL table from
        // this folder.
        ASSERT_TRUE(
            lumora::sim::writeRunFiles(*peer, q(lumora::resourcesDir()), q(runFolder), &error))
            << error.toStdString();
        // Replaces the world's credential store before it opens, so saved passwords go to the real
        // Secret Service under kApp.
        world.credentials = lumora::credentials::makeSecretServiceStore(kApp.toStdString());
        world.open(q(runFolder + "/LMWebUrlConfig.plist"));
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("PassportLogin"), {}, [this](const lumora::Notification& n) {
                logins << n.userInfo;
                // Once a single notification arrives off the main thread this stays false, so one
                // check at the end of a test covers them all.
                loginsOnMain = loginsOnMain && lumora::isMainThread();
            });
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("PassportLogout"), {},
            [this](const lumora::Notification&) { ++logouts; });
    }
    // Runs even when an ASSERT in SetUp failed, so peer may still be null. The observers go first
    // because their callbacks capture this fixture.
    void TearDown() override {
        lumora::NotificationCenter::defaultCenter().removeObserver(this);
        if (peer) {
            peer->releaseStalls();
            peer->stop();
        }
    }

    // Starts from the world's services and points them at this operator: its CA file, so https to
    // it can be verified, and its sign-on address.
    lumora::client::ClientServices services() {
        auto s = world.services();
        s.caFile = q(peer->caFile());
        s.signOnUrl = q(peer->signOnUrl());
        return s;
    }
    // Sets the answers of the login endpoint only. An ASSERT here leaves just this helper, so the
    // calling test goes on after marking itself failed.
    void setPlan(const char* json) {
        std::string error;
        const auto plan = lumora::sim::parsePlan(lumora::sim::Endpoint::Login,
                                                 QJsonDocument::fromJson(json).object(), &error);
        ASSERT_TRUE(plan) << error;
        peer->setPlan(lumora::sim::Endpoint::Login, *plan);
    }
    // Writes straight into the configuration dictionary, standing in for accounts saved by earlier
    // logins; call it before the window is shown.
    void setProfile(const QVariantMap& profile) {
        world.center->configTable().configDictionary().setValue(u"PassportProfile", profile);
    }
    QVariantMap profile() {
        return world.center->configTable().configDictionary().value(u"PassportProfile").toMap();
    }
    // Uses setEditText so that the user need not be in the account list. Both save boxes are set
    // on each call, so nothing carries over from an earlier login in the same window.
    static void type(PassportLogin& login, const QString& user, const QString& password,
                     bool saveAccount = true, bool savePassword = true) {
        QDialog& w = *login.window();
        child<QComboBox>(w, "cbbAccountList")->setEditText(user);
        child<QLineEdit>(w, "textFieldPassword")->setText(password);
        child<QCheckBox>(w, "checkBoxSaveAccount")->setChecked(saveAccount);
        child<QCheckBox>(w, "checkBoxSavePassword")->setChecked(savePassword);
    }
    // Tells only that the attempt is over, not how it went; callers check isPassportLogined for
    // the result.
    static bool loginEnded(PassportLogin& login) {
        return spinUntil([&] { return !login.attemptRunning(); });
    }

    // Declared first, so the fake clock is in place before the world is built and outlives it.
    // Timeouts come from clock.advance instead of real waiting.
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    clienttest::ClientWorld world;
    std::string runFolder;
    std::unique_ptr<lumora::sim::SimOperator> peer;
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::ScriptedUrlOpener opener;
    lumora::ui::ScopedUrlOpener scopedOpener{opener};
    QList<QVariantMap> logins;
    bool loginsOnMain = true;
    int logouts = 0;
};

// Follows one successful login through all it touches: the notification, the account list, the
// profile in memory and on disk, the keyring, the sign-on page, the log, and then the logout.
TEST_F(PassportFlow, ALoginAnnouncesTheAccountAndTheKeyringKeepsItsPassword) {
    // Plants an old file by this name, since its absence after the login proves something only if
    // it was there before.
    QFile stale(world.dataPath() + "/PassportLogin.xml");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("<PassportLogin/>");
    stale.close();

    PassportAPI api(services());
    PassportLogin login(api, services());
    login.showWindow();
    type(login, kUser, kPassword);
    // Capturing starts before the login and ends only after sign-on, so the check for secrets
    // covers everything printed in between.
    testing::internal::CaptureStderr();
    login.loginEvent();
    ASSERT_TRUE(loginEnded(login));
    ASSERT_TRUE(login.isPassportLogined()) << prompter.shown().join("\n").toStdString();

    ASSERT_EQ(logins.size(), 1);
    EXPECT_TRUE(loginsOnMain);
    const QVariantMap info = logins[0];
    EXPECT_EQ(info.value("UserName"), kUser);
    EXPECT_EQ(info.value("user"), kUser);
    EXPECT_EQ(info.value("UserID"), "U10001");
    for (const char* key : {"Token", "UDBToken", "UserToken", "PassportToken"})
        EXPECT_FALSE(info.value(key).toString().isEmpty()) << key;
    ASSERT_EQ(world.accounts.size(), 1u);
    // The world must be told the same token the API holds, exactly once.
    EXPECT_EQ(world.accounts[0], std::make_pair(kUser, api.token()));
    EXPECT_FALSE(QFile::exists(world.dataPath() + "/PassportLogin.xml"));
    EXPECT_FALSE(login.window()->isVisible());
    EXPECT_EQ(peer->requests("login").back().outcome, "login ok");

    // The saved account: the password in the Secret Service, an empty text in the file.
    EXPECT_EQ(profile().value("Account").toList(), QVariantList{kUser});
    // In memory the list still holds the real password; only the copy written to disk has it
    // blanked, as the decoded file shows below.
    EXPECT_EQ(profile().value("Password").toList(), QVariantList{kPassword});
    EXPECT_EQ(profile().value("UserName"), kUser);
    EXPECT_EQ(profile().value("KeepPassword"), true);
    QFile file(world.dataPath() + "/Config/Perferences.dat");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QVariantMap onDisk = lumora::configfile::decode(file.readAll()).config;
    // The blank keeps its place in the list, so Account and Password still match by index after a
    // reload.
    EXPECT_EQ(lumora::valueForKeyPath(onDisk, u"PassportProfile.Password").toList(),
              QVariantList{QString()});
    // The keyring key names the account and not its index, so it stays valid when accounts are
    // added or removed and the positions shift.
    EXPECT_EQ(lookedUp("PassportProfile.Password[" + kUser + "]"), kPassword);

    // Sign-on: the browser gets our private page, whose target the operator accepts.
    const QString target = QUrl::toPercentEncoding(q(peer->httpsUrl("/page/mail")));
    ASSERT_TRUE(api.udbLoginUrl(target));
    ASSERT_EQ(opener.opened().size(), 1);
    // toLocalFile gives an empty string for anything but a file URL, so this also proves that the
    // browser was not handed the token in a web address.
    const QString page = opener.opened()[0].toLocalFile();
    ASSERT_FALSE(page.isEmpty()) << opener.opened()[0].toString().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(page).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: owner only, read and write for
    // the page, and 0700 for its folder below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // section with 0 and -2 cuts off the last path part: "/a/b/c.html" becomes "/a/b".
    ASSERT_EQ(::stat(QFile::encodeName(page.section('/', 0, -2)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile html(page);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(html.readAll());
    const auto m = QRegularExpression("href=\"([^\"]+)\"").match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    QString address = m.captured(1);
    // The link is escaped for HTML, so "&amp;" has to become "&" again before the address can be
    // requested as a browser would.
    address.replace("&amp;", "&");
    EXPECT_TRUE(address.startsWith(q(peer->signOnUrl()) + "?PassPortToken="));
    lumora::http::Request req;
    req.url = address.toStdString();
    req.caFile = peer->caFile();
    // With redirects off, the operator's 302 itself comes back and its Location can be compared;
    // otherwise the request would move on to the mail page.
    req.maxRedirects = 0;
    req.httpsOnly = true;
    const auto r = lumora::http::perform(req);
    ASSERT_TRUE(r.completed()) << lumora::http::toString(r.error);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), peer->httpsUrl("/page/mail"));
    EXPECT_EQ(peer->requests("signOn").back().outcome, "sign-on ok");

    // Nothing secret in the log or on the console.
    const QString console = QString::fromStdString(testing::internal::GetCapturedStderr());
    const QString log = world.logText();
    EXPECT_TRUE(log.contains("passport login callback code:0"));
    // The tokens are read from the API here, before the logout below clears them. The whole
    // sign-on address is in the list too, since it carries a token.
    for (const QString& secret :
         {kPassword, QStringLiteral("Author="), api.token(), api.udbToken(), api.userToken(),
          api.passportToken(), QStringLiteral("Set742Cookie.aspx?"), address}) {
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(console.contains(secret)) << secret.toStdString();
    }

    // Logging out takes the page, the tokens and the module away.
    login.logout(false);
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(QFile::exists(page));
    EXPECT_FALSE(api.isLoaded());
    EXPECT_TRUE(api.token().isEmpty());
    EXPECT_FALSE(login.isPassportLogined());
}

// Runs each way a login can fail through a fresh API and window, and expects the same end state
// from all of them; only the alert text differs.
TEST_F(PassportFlow, EveryFailureEndsWithTheControlsBackAndOneAlert) {
    const auto text = [](const char* key) { return lumora::localized(QString::fromUtf8(key)); };
    const QString net = text("Passport_Error_Net");
    struct Row {
        // One failing case. The stall flag comes last with a default, so only the silent peer has
        // to name it.
        const char* name;
        const char* plan;      // the operator's login answer
        std::string loginUrl;  // empty: the run's
        QString password;
        QString alert;
        bool stall = false;
    };
    // A code with a text of its own shows it (-3002), and -3007 shows the general login error.
    // Code -3006, unreadable answers and connection failures all fall back to the network text.
    const std::vector<Row> rows = {
        {"wrong password", "{}", "", "wrong-1", text("Passport_Error_-3002")},
        {"code -3007", R"({"code": -3007})", "", kPassword, text("Passport_Error")},
        {"code -3006 has no text", R"({"code": -3006})", "", kPassword, net},
        {"no Result", R"({"result": false})", "", kPassword, net},
        {"not xml", R"({"fault": "nonXml"})", "", kPassword, net},
        {"status 500", R"({"status": 500})", "", kPassword, net},
        {"redirect to http", R"({"fault": "redirectHttp"})", "", kPassword, net},
        {"refused port", "{}", "https://127.0.0.1:1/passport/login", kPassword, net},
        {"http address", "{}", peer->httpUrl("/passport/login"), kPassword, net},
        {"silent peer", R"({"fault": "stall"})", "", kPassword, net, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setPlan(row.plan);
        // The operator is shared by all rows. Without clearing, waitForArrived could be met by an
        // earlier row's request, and the scheme check would look at old ones.
        peer->clearRequests();
        auto s = services();
        std::unique_ptr<LMConfigTable> table;
        // A row with its own address gets a separate table, so the world's stays as it was. The
        // file name uses the row's index, found by pointer distance: "refused port" is row 7 and
        // writes urls-7.plist. This works because row refers into the vector and is not a copy.
        if (!row.loginUrl.empty()) {
            const QString urls = clienttest::writeUrlTable(
                world.dir, std::string("urls-") + std::to_string(&row - rows.data()) + ".plist",
                {{"Passport_Login", q(row.loginUrl)}});
            table = std::make_unique<LMConfigTable>(nullptr, urls);
            table->loadData(q(world.dir.file("other-Perferences.dat")));
            // The lambda refers to the local table, which is declared before api and login and so
            // is destroyed after them.
            s.configTable = [&]() -> LMConfigTable& { return *table; };
        }
        PassportAPI api(s);
        PassportLogin login(api, s);
        login.showWindow();
        type(login, kUser, row.password);
        // Prepares the answer to this row's alert before the login can raise it.
        prompter.answer(QStringLiteral("提示"));
        login.loginEvent();
        if (row.stall) {
            // The request must have reached the operator before the clock moves, so that the 20
            // seconds pass while the client waits for an answer. The attempt still running just
            // before shows that it is the advance that ends it.
            ASSERT_TRUE(peer->waitForArrived("login", 1));
            pump();
            EXPECT_TRUE(login.attemptRunning());
            clock.advance(20s);
        }
        ASSERT_TRUE(loginEnded(login));
        pump();
        QDialog& w = *login.window();
        // The prompter keeps its lines across rows, so the last one is compared. With nothing
        // shown, value(-1) gives an empty string and the check fails without a crash.
        EXPECT_EQ(prompter.shown().value(prompter.shown().size() - 1), notice(row.alert));
        EXPECT_TRUE(child<QPushButton>(w, "btnLogin")->isEnabled());
        EXPECT_TRUE(child<QComboBox>(w, "cbbAccountList")->isEnabled());
        EXPECT_TRUE(child<QProgressBar>(w, "progressIndicator")->isHidden());
        EXPECT_TRUE(child<QPushButton>(w, "btnClose")->isEnabled());
        EXPECT_FALSE(login.isPassportLogined());
        EXPECT_FALSE(api.isLoaded());
        EXPECT_TRUE(logins.isEmpty());
        // rfind at position 0 tests for a prefix. In these two rows the login must fail without
        // any plain http request reaching the operator, be it from the configured address or from
        // following the redirect.
        if (row.loginUrl.rfind("http://", 0) == 0 || std::string(row.name) == "redirect to http") {
            for (const auto& rec : peer->requests())
                EXPECT_NE(rec.scheme, "http") << rec.path;
        }
        // Lets a held answer go before the next row sets its plan and starts counting again.
        peer->releaseStalls();
        login.window()->close();
    }
    // Both save boxes were ticked in every row, yet a failed login must not add its account.
    EXPECT_EQ(profile().value("Account").toList(), QVariantList());
}

// Logs out while the operator holds its answer, then lets the answer come and expects no login, no
// notification and no alert from it.
TEST_F(PassportFlow, ALogoutDuringTheAttemptDropsItsAnswer) {
    setPlan(R"({"fault": "stall"})");
    PassportAPI api(services());
    PassportLogin login(api, services());
    login.showWindow();
    type(login, kUser, kPassword);
    login.loginEvent();
    // Makes sure the logout falls in the middle of the request and not before it was sent.
    ASSERT_TRUE(peer->waitForArrived("login", 1));
    login.logout(false);
    EXPECT_FALSE(login.attemptRunning());
    EXPECT_FALSE(login.window()->isVisible());
    EXPECT_TRUE(child<QPushButton>(*login.window(), "btnLogin")->isEnabled());
    EXPECT_FALSE(api.isLoaded());
    setPlan("{}");
    peer->releaseStalls();
    // Without this wait the checks below could pass simply because the late answer had not been
    // sent yet.
    ASSERT_TRUE(peer->waitForAnswered("login", 1));
    // Longer than the 20 seconds that end a silent attempt in the failure test, so a timeout left
    // over from the dropped attempt would show up as well.
    clock.advance(30s);
    pump();
    EXPECT_FALSE(login.isPassportLogined());
    EXPECT_TRUE(logins.isEmpty());
    EXPECT_TRUE(prompter.shown().isEmpty()) << prompter.shown().join("\n").toStdString();
}

// Runs three logins in one window and follows the Account and Password lists, which belong
// together by index, through filling up, adding at the front and removing.
TEST_F(PassportFlow, SavedAccountsFollowTheBoxesOfEachLogin) {
    // Three accounts but a single password: the lists start out uneven, and kUser at index 2 has
    // no password entry.
    setProfile({{"Account", QVariantList{"x@lumora.example", "y@lumora.example", kUser}},
                {"Password", QVariantList{"px"}},
                {"UserName", "x@lumora.example"}});
    PassportAPI api(services());
    PassportLogin login(api, services());
    login.showWindow();
    QDialog& w = *login.window();
    auto* combo = child<QComboBox>(w, "cbbAccountList");
    combo->setCurrentIndex(2);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so the test
    // sends it by hand.
    Q_EMIT combo->activated(2);
    EXPECT_EQ(child<QLineEdit>(w, "textFieldPassword")->text(), "");
    EXPECT_FALSE(child<QCheckBox>(w, "checkBoxSavePassword")->isChecked());

    // A saved account without a password element: the list fills up to its index.
    type(login, kUser, kPassword, true, true);
    login.loginEvent();
    ASSERT_TRUE(loginEnded(login));
    ASSERT_TRUE(login.isPassportLogined());
    // Index 1 is filled with an empty text so that the new password lands at index 2, beside its
    // account.
    EXPECT_EQ(profile().value("Password").toList(), (QVariantList{"px", "", kPassword}));
    EXPECT_EQ(lookedUp("PassportProfile.Password[" + kUser + "]"), kPassword);

    // A new account without its password goes to the front with an empty one.
    login.logout(false);
    login.showWindow();
    const QString second = QStringLiteral("18900002222@lumora.example");
    type(login, second, QStringLiteral("Other-99"), true, false);
    login.loginEvent();
    ASSERT_TRUE(loginEnded(login));
    ASSERT_TRUE(login.isPassportLogined());
    // The new account takes index 0 and moves the others up by one. The password list gets an
    // empty entry in front, so "px" still belongs to x and kPassword to kUser, now at index 3.
    EXPECT_EQ(profile().value("Account").toList(),
              (QVariantList{second, "x@lumora.example", "y@lumora.example", kUser}));
    EXPECT_EQ(profile().value("Password").toList(), (QVariantList{"", "px", "", kPassword}));

    // Logging in again without saving the account removes it and its password.
    login.logout(false);
    login.showWindow();
    type(login, kUser, kPassword, false, false);
    login.loginEvent();
    ASSERT_TRUE(loginEnded(login));
    ASSERT_TRUE(login.isPassportLogined());
    // Index 3 leaves both lists together, and the keyring item goes too; the other accounts keep
    // their order.
    EXPECT_EQ(profile().value("Account").toList(),
              (QVariantList{second, "x@lumora.example", "y@lumora.example"}));
    EXPECT_EQ(profile().value("Password").toList(), (QVariantList{"", "px", ""}));
    EXPECT_TRUE(lookedUp("PassportProfile.Password[" + kUser + "]").isEmpty());
    EXPECT_TRUE(prompter.shown().isEmpty()) << prompter.shown().join("\n").toStdString();
}

// With "AutoLogin" off, autoLogin may act only after logout(true), the logout made for a connect.
// The test calls it before any logout, after that one, and after a plain logout.
TEST_F(PassportFlow, OnLineAgainLogsInAfterAConnectButNotAfterGoingOffLine) {
    setProfile({{"Account", QVariantList{kUser}},
                {"Password", QVariantList{kPassword}},
                {"UserName", kUser},
                {"AutoLogin", false}});
    PassportAPI api(services());
    PassportLogin login(api, services());
    login.autoLogin();  // "AutoLogin" off, never logged out for a connect: nothing
    pump();
    // The window is created on first use, so a null pointer shows that autoLogin did not get as
    // far as opening it.
    EXPECT_EQ(login.window(), nullptr);

    login.showWindow();
    // Nothing is typed here: the user and password come from the saved profile.
    login.loginEvent();
    ASSERT_TRUE(loginEnded(login));
    ASSERT_TRUE(login.isPassportLogined());

    login.logout(true);  // before a connect
    EXPECT_TRUE(login.needReloadPassport());
    login.autoLogin();  // on line again
    EXPECT_TRUE(login.window()->isVisible());
    // Waits for the logged-in state itself, as the end of an attempt would also be reported if
    // none had started.
    ASSERT_TRUE(spinUntil([&] { return login.isPassportLogined(); }));
    EXPECT_EQ(logins.size(), 2);
    EXPECT_TRUE(loginsOnMain);
    // The request to log in again is used up by the login, so a later autoLogin does not repeat
    // it.
    EXPECT_FALSE(login.needReloadPassport());

    login.logout(false);  // off line
    login.autoLogin();
    pump();
    EXPECT_FALSE(login.attemptRunning());
    EXPECT_FALSE(login.isPassportLogined());
    // One request from the button and one from the connect; the first and last autoLogin calls
    // sent none.
    EXPECT_EQ(peer->requests("login").size(), 2u);
}

}  // namespace
