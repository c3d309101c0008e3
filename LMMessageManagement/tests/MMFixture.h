#pragma once
// The message manager on a private data folder: real SQLite stores, a private notification
// centre, a fake clock (2013-04-09 09:05:03 UTC; the tests run in Asia/Shanghai), a scripted
// prompter and file chooser, and a stand-in for the UIM manager that answers the card-message
// requests inside their post after a nested event loop, as the real one does while it reads
// the card.
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <memory>
#include <utility>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/WallClock.h"
#include "LMDataMgr/messagefiles/MessageFileManager.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMTableDelegate.h"
#include "LMMessageManagement/LMMMWindowController.h"
#include "LMMessageManagement/LMMessageManagementDelegate.h"
#include "platform/core/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"

namespace mmtest {

// The list is static because its address is posted as the notification's object; it has to stay
// valid however long a receiver holds on to it.
inline const QStringList& cardKeys() {
    static const QStringList keys{QStringLiteral("MsgID"), QStringLiteral("PhoneNum"),
                                  QStringLiteral("Content"), QStringLiteral("RecvTime")};
    return keys;
}

// The UIM manager's side of the card-message exchange.
class UimStandIn {
  public:
    explicit UimStandIn(lumora::NotificationCenter& center) : center_(center) {
        center_.addObserver(this, QString::fromLatin1(lmmm::kGetUimMessage), {},
                            [this](const lumora::Notification&) { list(); });
        center_.addObserver(this, QString::fromLatin1(lmmm::kDeleteUimMessage), {},
                            [this](const lumora::Notification& n) { remove(n); });
    }
    ~UimStandIn() { center_.removeObserver(this); }

    // When false, a list request gets a reply without contents and each deletion fails.
    bool card = true;
    bool refuseDeletion = false;
    // The map sorts its keys as text, so "12" comes before "3", and the order of delivery says
    // nothing about age.
    QVariantMap messages;  // message id text -> SMS dictionary
    int listRequests = 0;
    // Ids as they were asked for, logged before the outcome is known, so refused deletions are in
    // here as well.
    QStringList deletions;
    // Deletions answered on a later pass of the main loop (a card asked on a worker).
    bool answerLater = false;
    // Runs once, inside the next request's nested loop (a user acting meanwhile).
    std::function<void()> duringRequest;

    // Adding an id that is already present replaces its message. The id is kept twice: as text in
    // the key, which deletions look up, and as a number in the dictionary.
    void add(int id, const QString& phone, const QString& content, const QString& time) {
        messages.insert(QString::number(id), QVariantMap{{QStringLiteral("MsgID"), id},
                                                         {QStringLiteral("PhoneNum"), phone},
                                                         {QStringLiteral("Content"), content},
                                                         {QStringLiteral("RecvTime"), time}});
    }

