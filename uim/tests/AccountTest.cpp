// The package query and its countdown, account messages and the account window, and the
// card-message list and deletion, against a recording data-card object and real stores.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimeZone>
#include <atomic>
#include <memory>
#include <thread>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainTimer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"
#include "uim/AccountWindows.h"
#include "uim/CardMessages.h"
#include "uim/LMUimMgr.h"
#include "uim/UimNotifications.h"
#include "uim/tests/RecordingCard.h"

using namespace std::chrono_literals;
using lumora::Notification;
using lumora::NotificationCenter;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;
using uimtest::RecordingCard;

namespace {

QString sqlite3(const QString& path, const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), QStringLiteral("-readonly"), path, sql});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Records the notifications the UIM manager posts, in order.
struct Posts {
    std::vector<Notification> seen;
    std::mutex m;
    Posts() {
        for (const char* name :
             {uim::kMessageReportNotificationName, uim::kRemoveMessageReportNotificationName,
              uim::kReturnUimMessage, uim::kDeleteSuccess, uim::kDeleteFailed,
              uim::kGetAccountHistoryRecordNotificationName})
            NotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(name), {},
                                                            [this](const Notification& n) {
                                                                std::lock_guard g(m);
                                                                seen.push_back(n);
                                                            });
    }
    ~Posts() { NotificationCenter::defaultCenter().removeObserver(this); }
    // Waits for the `n`th post of `name`.
    bool waitFor(const char* name, std::size_t n) {
        return spinUntil([&] { return named(name).size() >= n; });
    }
    std::vector<Notification> named(const char* name) {
        std::lock_guard g(m);
        std::vector<Notification> out;
        for (const auto& n : seen)
            if (n.name == QLatin1String(name))
                out.push_back(n);
        return out;
    }
    void clear() {
        std::lock_guard g(m);
        seen.clear();
    }
};

class AccountTest : public ::testing::Test {
  protected:
    static constexpr const char* kAccount = "13312345678";
    lumora::test::TempDir tmp;
    QString folder = QString::fromStdString(tmp.file("LumoraClient"));
    DataMgr base{folder};
    LMSmsDataMgr sms{base, nullptr};
    LMMessageDataMgr messages{base, sms};
    RecordingCard card;
    lumora::ui::test::TestPrompter prompter;
    Posts posts;
    std::unique_ptr<LMUimMgr> mgr = std::make_unique<LMUimMgr>(
        LMUimMgr::Options{[this] { return &card; }, [this] { return &messages; }});

    void TearDown() override {
        lumora::finishAsyncWork();  // no card call outlives the card
        mgr.reset();
    }

    void post(const char* name, const lumora::NotificationObject& object = {},
              const QVariantMap& userInfo = {}) {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(name), object, userInfo);
    }
    // As the engine's report thread does; it waits for the main thread meanwhile.
    void arrive(const QVariantMap& sms) {
        std::atomic<bool> done{false};
        std::thread reporter([&] {
            post(lmcdma::kDeviceRecvMsgNotificationName, &card, sms);
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        reporter.join();
        pump();
    }
    static QVariantMap message(int index, const QString& number, const QString& text,
                               int storage = 1) {
        return {{QStringLiteral("MsgID"), index},
                {QStringLiteral("PhoneNum"), number},
                {QStringLiteral("Content"), text},
                {QStringLiteral("RecvTime"), QStringLiteral("2012-08-01 10:20:30")},
                {QStringLiteral("Storage"), storage}};
    }
    QStringList cacheKeys() {
        const auto set = mgr->messageSet();
        return set ? set->keys() : QStringList{QStringLiteral("<none>")};
    }
};

}  // namespace

