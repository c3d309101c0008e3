// The link, menu and service operations with a scripted login, sign-on and URL opener, and
// doubles of the outside bundles.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <future>
#include <mutex>

#include "LumoraClient/LMServiceOperations.h"
#include "LumoraClient/Preferences/LMPerformance.h"
#include "LumoraClient/Preferences/tests/PrefsFixture.h"
#include "LumoraClient/tests/MainThreadProbe.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/UserDriver.h"

namespace fs = std::filesystem;
using lumora::client::OperationServices;
using lumora::ui::test::spinUntil;

namespace {

// Guards both lists below. They grow together: entry i of eventsOnMain tells on which thread entry
// i of events came in.
std::mutex eventsMutex;
QStringList events;
QList<bool> eventsOnMain;

}  // namespace

// Called by the bundle doubles (found with dlsym in this program).
extern "C" __attribute__((visibility("default"))) void lumora_service_double_event(
    const char* what) {
    // One lock spans both appends, so a reader on another thread can't find an event without its
    // thread entry.
    std::lock_guard g(eventsMutex);
    events.append(QString::fromUtf8(what));
    // The application object belongs to the main thread, so its thread is the one to compare with.
    eventsOnMain.append(QThread::currentThread() == qApp->thread());
}

namespace {

// Supplies the operations with scripted callbacks and with bundle and resource folders in a
// temporary directory. A test sets the answers, runs an operation and then reads what was recorded
// in the lists and counters below.
class ServiceOperationsTest : public prefstest::PrefsFixture {
  public:
    ServiceOperationsTest() {
        // The lists are globals that outlive the fixture; without this a test would see the events
        // of the one before it in the same process.
        std::lock_guard g(eventsMutex);
        events.clear();
        eventsOnMain.clear();
        plugins = QString::fromStdString(tmp.path()) + "/PlugIns";
        resources = QString::fromStdString(tmp.path()) + "/Resources";
        // Both folders start empty. A bundle is there only after stage(), which the test of
        // missing bundles relies on.
        QDir().mkpath(plugins);
        QDir().mkpath(resources);
    }
    // Lays a double out as PlugIns/<name>.bundle/<name>.so. Call it before making the operation,
    // as the SMS and contacts operations already reach their bundles while being constructed. Once
    // per name: copy_file fails if the target exists.
    void stage(const std::string& name) {
        const std::string dir = plugins.toStdString() + "/" + name + ".bundle";
        fs::create_directories(dir);
        fs::copy_file(std::string(SERVICE_DOUBLE_DIR) + "/" + name + ".so",
                      dir + "/" + name + ".so");
    }
    // The callbacks capture the fixture, so a test may change loggedIn, loginAnswer, netState or
    // the address table after the operation was made and the next call sees it. The paths and the
    // two addresses are fixed at this call.
    OperationServices ops() {
        OperationServices s;
        s.urlForKey = [this](const QString& k) { return urls.value(k); };
        s.signOnTable = [this] { return signOn; };
        s.isLoggedIn = [this] { return loggedIn; };
        // An answer of 0 is the cancelled login. Any other also sets loggedIn, so the next
        // operation finds the user logged in and opens no second window.
        s.runLogin = [this] {
            ++loginWindows;
            loggedIn = loginAnswer != 0;
            return loginAnswer;
        };
        // Records the escaped target and reports success without touching the URL opener, which
        // lets a test tell a sign-on from a direct opening.
        s.udbLoginUrl = [this](const QString& t) {
            signedOn.append(t);
            return true;
        };
        s.countClick = [this](const QString& c) { clicks.append(c); };
        s.pluginsPath = plugins;
        s.resourcesPath = resources;
        s.officeUrl = "https://www.lumora.example/";
        s.shopUrl = "https://shop.lumora.example/v3/workbench/qvz/qvzExplain.jsp";
        s.preferences = [this] { return services(); };
        s.packageQuery = [this] { calls.append("packageQuery"); };
        s.makeUpdateChecker = [this] { calls.append("makeUpdateChecker"); };
        s.showUpdate = [this] { calls.append("showUpdate"); };
        s.showDataCardWindow = [this] { calls.append("showDataCardWindow"); };
        s.netState = [this] { return netState; };
        // May run on a worker, so a test sets associate before the click and replaces it only once
        // that worker has ended.
        s.connectWiFiByPhysics = [this] {
            if (associate)
                associate();
        };
        return s;
    }
    // Returns a copy made under the lock, so the caller can compare it while events still come in.
    // The lock is not recursive: don't call this while holding eventsMutex.
    static QStringList seen() {
        std::lock_guard g(eventsMutex);
        return events;
    }

