// The client's windows and queues without a network: the login window's checks and saved
// accounts, the pop-up queue and its badge, the dock tile, the update check on a fake clock
// with the queue's records answered by the test, the data-card window on a card double, and
// the statistics pop-over. Offscreen; a screenshot of each window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "LMDataMgr/LMConfigTable.h"
#include "LumoraClient/DataCardInfo/LMDataCardInfoWindowController.h"
#include "LumoraClient/LMAutoRegPassport.h"
#include "LumoraClient/LMDockView.h"
#include "LumoraClient/LMNetStatistics.h"
#include "LumoraClient/LMPopMsgCenter.h"
#include "LumoraClient/LMUpdateWindowController.h"
#include "LumoraClient/PassportAPI.h"
#include "LumoraClient/PassportLogin.h"
#include "LumoraClient/tests/ClientWorld.h"
#include "LumoraClient/tests/MainThreadProbe.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/UserDriver.h"
#include "platform/ui/Windows.h"
#include "platform/ui/testing/UiTest.h"

using namespace std::chrono_literals;
using clienttest::q;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace {

// Builds the text the prompter records for a sheet, so a test can compare it with shown(). The
// title 提示 is fixed here; a sheet with another title would not match, even with the right window
// and message.
QString notice(const QString& window, const QString& text) {
    return QStringLiteral("sheet on %1: 提示 / %2").arg(window, text);
}

// ---------------------------------------------------------------- login window

class LoginWindowTest : public ::testing::Test {
  protected:
    // The login address is a port on the local machine, so an attempt started by mistake could not
    // reach an outside host.
    void SetUp() override {
        world.open(clienttest::writeUrlTable(
            world.dir, "urls.plist", {{"Passport_Login", "https://127.0.0.1:9/passport/login"}}));
    }
    // Replaces the whole profile in the in-memory table. Both tests that use it call it before
    // they build the PassportLogin, so the login finds the profile in place from the start.
    void setProfile(const QVariantMap& profile) {
        world.center->configTable().configDictionary().setValue(u"PassportProfile", profile);
    }
    // Returns a copy of the current table entry. Call it again after each change; a map kept from
    // before a click would still show the old lists.
    QVariantMap profile() {
        return world.center->configTable().configDictionary().value(u"PassportProfile").toMap();
    }

    // The logins in the test bodies are locals, so they are destroyed before this world, whose
    // services they were given.
    clienttest::ClientWorld world;
    lumora::ui::test::TestPrompter prompter;
};

// Four login events are refused for two reasons: first the module cannot be loaded, then three
// account and password pairs fail the check. After each one no attempt may be running.
TEST_F(LoginWindowTest, NoModuleOrBadCredentialsAlertWithoutAnAttempt) {
    lumora::client::ClientServices services = world.services();
    // The path lies in the test's own directory, where the test puts no module. Only this copy of
    // the services is changed; the second half asks the world for fresh ones.
    services.frameworksPath = q(world.dir.file("no-frameworks"));
    PassportAPI missing(services);
    PassportLogin noModule(missing, services);
    noModule.showWindow();
    // The answer is given before the event that raises the alert, so it is waiting when the sheet
    // asks for it. Each expected alert gets its own answer.
    prompter.answer(QStringLiteral("提示"));
    noModule.loginEvent();
    pump();
    EXPECT_FALSE(noModule.attemptRunning());

    PassportAPI api(world.services());
    PassportLogin login(api, world.services());
    login.showWindow();
    QDialog& w = *login.window();
    struct Row {
        const char* account;
        const char* password;
    } rows[] = {{"a@lumora.example", ""}, {"", "secret"}, {"a@lumora.example", "密码"}};
    // The rows are an empty password, an empty account, and a password that is filled in but not
    // ASCII. The third shows that the check looks at the characters too, not just at emptiness.
    // All three give the same message.
    for (const auto& row : rows) {
        child<QComboBox>(w, "cbbAccountList")->setEditText(QString::fromUtf8(row.account));
        child<QLineEdit>(w, "textFieldPassword")->setText(QString::fromUtf8(row.password));
        prompter.answer(QStringLiteral("提示"));
        login.loginEvent();
        pump();
        EXPECT_FALSE(login.attemptRunning()) << row.account;
        EXPECT_TRUE(child<QPushButton>(w, "btnLogin")->isEnabled()) << row.account;
        EXPECT_FALSE(api.isLoaded()) << "the module stays bound only for an attempt";
    }
    // The whole list is compared, so the order counts and an extra alert would fail the test: one
    // for the module, then one for each row.
    const QStringList expected = {
        notice("LMPassportLoginView", "Passport认证模块加载失败!"),
        notice("LMPassportLoginView", "帐号密码为空或格式不正确!"),
        notice("LMPassportLoginView", "帐号密码为空或格式不正确!"),
        notice("LMPassportLoginView", "帐号密码为空或格式不正确!"),
    };
    EXPECT_EQ(prompter.shown(), expected);
}

// The callback is called directly with "0", with no login event before it. The window must check
// with the module before it believes the code: no login state, no notification, the network error
// as the message, and a button that can be pressed again.
TEST_F(LoginWindowTest, ASuccessTheModuleNoLongerBacksIsNoLogin) {
    PassportAPI api(world.services());
    PassportLogin login(api, world.services());
    login.showWindow();
    int logins = 0;
    // The handler holds a reference to the local counter, so it has to be removed before the test
    // returns. It is registered under the fixture's address, which removeObserver uses to find it.
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("PassportLogin"), {}, [&](const lumora::Notification&) { ++logins; });
    prompter.answer(QStringLiteral("提示"));
    login.LoginCallBack(QStringLiteral("0"));
    pump();
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_FALSE(login.isPassportLogined());
    EXPECT_EQ(logins, 0);
    EXPECT_TRUE(child<QPushButton>(*login.window(), "btnLogin")->isEnabled());
    EXPECT_EQ(prompter.shown().value(0),
              notice("LMPassportLoginView", lumora::localized("Passport_Error_Net")));
}