// The query window: a FakeClock countdown "关闭(3)" .. "关闭(0)" inside the modal session, on a
// Common timer; the window closes on the fourth tick.
TEST_F(AccountTest, QueryShowsTheResultAndCountsDownInsideTheModal) {
    lumora::FakeClock clock;
    lumora::ScopedClock scoped(clock);
    QStringList titles;
    QString label;
    bool closedEarly = true;
    prompter.drive(QStringLiteral("uimAccountAlert"), [&](QWidget& w) {
        auto* close = child<QPushButton>(w, "cancelButton");
        ASSERT_TRUE(spinUntil([&] { return close->isEnabled(); }));
        label = child<QLabel>(w, "labelMessage")->text();
        for (int tick = 0; tick < 4; ++tick) {
            closedEarly = closedEarly && w.isVisible();
            clock.advance(1s);
            pump();
            titles << close->text();
        }
    });
    mgr->sendAccountInfoMessage();
    EXPECT_EQ(label, QStringLiteral("查询短信发送成功"));
    EXPECT_EQ(titles, (QStringList{"关闭(3)", "关闭(2)", "关闭(1)", "关闭(0)"}));
    EXPECT_TRUE(closedEarly);  // visible until the fourth tick
    ASSERT_EQ(card.sent().size(), 1u);
    EXPECT_EQ(card.sent()[0], std::make_pair(QStringLiteral("36963"), QStringLiteral("108")));
    EXPECT_EQ(mgr->uimAccountAlertController(), nullptr);  // made anew for each query

    // A failed send shows its text; the close button ends it at once and stops the timer.
    card.setSendResult(4);
    bool timerStopped = false;
    prompter.drive(QStringLiteral("uimAccountAlert"), [&](QWidget& w) {
        auto* close = child<QPushButton>(w, "cancelButton");
        ASSERT_TRUE(spinUntil([&] { return close->isEnabled(); }));
        label = child<QLabel>(w, "labelMessage")->text();
        close->click();
        timerStopped = !static_cast<DlgUimAccountAlert&>(w).timerActive();
    });
    mgr->sendAccountInfoMessage();
    EXPECT_EQ(label, QStringLiteral("查询短信发送失败"));
    EXPECT_TRUE(timerStopped);

    card.setLoaded(false);
    prompter.answer(QStringLiteral("请插入上网卡。"));
    mgr->sendAccountInfoMessage();
    EXPECT_EQ(prompter.shown().last(), QStringLiteral("alert: 请插入上网卡。"));
}

// Quit while the query is being sent: the windows go at once, without waiting for the card,
// and the result that comes later is dropped.
TEST_F(AccountTest, QuitWhileTheQueryIsSent) {
    card.holdNext("sendMessage");
    bool returned = false;
    prompter.drive(QStringLiteral("uimAccountAlert"), [&](QWidget&) {
        ASSERT_TRUE(spinUntil([&] { return card.isHeld(); }));
        returned = uimtest::returnsWithoutWaiting(card, {}, [&] { mgr->closeWindows(); });
    });
    mgr->sendAccountInfoMessage();
    EXPECT_TRUE(returned);
    EXPECT_EQ(mgr->uimAccountAlertController(), nullptr);
    lumora::finishAsyncWork();
    EXPECT_EQ(card.sent().size(), 1u);
}