    lumora::test::TempDir tmp;
    QString plugins, resources;
    // By link key: 1 sends the link through the sign-on, 0 opens it directly. A key with no entry,
    // such as Link_Photo, is opened directly too.
    QVariantMap signOn;
    bool loggedIn = false;
    int loginAnswer = 0;
    int loginWindows = 0;
    QStringList signedOn, clicks, calls;
    // 0 is off line here and 2 is on line, the two values the WiFi purchase is tried with.
    int netState = 0;
    std::function<void()> associate;
};

TEST_F(ServiceOperationsTest, LinksOpenDirectlyOrThroughSignOn) {
    urls["Link_WeatherUrl"] = "https://weather.example/today";
    // Holds a blank, a non-ASCII character and the reserved URL characters, so that one address
    // tries the whole escaping.
    urls["Link_WebMailUrl"] = "https://mail.example/box?u=a b&t=中!*'();:@&=+$,/?%#[]";
    urls["Link_Photo"] = "https://photo.example/";
    signOn = {{"Link_WeatherUrl", 0}, {"Link_WebMailUrl", 1}};
    LMUrlLinkOperation op(ops());

    // No sign-on: counted, opened as it is.
    EXPECT_EQ(op.doOperation("UrlLinkWeatherName"), 0);
    EXPECT_EQ(clicks, QStringList{"Weather"});
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened().first(), QUrl("https://weather.example/today"));

    // Sign-on while logged out: the login window; cancelled, nothing opened.
    EXPECT_EQ(op.doOperation("UrlLink742MailName"), -1);
    // The click has been counted before the login was asked for: "Mail742" appears twice in the
    // list checked further down, once for this cancelled attempt.
    EXPECT_EQ(loginWindows, 1);
    EXPECT_TRUE(signedOn.isEmpty());
    EXPECT_EQ(opener.opened().size(), 1);

    // Logged in: the escaped target reaches the sign-on, the browser gets nothing directly.
    loginAnswer = 1;
    EXPECT_EQ(op.doOperation("UrlLink742MailName"), 0);
    ASSERT_EQ(signedOn.size(), 1);
    // The target travels as one query value, so its own separators must be escaped as well: "?"
    // becomes %3F and "&" becomes %26. A blank is %20, not "+", and 中 becomes its three UTF-8
    // bytes, %E4%B8%AD.
    EXPECT_EQ(signedOn.first(),
              "https%3A%2F%2Fmail.example%2Fbox%3Fu%3Da%20b%26t%3D%E4%B8%AD%21%2A%27%28%29%3B%3A%40"
              "%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    EXPECT_EQ(QUrl::fromPercentEncoding(signedOn.first().toLatin1()), urls["Link_WebMailUrl"]);
    EXPECT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(clicks, (QStringList{"Weather", "Mail742", "Mail742"}));

    // Without a click name nothing is counted; a key without an address opens nothing.
    EXPECT_EQ(op.doOperation("UrlLinkPhotavoName"), 0);
    EXPECT_EQ(op.doOperation("UrlLinkKestraName"), 0);
    EXPECT_EQ(op.doOperation("UrlLinkSonvaleName"), 0);
    // Three links were tried and only one more page was opened, as just one of them has an
    // address.
    EXPECT_EQ(opener.opened().size(), 2);
    EXPECT_EQ(clicks.last(), "Sonvale");
    EXPECT_EQ(op.urlDictionary().size(), 3);

    // The mail link of "sendMail": through sign-on, with the address appended.
    urls["Link_SendWebMail"] = "https://mail.example/send?to=";
    // The address was added after the operation was made, so it is found only because it is looked
    // up when the notification is handled.
    lumora::NotificationCenter::defaultCenter().post("sendMail", {}, {{"mailAddress", ""}});
    lumora::NotificationCenter::defaultCenter().post("sendMail", {},
                                                     {{"mailAddress", "x@mail.example"}});
    lumora::ui::test::pump();
    // Two posts but one new entry: the empty mailAddress led to no sign-on.
    ASSERT_EQ(signedOn.size(), 2);
    EXPECT_EQ(QUrl::fromPercentEncoding(signedOn.last().toLatin1()),
              "https://mail.example/send?to=x@mail.example");
}

TEST_F(ServiceOperationsTest, LinksWithoutTheirTablesAnswerMinusOne) {
    auto s = ops();
    // An empty std::function throws when called, so the operation has to test for it and answer
    // -1.
    s.urlForKey = nullptr;
    LMUrlLinkOperation op(s);
    EXPECT_EQ(op.doOperation("UrlLinkWeatherName"), -1);
    EXPECT_TRUE(opener.opened().isEmpty());
}

TEST_F(ServiceOperationsTest, PreferencesOnTheNamedPageAndOnlyRaisedWhileVisible) {
    LMMenuOperation menu(ops());
    // Constructing the menu already sets up the update checker, before any command is run.
    EXPECT_EQ(calls, QStringList{"makeUpdateChecker"});
    EXPECT_EQ(menu.doOperationWithArgument("PreferencesOperationName",
                                           {{"PageName", "_INFO_INIT_AUTO_"}}),
              0);
    LMPerformance* first = menu.preferencesWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->currentPage(), "_INFO_INIT_AUTO_");
    // While the window is visible the requested page is ignored: the same window stays on the page
    // the user has open.
    menu.doOperationWithArgument("PreferencesOperationName", {{"PageName", "_INFO_INIT_DSL_"}});
    EXPECT_EQ(menu.preferencesWindow(), first);
    EXPECT_EQ(first->currentPage(), "_INFO_INIT_AUTO_");
    first->close();
    // After a close the next request starts afresh, on the basic page when none is named. The
    // window is fetched again because the old pointer may no longer be valid.
    menu.doOperation("PreferencesOperationName");
    ASSERT_NE(menu.preferencesWindow(), nullptr);
    EXPECT_EQ(menu.preferencesWindow()->currentPage(), "_INFO_INIT_BASIC_");
    menu.preferencesWindow()->close();
}