// The two lists belong together by index: a@x has "pa", b@x has an empty password, and c@x lies
// past the end of "Password". The last two must look the same in the window: an empty field and an
// unticked password box.
TEST_F(LoginWindowTest, SavedAccountsFillTheWindowAndFollowTheBoxes) {
    // "Password" shorter than "Account": the third account has no element.
    setProfile({{"Account", QVariantList{"a@x", "b@x", "c@x"}},
                {"Password", QVariantList{"pa", ""}},
                {"UserName", "b@x"},
                {"AutoLogin", true}});
    PassportAPI api(world.services());
    PassportLogin login(api, world.services());
    login.showWindow();
    QDialog& w = *login.window();
    auto* combo = child<QComboBox>(w, "cbbAccountList");
    auto* password = child<QLineEdit>(w, "textFieldPassword");
    auto* saveAccount = child<QCheckBox>(w, "checkBoxSaveAccount");
    auto* savePassword = child<QCheckBox>(w, "checkBoxSavePassword");
    auto* autoLogin = child<QCheckBox>(w, "checkBoxAutoLogin");

    // "UserName" picks the entry, not the list order: b@x is second. Its stored password is empty,
    // so the password box starts unticked although the account box is ticked.
    EXPECT_EQ(combo->currentText(), "b@x");
    EXPECT_EQ(password->text(), "");
    EXPECT_TRUE(saveAccount->isChecked());
    EXPECT_FALSE(savePassword->isChecked());
    EXPECT_TRUE(autoLogin->isChecked());
    // isVisible() is true only when the parents are shown as well, so these two checks need the
    // showWindow() above.
    EXPECT_TRUE(child<QPushButton>(w, "btnCancel")->isVisible());
    EXPECT_FALSE(child<QPushButton>(w, "btnClose")->isVisible());
    lumora::ui::test::screenshot(w, QStringLiteral("login-window"));

    struct Pick {
        int index;
        const char* password;
        bool savePassword;
    } picks[] = {{2, "", false}, {0, "pa", true}};
    for (const auto& p : picks) {
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex(), so the
        // test emits it by hand after moving the index.
        combo->setCurrentIndex(p.index);
        Q_EMIT combo->activated(p.index);
        EXPECT_EQ(password->text(), p.password) << p.index;
        EXPECT_EQ(savePassword->isChecked(), p.savePassword) << p.index;
    }

    // Typing an account that is not in the list clears the password and its box but leaves the
    // account box ticked. Emptying the field unticks that one too, as there is no account left to
    // save.
    combo->setEditText(QStringLiteral("new@x"));
    EXPECT_EQ(password->text(), "");
    EXPECT_FALSE(savePassword->isChecked());
    EXPECT_TRUE(saveAccount->isChecked());
    combo->setEditText(QString());
    EXPECT_FALSE(saveAccount->isChecked());
    // Completion returns the full saved account that begins with the typed text. "b@x+" is longer
    // than the match it would need, so the result is an empty string.
    EXPECT_EQ(login.completedString(QStringLiteral("b")), "b@x");
    EXPECT_EQ(login.completedString(QStringLiteral("b@x+")), "");

    // click() toggles, so the box is first put into a known state. setChecked() does not send
    // clicked, which leaves the click below as the user action under test.
    autoLogin->setChecked(false);
    autoLogin->click();  // on: both save boxes follow
    EXPECT_TRUE(saveAccount->isChecked());
    EXPECT_TRUE(savePassword->isChecked());
    // A saved password and an automatic login both need a saved account, so giving up the account
    // takes the other two with it.
    saveAccount->click();  // off: the other two follow
    EXPECT_FALSE(savePassword->isChecked());
    EXPECT_FALSE(autoLogin->isChecked());

    // Deleting the preselected account clears "UserName" and saves the table.
    combo->setEditText(QStringLiteral("b@x"));
    // b@x has index 1, and that element goes from both lists: {a, b, c} becomes {a, c}, and {"pa",
    // ""} becomes {"pa"}. Removing it from one list alone would give c@x another account's
    // password.
    child<QPushButton>(w, "btnDelete")->click();
    EXPECT_EQ(profile().value("Account").toList(), (QVariantList{"a@x", "c@x"}));
    EXPECT_EQ(profile().value("Password").toList(), (QVariantList{"pa"}));
    EXPECT_EQ(profile().value("UserName").toString(), "");
    // profile() only shows the table in memory; the file shows that it was written to disk as
    // well.
    EXPECT_TRUE(QFile::exists(world.dataPath() + "/Config/Perferences.dat"));
    EXPECT_EQ(combo->count(), 2);
}

// The profile has an account, a password and the automatic login switched on, but no user name
// that says which account to use. autoLogin() must then do nothing at all, not even make the
// window.
TEST_F(LoginWindowTest, AutomaticLoginNeedsASavedUserName) {
    setProfile({{"Account", QVariantList{"a@x"}},
                {"Password", QVariantList{"pa"}},
                {"UserName", ""},
                {"AutoLogin", true}});
    PassportAPI api(world.services());
    PassportLogin login(api, world.services());
    login.autoLogin();
    pump();
    EXPECT_EQ(login.window(), nullptr);
    EXPECT_FALSE(login.attemptRunning());
}

// ---------------------------------------------------------------- pop-up messages

class PopMessagesTest : public ::testing::Test {
  protected:
    // Records what the centre hands back: the body's "n" in the order of delivery, and at the same
    // index the object that the notification came from.
    void SetUp() override {
        centre.setTrayIcon(&tray);
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("PopDataMessageNotificationName"), {},
            [this](const lumora::Notification& n) {
                posted << n.userInfo.value("n").toString();
                objects << n.object.pointer();
            });
    }
    // The handler writes to this fixture and the default centre lives on after it, so the observer
    // must go before the fixture does.
    void TearDown() override { lumora::NotificationCenter::defaultCenter().removeObserver(this); }

    // Posts one report as a sender would. "MsgName" is the notification that a later pop posts on
    // the default centre, the one SetUp listens to. An invalid userInfo leaves the "UserInfo" key
    // out altogether instead of storing an empty value.
    void report(const QString& id, const QVariant& userInfo) {
        QVariantMap info{{"MsgID", id}, {"MsgName", "PopDataMessageNotificationName"}};
        if (userInfo.isValid())
            info.insert("UserInfo", userInfo);
        reports.post(QStringLiteral("MessageReportNotificationName"), {}, info);
    }
    static QVariantMap body(const QString& n) { return {{"n", n}}; }

    // Reports come in through this private centre and popped messages go out through the default
    // one, so the two cannot be mixed up. It must be declared before centre, which takes a
    // reference to it when it is built.
    lumora::NotificationCenter reports;
    LMPopMsgCenter centre{reports};
    lumora::ui::ScriptedTrayIcon tray;
    QStringList posted;
    QList<const void*> objects;
};