// Room is made only from a space the card reported, and a message at 0-4 is deleted only once
// it is kept in the SMS store; without an account store nothing is deleted, and with no slot
// free at all nothing is sent either: the reply could not land.
TEST_F(AccountTest, QueryMakesRoomOnlyWithMessagesKeptOnTheComputer) {
    const auto query = [&] {
        QString label;
        prompter.drive(QStringLiteral("uimAccountAlert"), [&](QWidget& w) {
            auto* close = child<QPushButton>(w, "cancelButton");
            ASSERT_TRUE(spinUntil([&] { return close->isEnabled(); }));
            label = child<QLabel>(w, "labelMessage")->text();
            close->click();
        });
        mgr->sendAccountInfoMessage();
        return label;
    };
    const QString sent = QStringLiteral("查询短信发送成功");
    for (int i : {0, 1, 3, 4, 7})
        card.putMessage(1, i, QStringLiteral("10086"), QStringLiteral("旧短信%1").arg(i));

    card.setSpace(50, 45, 4);  // the space read failed
    EXPECT_EQ(query(), sent);
    EXPECT_EQ(card.count("readMessage"), 0);
    EXPECT_EQ(card.count("delMessage"), 0);

    card.setSpace(50, 44);  // 6 free
    EXPECT_EQ(query(), sent);
    EXPECT_EQ(card.count("readMessage"), 0);

    card.setSpace(50, 45);  // 5 free, but no account yet: nothing can be kept
    EXPECT_EQ(query(), sent);
    EXPECT_EQ(card.count("readMessage"), 5);
    EXPECT_EQ(card.count("delMessage"), 0);

    card.setSpace(50, 50);  // full, and still nothing can be kept
    EXPECT_EQ(query(), QStringLiteral("上网卡短信已满，无法腾出空间接收查询结果"));
    EXPECT_EQ(card.count("readMessage"), 10);
    EXPECT_EQ(card.count("delMessage"), 0);
    EXPECT_EQ(card.sent().size(), 3u);

    base.setCurrentUid(kAccount);
    EXPECT_EQ(query(), sent);  // full, but room was made
    EXPECT_EQ(card.count("delMessage"), 4);
    for (int i : {0, 1, 3, 4})
        EXPECT_FALSE(card.hasMessage(1, i)) << i;
    EXPECT_TRUE(card.hasMessage(1, 7));
    const auto calls = card.calls();
    for (int i : {0, 1, 3, 4}) {
        const auto read =
            std::find(calls.begin(), calls.end(), "readMessage(1," + std::to_string(i) + ")");
        const auto del =
            std::find(calls.begin(), calls.end(), "delMessage(1," + std::to_string(i) + ")");
        EXPECT_LT(read, del) << i;
    }
    sms.close();
    EXPECT_EQ(
        sqlite3(
            folder + "/UserData/" + kAccount + "/sms",
            "SELECT group_concat(smsContent || ':' || senderPhoneNumber || ':' || smsType || ':' "
            "|| readStatus || ':' || datetime(sendTime / 1000, 'unixepoch'), '|') FROM "
            "(SELECT * FROM LMSms ORDER BY smsContent)"),
        QStringLiteral(
            "旧短信0:10086:2:0:2012-08-01 02:20:30|旧短信1:10086:2:0:2012-08-01 02:20:30|"
            "旧短信3:10086:2:0:2012-08-01 02:20:30|旧短信4:10086:2:0:2012-08-01 02:20:30"));
}

// An account message is stored, deleted from its own storage only when it is stored on the
// card at all, and shown: the key window takes it without a report; a shown window takes it
// and the report has no "Content"; otherwise the report carries the whole message and opening
// it shows the window.
TEST_F(AccountTest, AccountMessagesByWindowState) {
    arrive(message(3, "36963", "第一条", 2));
    EXPECT_EQ(card.calls().back(), "delMessage(2,3)");
    auto reports = posts.named(uim::kMessageReportNotificationName);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].object.pointer(), mgr.get());
    EXPECT_EQ(reports[0].userInfo.value("MsgID").toString(),
              "{8670611E-77BD-48D7-A597-5E20AB3A0786}");
    EXPECT_EQ(reports[0].userInfo.value("MsgName").toString(), "PopDataMessageNotificationName");
    const QVariantMap whole = reports[0].userInfo.value("UserInfo").toMap();
    EXPECT_EQ(whole.value("Content").toString(), "第一条");
    DlgAccountInfoMessage* window = mgr->accountInfoMessageController();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());

    // The user opens the report.
    post(uim::kPopDataMessageNotificationName, {}, whole);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(spinUntil([&] { return window->isActiveWindow(); }));
    ASSERT_TRUE(
        spinUntil([&] { return !posts.named(uim::kRemoveMessageReportNotificationName).empty(); }));

    const int before = card.count("delMessage");
    arrive(message(-1, "36963", "第二条"));  // delivered in a report: nothing to delete
    EXPECT_EQ(card.count("delMessage"), before);
    EXPECT_EQ(posts.named(uim::kMessageReportNotificationName).size(), 1u);  // key: no report

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return !window->isActiveWindow(); }));
    arrive(message(4, "36963", "第三条"));
    reports = posts.named(uim::kMessageReportNotificationName);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].userInfo.value("UserInfo").toMap().contains("Content"));
    EXPECT_EQ(window->arrayContent(), (QStringList{"第一条", "第二条", "第三条"}));
    window->closeWindow();

    // Three texts: the oldest shown first, next twice reaches the last.
    auto* next = child<QPushButton>(*window, "nextMessageButton");
    auto* prev = child<QPushButton>(*window, "preMessageButton");
    EXPECT_EQ(child<QLabel>(*window, "labelTotalMessage")->text(), "3");
    EXPECT_EQ(child<QLabel>(*window, "labelCurrentMessage")->text(), "1");
    EXPECT_EQ(child<QTextBrowser>(*window, "messageContents")->toPlainText(), "第一条");
    EXPECT_FALSE(prev->isEnabled());
    next->click();
    next->click();
    EXPECT_EQ(child<QLabel>(*window, "labelCurrentMessage")->text(), "3");
    EXPECT_EQ(child<QTextBrowser>(*window, "messageContents")->toPlainText(), "第三条");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(prev->isEnabled());
    child<QPushButton>(*window, "getHistoryRecord")->click();
    EXPECT_EQ(posts.named(uim::kGetAccountHistoryRecordNotificationName).size(), 1u);

    messages.close();
    EXPECT_EQ(
        sqlite3(folder + "/Messages",
                "SELECT group_concat(msgId || ':' || senderNumber || ':' || msgContent || ':' || "
                "datetime(recieveTime / 1000, 'unixepoch'), '|') FROM LMPakageMessage"),
        QStringLiteral("3:36963:第一条:2012-08-01 02:20:30|-1:36963:第二条:2012-08-01 02:20:30|"
                       "4:36963:第三条:2012-08-01 02:20:30"));
}