// The user asks for a WiFi account (the card's IMSI is read), closes the window and picks
// "偏好设置…" again before the card has answered: the menu replaces the window. The read's end
// finds nobody; no request is made through the services of the window that has gone.
TEST_F(ServiceOperationsTest, PreferencesReplacedWhileItsCardReadRuns) {
    LMMenuOperation menu(ops());
    menu.doOperationWithArgument("PreferencesOperationName", {{"PageName", "_INFO_INIT_WIFI_"}});
    // Turns null when the window is deleted, which is how the test notices the replacement below.
    QPointer<LMPerformance> first = menu.preferencesWindow();
    ASSERT_NE(first, nullptr);
    card.onImsi = [&] {
        // Blocking holds the card's read until the window has been closed and replaced, so the
        // answer is bound to arrive after the first window's end.
        lumora::runOnMainBlocking([&] {
            first->close();
            menu.doOperation("PreferencesOperationName");
        });
    };
    first->findChild<QWidget*>("wifiAccountView")
        ->findChild<QPushButton*>("buttonGetAccount")
        ->click();
    ASSERT_TRUE(spinUntil([&] { return first.isNull(); }));
    // Without waiting for the read to finish, the check for no requests could pass merely because
    // it came too early.
    lumora::test::drainAsync();
    // The handler refers to locals of this test and must not outlive them.
    card.onImsi = nullptr;
    EXPECT_TRUE(requests.empty());
    ASSERT_NE(menu.preferencesWindow(), nullptr);
    EXPECT_TRUE(menu.preferencesWindow()->isVisible());
    menu.preferencesWindow()->close();
}