// Reports with the same identifier share one queued message, while the badge counts the reports:
// three for A and one for B make two messages and a badge of 4. One pop hands back all that A
// held, in order, and lowers the badge by 3 to 1.
TEST_F(PopMessagesTest, ReportsQueueByIdentifierAndClicksHandThemBack) {
    for (const char* n : {"a1", "a2", "a3"})
        report("A", body(n));
    report("B", body("b1"));
    EXPECT_EQ(centre.queuedMessages(), 2u);
    EXPECT_EQ(tray.badge(), "4");

    centre.popMessage();
    EXPECT_EQ(posted, (QStringList{"a1", "a2", "a3"}));
    // The first and the third body come from the same object, so the three reports were kept in
    // one message and not as three.
    EXPECT_EQ(objects.value(0), objects.value(2));
    EXPECT_EQ(tray.badge(), "1");
    centre.popMessage();
    EXPECT_EQ(posted.last(), "b1");
    EXPECT_EQ(tray.badge(), "");
    centre.popMessage();  // empty: only the badge
    EXPECT_EQ(posted.size(), 4);

    // A removal lowers the badge by what the message held.
    report("A", body("x"));
    report("A", body("y"));
    report("C", body("z"));
    // A holds two reports and C one, so the badge goes from 3 to 1. The removed message can no
    // longer be found by its identifier, and the pop that follows delivers C's "z".
    reports.post(QStringLiteral("RemoveMessageReportNotificationName"), {}, {{"MsgID", "A"}});
    EXPECT_EQ(tray.badge(), "1");
    EXPECT_EQ(centre.FindPopMessageWithMsgID("A"), nullptr);
    centre.popAllMessage();
    EXPECT_EQ(posted.last(), "z");
    EXPECT_EQ(tray.badge(), "");

    // Both sides of the limit: 99 reports are still shown as a number, and from there to 150 the
    // text becomes "99+". Each has its own identifier, so popAllMessage() has 150 messages to
    // clear.
    for (int i = 0; i < 99; ++i)
        report(QString::number(i), body("n"));
    EXPECT_EQ(tray.badge(), "99");
    for (int i = 99; i < 150; ++i)
        report(QString::number(i), body("n"));
    EXPECT_EQ(tray.badge(), "99+");
    centre.popAllMessage();
    EXPECT_EQ(tray.badge(), "");
}

// A report without a body adds nothing to the badge. The next report under the same identifier
// counts as 1, and a single pop posts just that one body and leaves the queue empty.
TEST_F(PopMessagesTest, AReportWithoutUserInfoLeavesNoBadgeBehind) {
    report("A", QVariant());
    EXPECT_EQ(tray.badge(), "");
    report("A", body("a"));
    EXPECT_EQ(tray.badge(), "1");
    centre.popMessage();
    EXPECT_EQ(posted, (QStringList{"a"}));
    EXPECT_EQ(centre.msgCount(), 0u);
    EXPECT_EQ(tray.badge(), "");
}

// Reports arrive from four threads while the main thread empties the queue. None may be lost or
// delivered twice: 4 times 200 bodies must give exactly 800 posts.
TEST_F(PopMessagesTest, FourReportingThreadsWhileTheMainThreadPops) {
    constexpr int kThreads = 4, kEach = 200;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // With i % 7 each thread uses seven identifiers over and over, so reports keep joining
            // messages that the main thread may be popping at that moment. The thread number keeps
            // the identifiers of different threads apart.
            for (int i = 0; i < kEach; ++i)
                report(QStringLiteral("t%1-%2").arg(t).arg(i % 7), body("m"));
            --running;
        });
    // Each thread lowers the counter after its last report, so the loop pops for as long as any of
    // them may still be reporting. Reports that came in after the last pop here are collected by
    // popAllMessage() after the join.
    while (running > 0) {
        centre.popMessage();
        pump();
    }
    for (auto& th : threads)
        th.join();
    centre.popAllMessage();
    pump();
    EXPECT_EQ(posted.size(), kThreads * kEach);
    EXPECT_EQ(centre.msgCount(), 0u);
    EXPECT_EQ(tray.badge(), "");
}

// ---------------------------------------------------------------- dock tile

TEST(DockTileTest, GreyImageKeepsAlpha) {
    // The grey values fit weights of 30, 59 and 11 in a hundred, cut to a whole number: 255 * 30 /
    // 100 is 76, 255 * 59 / 100 is 150 and 255 * 11 / 100 is 28. Alpha must come through
    // unchanged, and a fully transparent white pixel keeps its 255.
    struct Row {
        QRgb in;
        QRgb out;
    } rows[] = {
        {qRgba(255, 0, 0, 255), qRgba(76, 76, 76, 255)},
        {qRgba(0, 255, 0, 128), qRgba(150, 150, 150, 128)},
        {qRgba(0, 0, 255, 10), qRgba(28, 28, 28, 10)},
        {qRgba(255, 255, 255, 0), qRgba(255, 255, 255, 0)},
    };
    // ARGB32 stores the colours without multiplying them by alpha, so they can be compared
    // exactly. In a premultiplied format, the blue at alpha 10 would lose most of its precision.
    QImage in(int(std::size(rows)), 1, QImage::Format_ARGB32);
    for (int i = 0; i < int(std::size(rows)); ++i)
        in.setPixel(i, 0, rows[i].in);
    const QImage out = grayImage(in);
    // An assertion that ends the test, because the loop below reads pixels of out at positions
    // taken from in.
    ASSERT_EQ(out.size(), in.size());
    for (int i = 0; i < int(std::size(rows)); ++i)
        EXPECT_EQ(out.pixel(i, 0), rows[i].out) << i;
    EXPECT_TRUE(grayImage(QImage()).isNull());
}