TEST(CardMessages, ReceiveTimeIsReadAtPlusEight) {
    const QDateTime t = uim::receiveTime(QStringLiteral("2012-08-01 10:20:30"));
    EXPECT_EQ(t.toUTC(), QDateTime(QDate(2012, 8, 1), QTime(2, 20, 30), QTimeZone::utc()));
    EXPECT_FALSE(uim::receiveTime(QStringLiteral("2012-13-01 10:20:30")).isValid());
    EXPECT_EQ(uim::storageOf({}), 1);
    EXPECT_EQ(uim::indexOf({{"MsgID", -1}}), -1);
    EXPECT_EQ(uim::indexOf({}), -1);
}

// The list finds messages wherever they sit below the device total; a second request is
// answered from the cache; other senders join it; a removal drops it.
TEST_F(AccountTest, CardMessageListAndCache) {
    card.setSpace(50, 3);
    for (int i : {2, 17, 40})
        card.putMessage(1, i, QStringLiteral("10086"), QStringLiteral("短信%1").arg(i));
    // The request comes back at once; the answer follows the card's.
    EXPECT_TRUE(uimtest::returnsWithoutWaiting(card, "readMessage", [&] {
        post(uim::kGetUimMessage);
        EXPECT_TRUE(posts.named(uim::kReturnUimMessage).empty());
    }));
    ASSERT_TRUE(posts.waitFor(uim::kReturnUimMessage, 1));
    auto answers = posts.named(uim::kReturnUimMessage);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].object.pointer(), &LMUimMgr::uimMessageKeys());
    EXPECT_EQ(LMUimMgr::uimMessageKeys(),
              (QStringList{"MsgID", "PhoneNum", "Content", "RecvTime"}));
    EXPECT_EQ(answers[0].userInfo.keys(), (QStringList{"17", "2", "40"}));
    EXPECT_EQ(answers[0].userInfo.value("40").toMap().value("Content").toString(), "短信40");
    EXPECT_EQ(card.count("readMessage"), 41);  // stops at the third message found

    arrive(message(9, "10010", "新短信"));
    arrive(message(5, "10010", "卡上的短信", 2));  // the card's storage: not what the list shows
    arrive(message(-1, "10010", "只在报告里"));
    post(uim::kGetUimMessage);
    answers = posts.named(uim::kReturnUimMessage);
    EXPECT_EQ(answers.back().userInfo.keys(), (QStringList{"17", "2", "40", "9"}));
    EXPECT_EQ(card.count("readMessage"), 41);  // not read again

    std::thread([&] {
        post(lmcdma::kDeviceNotificationName, {},
             {{"DeviceName", "ttyVT.Modem"}, {"Operation", 0}});
    }).join();
    pump();
    EXPECT_EQ(cacheKeys(), QStringList{"<none>"});

    card.setLoaded(false);
    post(uim::kGetUimMessage);
    answers = posts.named(uim::kReturnUimMessage);
    EXPECT_TRUE(answers.back().object.isNull());
    EXPECT_TRUE(answers.back().userInfo.isEmpty());
}