TEST_F(ServiceOperationsTest, MenuCommands) {
    QFile help(resources + "/help.htm");
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write("<html></html>");
    help.close();
    LMMenuOperation menu(ops());
    // A name the menu doesn't know answers 0 like the others and leaves no trace in the calls
    // checked next.
    for (const char* n : {"QueryOperationName", "HelpOperationName", "UpdateOperationName",
                          "ViewDataCardInfoOperationName", "NoSuchOperationName"})
        EXPECT_EQ(menu.doOperation(n), 0) << n;
    EXPECT_EQ(calls, (QStringList{"makeUpdateChecker", "packageQuery", "showUpdate",
                                  "showDataCardWindow"}));
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened().first(), QUrl::fromLocalFile(resources + "/help.htm"));

    // About: a window, brought forward while shown; its link opens the web site.
    menu.doOperation("AboutOperationName");
    LMAboutLumora* about = menu.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    menu.doOperation("AboutOperationName");
    // The same pointer shows that the second command reused the open window instead of making
    // another.
    EXPECT_EQ(menu.aboutWindow(), about);
    about->findChild<QPushButton*>("OfficeUrlEvent")->click();
    EXPECT_EQ(opener.opened().last(), QUrl("https://www.lumora.example/"));
    lumora::ui::test::screenshot(*about, "about");
    about->close();
}

// Help when no browser can be started, or the opener finds none: the user gets the help
// page's address to copy.
TEST_F(ServiceOperationsTest, HelpWithoutABrowserGivesTheAddressToCopy) {
    QFile help(resources + "/help.htm");
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write("<html></html>");
    help.close();
    const QUrl page = QUrl::fromLocalFile(resources + "/help.htm");
    // Two ways to fail: the opener refuses at once, or it reports a start and the failure follows
    // later.
    struct Row {
        const char* name;
        bool started;
        QString lateFailure;
    } rows[] = {{"no opener could be started", false, {}},
                {"the opener found no browser", true, "no program for the address"}};
    LMMenuOperation menu(ops());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both settings are written for each row so that nothing carries over from the row before.
        opener.setResult(r.started);
        opener.setLateFailure(r.lateFailure);
        EXPECT_EQ(menu.doOperation("HelpOperationName"), 0);
        QWidget* told = nullptr;
        // The late failure arrives through the main loop, so the window may appear only after the
        // command has returned.
        ASSERT_TRUE(spinUntil(
            [&] { return (told = lumora::ui::UserDriver::window("addressToCopy")) != nullptr; }));
        EXPECT_EQ(QUrl(told->findChild<QLineEdit*>("addressField")->text()), page);
        told->findChild<QPushButton*>("copyButton")->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), page.toString());
        told->close();
        // The old window must be gone before the next row, or the search by name would find it
        // again.
        EXPECT_TRUE(spinUntil([] { return !lumora::ui::UserDriver::window("addressToCopy"); }));
    }
    // Opened: nothing to tell.
    opener.setResult(true);
    opener.setLateFailure({});
    menu.doOperation("HelpOperationName");
    // Gives a wrongly raised window the chance to appear before its absence is checked.
    lumora::ui::test::pump();
    EXPECT_EQ(lumora::ui::UserDriver::window("addressToCopy"), nullptr);
}

TEST_F(ServiceOperationsTest, HistoryRecordFromAWorkerOpensThePackageViewOnTheMainThread) {
    stage("LMMessageManagement");
    LMMenuOperation menu(ops());
    // The main thread sits in join() and runs no loop meanwhile, so the post must hand the work
    // over without waiting for it; a blocking hand-over would never return.
    std::thread([] {
        lumora::NotificationCenter::defaultCenter().post("GetAccountHistoryRecordNotificationName");
    }).join();
    ASSERT_TRUE(spinUntil([] { return seen().size() == 2; }));
    EXPECT_EQ(seen(),
              (QStringList{"MM:showMessageManagementWindow", "MM:switchViewByIndex(10001)"}));
    // eventsOnMain is read directly, so the lock is taken here, after the last use of seen().
    std::lock_guard g(eventsMutex);
    EXPECT_EQ(eventsOnMain, (QList<bool>{true, true}));
}