// True when no clearly visible pixel has a colour. Pixels with an alpha of 8 or less are left out,
// since converting them back to straight alpha can round the three channels apart. An image
// without pixels also counts as grey.
bool isGrey(const QImage& image) {
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y)
        for (int x = 0; x < straight.width(); ++x) {
            const QRgb p = straight.pixel(x, y);
            if (qAlpha(p) > 8 && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)))
                return false;
        }
    return true;
}

// The tile starts grey with its network mark hidden, gains colour and mark on an online event, and
// loses both on resetDockView(). The mark is a label inside the view, while the colour is read
// from the icon given to the tray.
TEST(DockTileTest, FollowsTheNetworkMonitor) {
    lumora::NotificationCenter events;
    lumora::ui::ScriptedTrayIcon tray;
    QStringList logged;
    LMDockView dock(events, [&](const QString& l) { logged << l; });
    dock.setTrayIcon(&tray);
    EXPECT_TRUE(isGrey(tray.icon()));
    auto* mark = dock.view()->findChild<QLabel*>("_netTypeImage");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isHidden());

    // The event is posted from another thread, as a monitor would do it. After the join the post
    // has returned, but the icon is only expected to change while spinUntil turns the main loop.
    std::thread monitor([&] {
        events.post(QStringLiteral("NetEventNotifycationName"), {},
                    {{"NetState", 2}, {"NetType", 32}});
    });
    monitor.join();
    ASSERT_TRUE(spinUntil([&] { return !isGrey(tray.icon()); }));
    EXPECT_FALSE(mark->isHidden());
    EXPECT_EQ(LMDockView::netTypeImageName(32), "lu_3G.png");
    lumora::ui::test::screenshot(*dock.view(), QStringLiteral("dock-view-3g"));
    if (const QString shots = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !shots.isEmpty())
        tray.icon().save(shots + "/dock-tile-3g.png");

    dock.resetDockView();
    EXPECT_TRUE(isGrey(tray.icon()));
    EXPECT_TRUE(mark->isHidden());
    // The badge is set after the grey check and serves the saved picture.
    tray.setBadge(QStringLiteral("3"));
    if (const QString shots = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !shots.isEmpty())
        tray.icon().save(shots + "/dock-tile-offline-badge.png");
    EXPECT_TRUE(logged.contains("[LumoraClient] recv net event, netType:32, state:2"));
}

// ---------------------------------------------------------------- update check

class UpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world.open(clienttest::writeUrlTable(world.dir, "urls.plist",
                                             {{"UpdateUrl", "https://up.example/update"}}));
    }
    // The date comes from the fake clock, not from the machine's, so the rows counted in days from
    // it do not depend on when the test runs. It is the local date, not the UTC one.
    QDate today() const {
        return QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(
                                                 clock.wallNow().time_since_epoch())
                                                 .count(),
                                             QTimeZone::systemTimeZone())
            .date();
    }
    // Returns a null string when the file cannot be opened. QString compares null and empty as
    // equal, so a missing file and an empty one look the same to the caller.
    QString checkTime() const {
        QFile f(world.dataPath() + "/checkTime.dat");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Truncate keeps the tail of a longer earlier text from staying behind. The assertion only
    // leaves this helper; the calling test goes on and records the failure.
    void writeCheckTime(const QString& text) {
        QFile f(world.dataPath() + "/checkTime.dat");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // Answers a queued record from another thread, as the queue's worker does.
    static void answer(const std::shared_ptr<LMHttpData>& r, bool ok, const QByteArray& body) {
        // The signal comes last, because whoever it wakes reads the result, the state code and the
        // body. After the join the record is complete, but the checker reacts on the main loop, so
        // callers pump or spin before they look.
        std::thread worker([&] {
            r->setResult(ok);
            r->setStateCode(ok ? 200 : -1004);
            r->setResponse(body);
            r->signal();
        });
        worker.join();
    }

    // The order matters: the fake clock is in force before the world is built and is removed after
    // the world has gone. In the same way the opener exists before the scope that installs it.
    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    clienttest::ClientWorld world;
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::ScriptedUrlOpener opener;
    lumora::ui::ScopedUrlOpener scopedOpener{opener};
    lumora::NotificationCenter events;
};

// The second event restarts the twenty-second wait. Events at 0 s and 10 s make the check due at
// 30 s: at 25 s nothing is queued, although the first event alone would have fired at 20 s, and at
// 30 s there is exactly one query.
TEST_F(UpdateCheckTest, TwoOnLineEventsWithinTwentySecondsMakeOneQuery) {
    LMUpdateWindowController checker(world.services(), events);
    auto online = [&] {
        // The event comes from a thread of its own, which has ended before the pump lets the main
        // thread take it up.
        std::thread([&] {
            events.post(QStringLiteral("NetEventNotifycationName"), {},
                        {{"NetState", 2}, {"NetType", 32}});
        }).join();
        pump();
    };
    online();
    clock.advance(10s);
    pump();
    online();
    clock.advance(15s);
    pump();
    EXPECT_TRUE(world.takeQueued().empty());
    clock.advance(5s);
    pump();
    const auto queued = world.takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->url(),
              "https://up.example/update?pkg0=vlt_qxclient&ver0=210&ClientType=2");
    EXPECT_EQ(checkTime(), LMUpdateWindowController::checkDateText(today()));
    // In Qt's permission flags 0x0070 stands for the group and 0x0007 for others, so the file must
    // be closed to everyone but its owner.
    EXPECT_EQ(QFile(world.dataPath() + "/checkTime.dat").permissions() & 0x0077, 0);

    // Going off line drops a pending check.
    online();
    std::thread([&] {
        events.post(QStringLiteral("NetEventNotifycationName"), {}, {{"NetState", 0}});
    }).join();
    pump();
    clock.advance(30s);
    pump();
    EXPECT_TRUE(world.takeQueued().empty());
}