  private:
    void readCard() {
        // The hook is taken out before it runs, so a request it causes itself does not run it a
        // second time.
        auto hook = std::exchange(duringRequest, {});
        if (hook)
            lumora::runOnMain(hook);
        // A nested loop of its own, as a card read that waits on the main thread would run.
        bool done = false;
        // The flag is captured by reference; that holds because the loop below can't end before
        // this has run. Being queued, it also wakes the wait, which could otherwise block with no
        // event to come.
        lumora::runOnMain([&] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void list() {
        ++listRequests;
        readCard();
        // Looked at after the nested loop, so a hook that changes card or messages during the read
        // decides what is answered.
        if (!card)
            center_.post(QString::fromLatin1(lmmm::kReturnUimMessage));
        else
            center_.post(QString::fromLatin1(lmmm::kReturnUimMessage), &cardKeys(), messages);
    }
    void remove(const lumora::Notification& n) {
        const QString id = n.object.text();
        deletions << id;
        if (answerLater) {
            // The id is captured by value, since the notification is gone by the time this runs.
            // This path skips readCard, so a duringRequest hook stays in place for the next
            // request.
            lumora::runOnMain([this, id] { answerDeletion(id); });
            return;
        }
        readCard();
        answerDeletion(id);
    }
    void answerDeletion(const QString& id) {
        if (!card || refuseDeletion || !messages.contains(id)) {
            center_.post(QString::fromLatin1(lmmm::kDeleteFailed));
            return;
        }
        // Removed before success is posted, so a receiver that lists the card again inside the
        // notification already gets the shorter list.
        messages.remove(id);
        center_.post(QString::fromLatin1(lmmm::kDeleteSuccess));
    }
    lumora::NotificationCenter& center_;
};

// The order of the members matters. The clock is installed and the centre built before the stores
// that use them, each store comes after those it is given, and destruction runs the other way
// round. The entry is declared last and built in the constructor's body, when everything its
// context points to exists.
struct MMFixture {
    static constexpr const char* kAccount = "13312345678";

    lumora::test::TempDir tmp;
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    lumora::NotificationCenter center;
    QString folder = QString::fromStdString(tmp.file("LumoraClient"));
    DataMgr base{folder, center};
    LMContactDataMgr contacts{base, center};
    LMSmsDataMgr sms{base, &contacts, center};
    LMMessageDataMgr messages{base, sms, center};
    QString user = QStringLiteral("u1");                  // "UserID"
    QString accountName = QString::fromLatin1(kAccount);  // "UserName", in SMS backups
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::test::TestFileChooser chooser;
    UimStandIn uim{center};
    std::unique_ptr<LMMessageManagementDelegate> entry;

    MMFixture() {
        base.setCurrentUid(QString::fromLatin1(kAccount));
        entry = std::make_unique<LMMessageManagementDelegate>(context());
    }
    ~MMFixture() {
        entry.reset();
        // Controllers released by closed windows go before the stores they use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        lumora::ui::test::pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The pointers are borrowed from the fixture and the lambdas capture it, so the context is
    // good for the fixture's lifetime only. The user is read at each call: a test can log out by
    // clearing user after the entry was built.
    LMMMContext context() {
        LMMMContext c;
        c.center = &center;
        c.messages = &messages;
        c.contacts = &contacts;
        c.currentUser = [this] { return user; };
        c.makeFileManager = [this] {
            return std::make_unique<MessageFileManager>(messages, contacts,
                                                        [this] { return accountName; });
        };
        return c;
    }

    // Runs the deletions queued with deleteLater (the tests run no event loop of their own).
    static void deleteReleased() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Shows the window; its controller.
    LMMMWindowController& open() {
        entry->showMessageManagementWindow();
        LMMMWindowController* c = entry->mmWindow();
        EXPECT_NE(c, nullptr);
        // Lets work queued while the window was being shown finish before the test acts on it. The
        // returned reference lasts until the window is closed and its controller deleted; tests
        // that close it hold a QPointer instead.
        lumora::ui::test::pump();
        return *c;
    }
    // This and the two lookups below go through the entry's current window each time, so they
    // follow a window that was closed and opened again, and they need one to be open.
    LMMMTableDelegate& table() { return *entry->mmWindow()->tableDelegate(); }
    QTableView& resultTable() {
        return *lumora::ui::test::child<QTableView>(*entry->mmWindow()->window(), "resultTable");
    }
    QTreeView& outline() {
        return *lumora::ui::test::child<QTreeView>(*entry->mmWindow()->window(),
                                                   "messageIndexTable");
    }

    // Clicks the card node as a user would.
    void clickCardNode() {
        QTreeView& tree = outline();
        // The card node is the first child of the first top-level row.
        const QModelIndex card = tree.model()->index(0, 0, tree.model()->index(0, 0));
        ASSERT_TRUE(card.isValid());
        // An item outside the viewport has no usable rectangle there, so it is scrolled into view
        // before the click is aimed at its centre.
        tree.scrollTo(card);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(card).center());
    }
    void selectRows(QTableView& t, std::initializer_list<int> rows) {
        // Each call starts afresh and then adds whole rows one by one, so {0, 2} selects those two
        // without row 1.
        t.clearSelection();
        for (int r : rows)
            t.selectionModel()->select(t.model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Makes the first listed row current, as a click would. NoUpdate keeps this from altering
        // the selection just made; an empty list leaves the current index alone.
        if (rows.size() > 0)
            t.selectionModel()->setCurrentIndex(t.model()->index(*rows.begin(), 0),
                                                QItemSelectionModel::NoUpdate);
    }

    QString messagesFile() const { return folder + QStringLiteral("/Messages"); }

    // ---- store content ----
    QDateTime daysAgo(double days) const {
        // Counts back from the fake clock and takes fractions: 0.5 gives 0.5 * 86400 * 1000 =
        // 43,200,000 ms, twelve hours earlier. After a test moves the clock, later calls follow
        // it.
        return lumora::wallClockNow().addMSecs(-static_cast<qint64>(days * 86400 * 1000));
    }
    std::shared_ptr<LMSms> addSms(const QString& from, const QString& to, const QDateTime& time,
                                  const QString& content, qint64 type = 2,
                                  const QString& senderName = {}) {
        auto ctx = sms.managedObjectContext();
        auto s = LMSmsDataMgr::newSms(sms);
        s->setSenderPhoneNumber(from);
        s->setRecieverPhoneNumber(to);
        s->setSendTime(time);
        s->setSmsType(type);
        s->setReadStatus(1);
        s->setSmsContent(content);
        // The text doubles as the id, so messages that should count as different need different
        // contents.
        s->setSmsId(content);
        // Tests for null, not for empty: leaving the argument out sets no name, while an empty but
        // non-null string would be stored as one.
        if (!senderName.isNull())
            s->setSenderName(senderName);
        EXPECT_TRUE(sms.saveMsg(s));
        return s;
    }
    std::shared_ptr<LMPakageMessage> addPackage(qint64 id, const QString& content,
                                                const QDateTime& time, const QString& title = {}) {
        std::shared_ptr<LMPakageMessage> out;
        EXPECT_TRUE(messages.addPakageMsg([&](LMPakageMessage& m) {
            m.setMsgId(id);
            // A fixed sender for package messages; the export test looks for this number at the
            // start of the message's line.
            m.setSenderNumber(QStringLiteral("36963"));
            m.setMsgContent(content);
            m.setRecieveTime(time);
            m.setMsgTitle(title);
        }));
        return out;
    }
    void addSystem(qint64 id, const QString& content, const QDateTime& time,
                   const QString& title = {}) {
        EXPECT_TRUE(messages.addSystemMsg([&](LMSystemMessage& m) {
            m.setMsgId(id);
            m.setMsgContent(content);
            m.setMsgTitle(title);
            m.setRecieveTime(time);
        }));
    }
    void addContact(const QString& name, const QString& number, bool deleted = false) {
        auto c = LMContactDataMgr::newContact(contacts);
        c->setContactName(name);
        c->setMobile(number);
        // The contact is still saved, just marked. The search test uses this to show that a
        // sender's stored name gives way to the number.
        if (deleted)
            c->setDeleted(QStringLiteral("1"));
        EXPECT_TRUE(contacts.addNewContact(c));
    }
};

// The contents of a table's rows, in order.
inline QStringList contents(const LMMMMessageTableModel& model) {
    // The placeholder row is included, so a view without messages reads as {"没有数据"}, while a model
    // without rows gives an empty list. Tests rely on the difference.
    QStringList out;
    for (const LMMMRow& r : model.rows())
        out << r.message.messageContent;
    return out;
}

}  // namespace mmtest