TEST_F(ServiceOperationsTest, BundleOperationsAndTheirDoubles) {
    stage("Sms");
    stage("LMContactsMgr");
    {
        // The scope ends both operations before the last check, so whatever their destructors call
        // is in the list.
        LMSmsOperation sms(ops());
        LMContactsOperation contacts(ops());
        EXPECT_TRUE(sms.hasInstance());
        EXPECT_TRUE(contacts.hasManager());
        EXPECT_EQ(seen(), (QStringList{"ISms:createSms", "Contacts:defaultContactsMgr"}));
        // Logged out and the login cancelled: -1, nothing shown, nothing counted.
        EXPECT_EQ(sms.doOperation("SmsOperationName"), -1);
        EXPECT_EQ(contacts.doOperation("ContactsOperationName"), -1);
        EXPECT_TRUE(clicks.isEmpty());
        // One login serves both: the SMS operation logs in, and the contacts operation then finds
        // the user logged in.
        loginAnswer = 1;
        EXPECT_EQ(sms.doOperation("SmsOperationName"), 0);
        EXPECT_EQ(contacts.doOperation("ContactsOperationName"), 0);
        EXPECT_EQ(clicks, (QStringList{"QSms", "AddressBook"}));
        sms.doStop();
        EXPECT_FALSE(sms.hasInstance());
    }
    // doStop() already gave the SMS instance back, so the destructor must not do it a second time.
    // The contacts double records no call when its operation goes.
    EXPECT_EQ(seen(), (QStringList{"ISms:createSms", "Contacts:defaultContactsMgr",
                                   "ISms:showSingle(nil,nil,nil)", "Contacts:showContactMgrWindow",
                                   "ISms:destroySms"}))
        << "destroySms once, not again when the operation goes";
}

TEST_F(ServiceOperationsTest, MissingBundlesLeaveTheOperationsInertButCounted) {
    // Logged in from the start, so that the missing bundle and not the login decides what happens.
    loggedIn = true;
    LMSmsOperation sms(ops());
    LMContactsOperation contacts(ops());
    LMMenuOperation menu(ops());
    EXPECT_EQ(sms.doOperation("SmsOperationName"), 0);
    EXPECT_EQ(contacts.doOperation("ContactsOperationName"), 0);
    EXPECT_EQ(menu.doOperation("MessageMgrOperationName"), 0);
    EXPECT_EQ(clicks, (QStringList{"QSms", "AddressBook"}));
    EXPECT_TRUE(seen().isEmpty());
}

// Off line the shop needs a hotspot first: the association runs on a worker, the click comes
// back at once, a second click meanwhile is ignored, and the shop opens when it has ended. An
// operation released meanwhile (quit) opens nothing.
TEST_F(ServiceOperationsTest, WiFiPurchaseAssociatesOnAWorker) {
    // Held by pointer so that the operation can be released while its worker is still running.
    auto buy = std::make_unique<LMBuyWiFiOperation>(ops());
    lumora::test::HeldCall slow;
    associate = [&] {
        EXPECT_FALSE(lumora::isMainThread());
        slow.enter();
    };
    EXPECT_EQ(buy->doOperation("BuyWiFiOperationName"), 0);
    // Reached only if the click returned while the association is still held; from here on the
    // worker stands in enter() until release().
    ASSERT_TRUE(slow.waitHeld()) << "the click waited for the association";
    EXPECT_TRUE(buy->isRunning());
    EXPECT_EQ(buy->doOperation("BuyWiFiOperationName"), 0);
    // Beats need a turning main loop, so this shows that the held association does not block it.
    lumora::test::Heartbeat beat;
    EXPECT_TRUE(beat.waitBeats(3));
    EXPECT_TRUE(opener.opened().isEmpty());
    slow.release();
    ASSERT_TRUE(spinUntil([&] { return opener.opened().size() == 1; }));
    EXPECT_EQ(opener.opened().first().path(), "/v3/workbench/qvz/qvzExplain.jsp");
    EXPECT_FALSE(buy->isRunning());
    // An association queued by the second click would have run by now, which makes the count of 1
    // below conclusive.
    lumora::test::drainAsync();
    EXPECT_EQ(slow.entered(), 1) << "the second click was ignored";

    lumora::test::HeldCall quitting;
    associate = [&] { quitting.enter(); };
    buy->doOperation("BuyWiFiOperationName");
    ASSERT_TRUE(quitting.waitHeld());
    // The worker is let go only on the next line, so a destructor that waited for it would hang
    // here. The worker must then finish without using the released operation.
    buy.reset();
    quitting.release();
    lumora::test::drainAsync();
    EXPECT_EQ(opener.opened().size(), 1);

    // On line: no association.
    buy = std::make_unique<LMBuyWiFiOperation>(ops());
    netState = 2;
    associate = [] { ADD_FAILURE() << "associated while on line"; };
    EXPECT_EQ(buy->doOperation("BuyWiFiOperationName"), 0);
    // Checked without running the loop: on line the shop opens within the click itself.
    EXPECT_EQ(opener.opened().size(), 2);
}

}  // namespace