// A date from today or yesterday holds the automatic check back. No file, a date seven days old,
// one in the future or unreadable text lets it run, so a wrong clock or a damaged file cannot
// block checks for good. The days between one and seven are not covered here.
TEST_F(UpdateCheckTest, TheCheckTimeFileLimitsAutomaticChecks) {
    LMUpdateWindowController checker(world.services(), events);
    struct Row {
        const char* name;
        QString text;  // null: no file
        bool query;
    } rows[] = {
        {"no file", QString(), true},
        {"yesterday", LMUpdateWindowController::checkDateText(today().addDays(-1)), false},
        {"today", LMUpdateWindowController::checkDateText(today()), false},
        {"a week back", LMUpdateWindowController::checkDateText(today().addDays(-7)), true},
        {"in the future", LMUpdateWindowController::checkDateText(today().addDays(3)), true},
        {"garbage", QStringLiteral("13/45/20x1"), true},
    };
    for (const auto& row : rows) {
        QFile::remove(world.dataPath() + "/checkTime.dat");
        // Null and empty differ here: a null text means that no file is written, and the row
        // starts from the removal above.
        if (!row.text.isNull())
            writeCheckTime(row.text);
        checker.autoCheck();
        // Taking the queue also empties it, so each row counts its own query only. A query must
        // leave today's date in the file, while a row held back must leave the text as it was.
        EXPECT_EQ(world.takeQueued().size(), row.query ? 1u : 0u) << row.name;
        if (row.query)
            EXPECT_EQ(checkTime(), LMUpdateWindowController::checkDateText(today())) << row.name;
        else
            EXPECT_EQ(checkTime(), row.text) << row.name;
    }
}

TEST_F(UpdateCheckTest, OnlyAMissingUpdateAddressIsADamagedInstallation) {
    struct Row {
        const char* name;
        QVariantMap urls;
        const char* queried;  // null: nothing queued, the damaged-installation tip
    } rows[] = {
        {"http",
         {{"UpdateUrl", "http://up.example/update"}},
         "http://up.example/update?pkg0=vlt_qxclient&ver0=210&ClientType=2"},
        {"none", {{"MarketingDataUrl", "https://m.example/"}}, nullptr},
    };
    // Each row brings its own address table from a second world, but the queries still go to the
    // fixture's queue, because only configTable is replaced in the services.
    for (const auto& row : rows) {
        auto services = world.services();
        clienttest::ClientWorld other;
        other.open(clienttest::writeUrlTable(other.dir, "urls.plist", row.urls));
        // The function refers to other, so the checker that calls it must not outlive that world.
        // It is declared later in the loop body and is therefore destroyed first.
        services.configTable = [&]() -> LMConfigTable& { return other.center->configTable(); };
        LMUpdateWindowController checker(services, events);
        checker.show();
        const auto queued = world.takeQueued();
        if (row.queried) {
            ASSERT_EQ(queued.size(), 1u) << row.name;
            EXPECT_EQ(queued[0]->url(), row.queried);
        } else {
            EXPECT_TRUE(queued.empty()) << row.name;
            EXPECT_EQ(child<QLabel>(*checker.window(), "_textFieldTips")->text(),
                      "软件被破坏或不完整,请重新安装!");
        }
        checker.onCancelCheck();
    }
}

// An automatic check answered while no window was open: the update command shows that answer
// (the query is kept until the window closes), and while a query runs, its progress.
TEST_F(UpdateCheckTest, TheUpdateCommandShowsWhatAKeptQueryBrought) {
    LMUpdateWindowController checker(world.services(), events);
    // The new world has no checkTime.dat, so the automatic check is due and queues its query
    // without opening a window.
    checker.autoCheck();
    auto queued = world.takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(checker.window(), nullptr);
    answer(queued[0], true, "<response><value>0</value></response>");
    pump();
    checker.show();
    EXPECT_TRUE(world.takeQueued().empty());
    QDialog* w = checker.window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(child<QLabel>(*w, "_textFieldTips")->text(), "您使用的版本已经是最新版本!");
    EXPECT_EQ(child<QPushButton>(*w, "_buttonClose")->text(), "关闭");
    EXPECT_TRUE(child<QWidget>(*w, "_progressUpdate")->isHidden());

    // Closed, the command asks again; the window made for a query under way shows its progress.
    child<QPushButton>(*w, "_buttonClose")->click();
    checker.checkUpdate();  // as the automatic check runs it
    queued = world.takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    // Deletes just the window and leaves the query running, unlike the close button above, after
    // which a new query was needed. show() then has to build a window in the progress state and
    // queue nothing.
    delete checker.window();
    checker.show();
    EXPECT_TRUE(world.takeQueued().empty());
    EXPECT_EQ(child<QLabel>(*checker.window(), "_textFieldTips")->text(), "正在检测更新,请稍候...");
    EXPECT_FALSE(child<QWidget>(*checker.window(), "_progressUpdate")->isHidden());
    answer(queued[0], false, "");
    // Fetched after show(), so the label belongs to the new window. The answer came from another
    // thread, so its text appears only once the loop has turned.
    auto* tips = child<QLabel>(*checker.window(), "_textFieldTips");
    EXPECT_TRUE(spinUntil([&] { return tips->text() == "服务器忙或网络异常,请稍候重试!"; }));
    checker.onCancelCheck();
}

// The quit handler deletes the window; an answer that arrives after that touches no widget.
TEST_F(UpdateCheckTest, AnAnswerAfterTheWindowWasDeletedTouchesNoWidget) {
    LMUpdateWindowController checker(world.services(), events);
    checker.show();
    const auto queued = world.takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    delete checker.window();
    answer(queued[0], false, "");  // the progress, the tip and the close button's title
    pump();
    // An answer must not open a window by itself; only the show() below does.
    EXPECT_EQ(checker.window(), nullptr);
    checker.show();  // the next command gets a new window with the answer
    EXPECT_EQ(child<QLabel>(*checker.window(), "_textFieldTips")->text(),
              "服务器忙或网络异常,请稍候重试!");
    checker.onCancelCheck();
}