// Deletion only for a whole non-negative decimal that is a key of the current cache.
TEST_F(AccountTest, DeletionOnlyOfACachedIndex) {
    card.setSpace(50, 2);
    card.putMessage(1, 0, QStringLiteral("10086"), QStringLiteral("a"));
    card.putMessage(1, 3, QStringLiteral("10086"), QStringLiteral("b"));
    post(uim::kDeleteUimMessage, QStringLiteral("3"));  // no list yet
    EXPECT_EQ(posts.named(uim::kDeleteFailed).size(), 1u);
    post(uim::kGetUimMessage);
    ASSERT_TRUE(posts.waitFor(uim::kReturnUimMessage, 1));
    const struct {
        lumora::NotificationObject object;
    } refused[] = {{},
                   {QStringLiteral("abc")},
                   {QStringLiteral("-3")},
                   {QStringLiteral("3x")},
                   {QStringLiteral(" 3")},
                   {QStringLiteral("03")},
                   {QStringLiteral("1")},
                   {QStringLiteral("99999999999")},
                   {3}};
    for (const auto& r : refused)
        post(uim::kDeleteUimMessage, r.object);
    EXPECT_EQ(posts.named(uim::kDeleteFailed).size(), 1u + std::size(refused));
    EXPECT_EQ(card.count("delMessage"), 0);

    card.setDeleteResult(1);  // the card refuses: the entry stays
    post(uim::kDeleteUimMessage, QStringLiteral("3"));
    ASSERT_TRUE(posts.waitFor(uim::kDeleteFailed, 2u + std::size(refused)));
    EXPECT_EQ(cacheKeys(), (QStringList{"0", "3"}));

    card.setDeleteResult(0);
    EXPECT_TRUE(uimtest::returnsWithoutWaiting(card, "delMessage", [&] {
        post(uim::kDeleteUimMessage, QStringLiteral("3"));
        EXPECT_TRUE(posts.named(uim::kDeleteSuccess).empty());
    }));
    ASSERT_TRUE(posts.waitFor(uim::kDeleteSuccess, 1));
    EXPECT_EQ(posts.named(uim::kDeleteSuccess).size(), 1u);
    EXPECT_EQ(card.calls().back(), "delMessage(1,3)");
    EXPECT_EQ(cacheKeys(), QStringList{"0"});
    post(uim::kGetUimMessage);
    EXPECT_EQ(posts.named(uim::kReturnUimMessage).back().userInfo.keys(), QStringList{"0"});
}

// An account message that could not be stored stays on the card; a receive time that is no
// time is stored as the current one.
TEST_F(AccountTest, AccountMessageStaysOnTheCardUntilStored) {
    lumora::FakeClock clock;
    lumora::ScopedClock scoped(clock);
    LMUimMgr noStore(LMUimMgr::Options{[this] { return &card; }, [] { return nullptr; }});
    mgr.reset();
    arrive(message(6, "36963", "存不下"));
    EXPECT_EQ(card.count("delMessage"), 0);

    mgr = std::make_unique<LMUimMgr>(
        LMUimMgr::Options{[this] { return &card; }, [this] { return &messages; }});
    QVariantMap odd = message(7, "36963", "时间不对");
    odd.insert(QStringLiteral("RecvTime"), QStringLiteral("2012-08-01 25:99:00"));
    EXPECT_TRUE(uim::savePackageMessage(messages, odd));
    const auto list = messages.getPakageMsgListAscendByDate(true);
    ASSERT_TRUE(list && !list->empty());
    EXPECT_EQ(list->back()->recieveTime().toMSecsSinceEpoch(), qint64{1365498303} * 1000);
}

// A garbled device total does not keep the card busy: the list reads at most 1024 indexes.
TEST_F(AccountTest, ListReadsABoundedNumberOfIndexes) {
    card.setSpace(4000000000u, 1);
    post(uim::kGetUimMessage);
    ASSERT_TRUE(posts.waitFor(uim::kReturnUimMessage, 1));
    EXPECT_EQ(card.count("readMessage"), 1024);
    EXPECT_EQ(posts.named(uim::kReturnUimMessage).back().userInfo.size(), 0);
}