// 立即下载 when no browser can be started, or the opener finds none: the user is told, with the
// download address to copy.
TEST_F(UpdateCheckTest, ADownloadWithoutABrowserGivesTheAddressToCopy) {
    // The address holds an "&", so the test also shows that it survives the XML and the window
    // unchanged.
    const QString url = QStringLiteral("https://dl.example/c.pkg?v=2.1&os=linux");
    struct Row {
        const char* name;
        bool started;
        QString lateFailure;
    } rows[] = {{"no opener could be started", false, {}},
                {"the opener found no browser", true, q("no program for the address")}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The two rows fail at different moments: in the first the opener cannot be started, in
        // the second it starts and reports the failure later. Both must end in the same window.
        opener.setResult(r.started);
        opener.setLateFailure(r.lateFailure);
        LMUpdateWindowController checker(world.services(), events);
        checker.show();
        const auto queued = world.takeQueued();
        ASSERT_EQ(queued.size(), 1u);
        // Inside XML an "&" must be written as "&amp;amp;", and the parser turns it back. The
        // field below therefore has to show the address as it stands in url.
        answer(queued[0], true,
               "<response><value>1</value><updates><item><descript>fix</descript><pkgxmls>"
               "<pkgxml><pkglist><pkg><url>" +
                   url.toUtf8().replace("&", "&amp;") +
                   "</url></pkg></pkglist></pkgxml></pkgxmls></item></updates></response>");
        QDialog& w = *checker.window();
        auto* progress = child<QWidget>(w, "_progressUpdate");
        // Wait for the answer to be handled before moving the clock. The switch of views hangs on
        // a timer, and the fake clock only moves when the test advances it, so the order cannot be
        // turned round.
        ASSERT_TRUE(spinUntil([&] { return progress->isHidden(); }));
        clock.advance(1ms);  // the view switches on the next turn of the main loop's timers
        auto* content = child<QStackedWidget>(w, "content");
        ASSERT_TRUE(spinUntil(
            [&] { return content->currentWidget()->objectName() == "_viewUpdate"; }));
        auto* download = child<QPushButton>(w, "onDownload");
        download->click();
        QWidget* told = nullptr;
        // This window is looked up by its object name among the open windows, and it may take a
        // few turns of the loop to appear, above all after a late failure.
        ASSERT_TRUE(spinUntil([&] {
            return (told = lumora::ui::UserDriver::window(q("addressToCopy"))) != nullptr;
        }));
        EXPECT_EQ(child<QLineEdit>(*told, "addressField")->text(), url);
        EXPECT_TRUE(child<QLabel>(*told, "messageLabel")->text().contains(q("无法打开浏览器")));
        child<QPushButton>(*told, "okButton")->click();
        EXPECT_TRUE(spinUntil([] { return !lumora::ui::UserDriver::window(q("addressToCopy")); }));
    }
    opener.setResult(true);
    opener.setLateFailure({});
}

TEST_F(UpdateCheckTest, AnswersAndTheirViews) {
    const QByteArray https = "https://dl.example/c.pkg";
    // Builds an answer with one item. An empty url leaves out the whole package part, so "no
    // address" means a missing element and not an empty one.
    auto answerXml = [](const QByteArray& value, const QByteArray& descript,
                        const QByteArray& url) {
        QByteArray item = "<item><descript>" + descript + "</descript>";
        if (!url.isEmpty())
            item += "<pkgxmls><pkgxml><pkglist><pkg><url>" + url +
                    "</url></pkg></pkglist></pkgxml></pkgxmls>";
        return "<response><value>" + value + "</value><updates>" + item +
               "</item></updates></response>";
    };
    // An update is offered only when the value is 1 and there is an http or https address. Value 1
    // with no address or with a file: address counts as up to date, just like value 0. An
    // unreadable body and a failed request share the busy message.
    struct Row {
        const char* name;
        bool ok;
        QByteArray body;
        const char* tip;  // null: the update view
    } rows[] = {
        {"update", true, answerXml("1", "修复 &lt;b&gt;错误&lt;/b&gt;", https), nullptr},
        {"no address", true, answerXml("1", "fix", ""), "您使用的版本已经是最新版本!"},
        {"http address", true, answerXml("1", "http", "http://dl.example/c.pkg"), nullptr},
        {"no web address", true, answerXml("1", "fix", "file:///tmp/c.pkg"),
         "您使用的版本已经是最新版本!"},
        {"no update", true, answerXml("0", "fix", https), "您使用的版本已经是最新版本!"},
        {"not xml", true, "busy", "服务器忙或网络异常,请稍候重试!"},
        {"failed", false, "", "服务器忙或网络异常,请稍候重试!"},
    };
    for (const auto& row : rows) {
        LMUpdateWindowController checker(world.services(), events);
        checker.show();
        QDialog& w = *checker.window();
        EXPECT_EQ(child<QLabel>(w, "_textFieldTips")->text(), "正在检测更新,请稍候...");
        if (std::strcmp(row.name, "update") == 0)
            lumora::ui::test::screenshot(w, QStringLiteral("update-checking"));
        const auto queued = world.takeQueued();
        ASSERT_EQ(queued.size(), 1u) << row.name;
        answer(queued[0], row.ok, row.body);
        auto* progress = child<QWidget>(w, "_progressUpdate");
        ASSERT_TRUE(spinUntil([&] { return progress->isHidden(); })) << row.name;
        clock.advance(1ms);  // the view switches on the next turn of the main loop's timers
        auto* content = child<QStackedWidget>(w, "content");
        if (!row.tip) {
            ASSERT_TRUE(spinUntil([&] {
                return content->currentWidget()->objectName() == "_viewUpdate";
            })) << row.name;
            const bool http = std::strcmp(row.name, "http address") == 0;
            // The description arrives with escaped tags, which the XML parser turns into "<b>".
            // The plain text field must show them as characters and not as bold type.
            EXPECT_EQ(child<QPlainTextEdit>(w, "_textFieldVersion")->toPlainText(),
                      http ? "http" : "修复 <b>错误</b>");
            if (!http)
                lumora::ui::test::screenshot(w, QStringLiteral("update-found"));
            child<QPushButton>(w, "onDownload")->click();
            // The click hands over the address from the answer unchanged and hides the window. For
            // the http row this also shows that the scheme is not altered.
            EXPECT_EQ(opener.opened().last(), QUrl(http ? QStringLiteral("http://dl.example/c.pkg")
                                                        : QString::fromLatin1(https)));
            EXPECT_FALSE(w.isVisible());
        } else {
            auto* tips = child<QLabel>(w, "_textFieldTips");
            ASSERT_TRUE(spinUntil([&] { return tips->text() == QString::fromUtf8(row.tip); }))
                << row.name << ": " << tips->text().toStdString();
            EXPECT_EQ(child<QPushButton>(w, "_buttonClose")->text(), "关闭") << row.name;
            EXPECT_EQ(content->currentWidget()->objectName(), "_viewCheck") << row.name;
        }
    }
    // Only the "update" and "http address" rows reach the download button, so two addresses have
    // been opened and the other five rows opened none.
    EXPECT_EQ(opener.opened().size(), 2);
}

// ---------------------------------------------------------------- data-card window

class DataCardWindowUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world.open(clienttest::writeUrlTable(
            world.dir, "urls.plist",
            {{"WiFi_GetAccountUrl", "https://wlan.example/account/query"}}));
    }
    // Card reads still on the pool use the world's card.
    void TearDown() override { lumora::test::drainAsync(); }
    clienttest::ClientWorld world;
    lumora::ui::test::TestPrompter prompter;
};

// Two hard cases in one card: text fields filled to the last byte, and a storage read that fails.
// The first must stop at the field's end, the second must leave the capacity at its "--".
TEST_F(DataCardWindowUnitTest, FullFieldsStayInsideAndAFailedSpaceReadChangesNothing) {
    _DEVICE_INFO info{};
    info.bCardPresent = true;
    // The field is 64 bytes long, as the expected text of 64 fours shows. Code that looked for a
    // closing zero would run on into the next field and show the E's of szEsn as well.
    std::memset(info.szImsi, '4', sizeof info.szImsi);  // no zero byte anywhere in the field
    std::memset(info.szEsn, 'E', sizeof info.szEsn);
    // The lengths include the closing zero: seven letters and a zero make 8, eight letters and a
    // zero make 9.
    std::memcpy(info.szProductName, "VT-C810", 8);
    std::memcpy(info.szManufacturer, "VELTRANA", 9);
    world.card.setDeviceInfo(info);
    world.card.spaceResult = 1;
    world.card.setImsi(QString());  // no IMSI: no check

    LMDataCardInfoWindowController card(world.services());
    card.showDataCardWindow();
    QDialog& w = *card.window();
    auto* phone = child<QLabel>(w, "textPhoneNum");
    // Both conditions are needed: the reads run on the pool, and the label changes on the main
    // loop once they are done. Without an IMSI the label goes straight to the failure message,
    // with no query and no register button.
    ASSERT_TRUE(spinUntil([&] { return card.readsDone() && phone->text() != "--"; }));
    pump();
    EXPECT_EQ(child<QLabel>(w, "textIMSI")->text(), QString(64, '4'));
    EXPECT_EQ(child<QLabel>(w, "textModel")->text(), "VT-C810");
    EXPECT_EQ(child<QLabel>(w, "textCapacity")->text(), "短信容量：--");
    EXPECT_EQ(phone->text(), "获取帐号失败,请确定网络已连接,请稍候重试!");
    EXPECT_TRUE(world.takeQueued().empty());
    EXPECT_FALSE(child<QPushButton>(w, "buttonAutoReg")->isVisible());
}

// The card is marked as not present, yet both the device fields and the IMSI hold valid digits.
// They must be ignored: the labels stay at "--" and no account query is queued. The storage
// figures are still shown.
TEST_F(DataCardWindowUnitTest, ACardThatIsNotPresentIsNotRead) {
    _DEVICE_INFO info{};
    info.bCardPresent = false;
    std::memcpy(info.szImsi, "460036591234567", 16);
    world.card.setDeviceInfo(info);
    _STATUS_SPACE space{};
    // 50 in total less 60 used must be shown as 0 free, not as a negative number or a huge one
    // from an unsigned subtraction.
    space.uiDeviceTotal = 50;
    space.uiDeviceUsed = 60;  // more used than there is: nothing below zero
    world.card.setSpace(space);
    world.card.setImsi(QStringLiteral("460036591234567"));

    LMDataCardInfoWindowController card(world.services());
    card.showDataCardWindow();
    QDialog& w = *card.window();
    auto* capacity = child<QLabel>(w, "textCapacity");
    ASSERT_TRUE(spinUntil([&] { return card.readsDone() && capacity->text() != "短信容量：--"; }));
    EXPECT_EQ(child<QLabel>(w, "textIMSI")->text(), "--");
    EXPECT_EQ(child<QLabel>(w, "textPhoneNum")->text(), "--");
    EXPECT_TRUE(capacity->text().contains("还可存储<span style=\"color:#ff8c00\">0</span>条"))
        << capacity->text().toStdString();
    EXPECT_TRUE(world.takeQueued().empty());
}

// The window closed and its controller deleted while the card is still being read: the
// deletion comes back at once, the main loop keeps turning, and the read's end finds nothing.
TEST_F(DataCardWindowUnitTest, DeletedWhileTheCardIsReadWaitsForNothing) {
    _DEVICE_INFO info{};
    info.bCardPresent = true;
    std::memcpy(info.szImsi, "460036591234567", 16);
    world.card.setDeviceInfo(info);
    world.card.setImsi(QStringLiteral("460036591234567"));
    // Stops the read inside the device call until release(), which keeps the card busy for as long
    // as the test needs it.
    lumora::test::HeldCall slow;
    world.card.onDeviceInfo = [&] { slow.enter(); };
    auto* controller = new LMDataCardInfoWindowController(world.services());
    controller->showDataCardWindow();
    // Without this wait the controller could be deleted before the read had begun, and the test
    // would prove nothing.
    ASSERT_TRUE(slow.waitHeld());
    controller->window()->close();
    delete controller;
    // Still held right after the delete means that the delete returned while the read was stuck.
    // The beats that follow show the main loop still turning.
    EXPECT_TRUE(slow.isHeld()) << "the deletion waited for the card";
    lumora::test::Heartbeat beat;
    EXPECT_TRUE(beat.waitBeats(3));
    // Release first, then drain: the drain waits for the pool, and the pool is waiting for this
    // call.
    slow.release();
    lumora::test::drainAsync();
    // The callback refers to slow, which goes out of scope before the world does, so it is cleared
    // here.
    world.card.onDeviceInfo = nullptr;
    EXPECT_TRUE(world.takeQueued().empty()) << "no check for a window that has gone";
}

// Colours the text between a start and an end string and returns false when there is nothing to
// colour: "存储" is not in the text, and between "条" and "，" there are no characters. The end is
// matched without regard to case, so "b" finds "B", and toHtml() escapes the coloured "<x>".
TEST(AttributedTextTest, ColoursWhatLiesBetween) {
    AttributedText t;
    t.text = QStringLiteral("总容量100条，已使用30条");
    const QColor c(Qt::red);
    EXPECT_TRUE(LMDataCardInfoWindowController::setForeColorWithString(t, "总容量", "条", c));
    EXPECT_TRUE(LMDataCardInfoWindowController::setForeColorWithString(t, "已使用", "条", c));
    EXPECT_FALSE(LMDataCardInfoWindowController::setForeColorWithString(t, "存储", "条", c));
    EXPECT_FALSE(LMDataCardInfoWindowController::setForeColorWithString(t, "条", "，", c));
    AttributedText upper;
    upper.text = QStringLiteral("a<x>B");
    EXPECT_TRUE(LMDataCardInfoWindowController::setForeColorWithString(upper, "a", "b", c));
    EXPECT_EQ(upper.toHtml(), "a<span style=\"color:#ff0000\">&lt;x&gt;</span>B");
}

// ---------------------------------------------------------------- statistics pop-over

TEST(StatisticsPopOverTest, TimeText) {
    // 3725 s is 3600 + 120 + 5, so 1时2分5秒. Hours are not folded into days: 86400 s gives 24时.
    // Types 1 and -1 give dashes whatever the seconds. In the last row only the lower 32 bits
    // count, which leaves 61 s, or 1分1秒.
    struct Row {
        int type;
        qint64 seconds;
        const char* text;
    } rows[] = {{32, 3725, "1时2分5秒"},  {31, 59, "0时0分59秒"},
                {3, 86400, "24时0分0秒"}, {11, 0, "0时0分0秒"},
                {21, 3600, "1时0分0秒"},  {1, 3725, "---"},
                {-1, 10, "---"},          {32, (1ll << 32) + 61, "0时1分1秒"}};
    for (const auto& row : rows)
        EXPECT_EQ(LMNetStatisticsViewController::timeText(row.type, row.seconds), row.text)
            << row.type << " " << row.seconds;
}

TEST(StatisticsPopOverTest, FollowsTheMouseAndRefreshesEverySecond) {
    lumora::FakeClock clock;
    lumora::ScopedClock scoped(clock);
    CurrentNetInfo now{CurrentNetInfo::Kind::Sample, 32, 1536, 512, 3725};
    QWidget window;
    window.setObjectName("mainWindow");
    window.resize(520, 360);
    auto* item = new QWidget(&window);
    item->setGeometry(200, 6, 64, 48);
    window.show();
    // The function returns now as it stands at each call, so a change to the local shows up with
    // the next refresh, one second later on the fake clock.
    LMNetStatistics statistics(item, item->rect(), [&] { return now; });

    // Built by hand, so the position has to fit the geometry: (10, 10) in an item placed at (200,
    // 6) is (210, 16) in the window.
    QEnterEvent enter(QPointF(10, 10), QPointF(210, 16), QPointF(210, 16));
    QCoreApplication::sendEvent(item, &enter);
    auto* vc = statistics.viewController();
    ASSERT_NE(vc, nullptr);
    QWidget* panel = vc->view();
    EXPECT_EQ(panel->parentWidget(), &window);
    // The item ends at y = 54, so the panel at 60 opens below it. It is a child of the main window
    // and not a window of its own.
    EXPECT_EQ(panel->pos(), QPoint(20, 60));
    auto text = [&](const char* name) { return child<QLabel>(*panel, name)->text(); };
    // Zeros before and after the point are dropped, but the point stays: 1536 bytes are "1.5 KB",
    // 512 are ".5 KB" and the total of 2048 is "2. KB".
    EXPECT_EQ(text("textFieldDownloads"), "1.5 KB");
    EXPECT_EQ(text("textFieldUploads"), ".5 KB");
    EXPECT_EQ(text("textFieldTotals"), "2. KB");
    EXPECT_EQ(text("textFieldTimes"), "1时2分5秒");
    lumora::ui::test::screenshot(window, QStringLiteral("statistics-popover"));

    now.bytesIn = 1u << 20;
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return text("textFieldDownloads") == "1. MB"; }));
    // bytesIn is set to 0 together with the failed state, so a refresh that used the failed sample
    // would change the text. The pump has to come before the check, as there is no change to wait
    // for.
    now.kind = CurrentNetInfo::Kind::Failed;
    now.bytesIn = 0;
    clock.advance(1s);
    pump();
    EXPECT_EQ(text("textFieldDownloads"), "1. MB");  // the last values stay
    // A lost connection takes the panel out of the window but does not destroy it: the same view
    // controller is used again when the mouse comes back.
    now.kind = CurrentNetInfo::Kind::NoConnection;
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return panel->parentWidget() == nullptr; }));
    EXPECT_FALSE(vc->isShown());

    now.kind = CurrentNetInfo::Kind::Sample;
    QCoreApplication::sendEvent(item, &enter);
    EXPECT_TRUE(vc->isShown());
    // Leaving hides the panel at once; the clock does not have to move for it.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(item, &leave);
    EXPECT_FALSE(vc->isShown());
}

}  // namespace
