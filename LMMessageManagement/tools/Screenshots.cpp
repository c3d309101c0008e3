// lmmm-screenshots <output folder> [<data folder>]: opens the message manager offscreen on a
// data folder filled with SMS, package and system messages and a few contacts (a new
// temporary one unless given), with a stand-in for the UIM manager that lists three messages
// on the card, and saves a screenshot of each view and window as <output>/<layout>-<what>.png.
// Prints the files it wrote; exits 1 when one could not be written.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <memory>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/messagefiles/MessageFileManager.h"
#include "LMMessageManagement/LMMMMessageReader.h"
#include "LMMessageManagement/LMMMMessageViewOfCP.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMSearchManager.h"
#include "LMMessageManagement/LMMMTableDelegate.h"
#include "LMMessageManagement/LMMMWindowController.h"
#include "LMMessageManagement/LMMessageManagementDelegate.h"
#include "LMMessageManagement/LMPersonSmsHistoryViewDelegate.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/Windows.h"

namespace {

const QString kOwn = QStringLiteral("13312345678");
const QString kFriend = QStringLiteral("13800000001");

// The list is created on first use and keeps the order in which the pictures were saved.
QStringList& written() {
    static QStringList files;
    return files;
}
// Nothing resets this, so one missed picture decides the exit status while the later ones are
// still taken.
bool failed = false;

// Handling one event may post others, such as a layout followed by a repaint, so several passes
// are made. The count is fixed; work that needs more passes is not waited for.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A null window counts as a failure instead of being dereferenced. The file is named after the
// folder and the given name, as in out/LMMMView-10000.png.
void shot(QWidget* window, const QString& out, const QString& name) {
    settle();
    const QString path = out + u'/' + name + QStringLiteral(".png");
    if (window && lumora::ui::saveScreenshot(window, path))
        written() << path;
    else
        failed = true;
}

// The UIM manager's answers: the messages on the card.
class CardStandIn {
  public:
    // The messages are in place before the observer is added, so the first request already gets
    // the full set.
    explicit CardStandIn(lumora::NotificationCenter& center) : center_(center) {
        add(0, kFriend, QStringLiteral("晚上一起吃饭吗？"), QStringLiteral("2013-04-08 18:30:00"));
        add(1, QStringLiteral("10086"), QStringLiteral("您的话费余额为 20.15 元，请及时充值。"),
            QStringLiteral("2013-04-09 08:00:00"));
        add(2, QStringLiteral("13800000002"), QStringLiteral("收到，谢谢！"),
            QStringLiteral("2013-04-07 09:00:00"));
        center_.addObserver(this, QString::fromLatin1(lmmm::kGetUimMessage), {},
                            [this](const lumora::Notification&) {
                                // The reply is posted from inside the handler of the request. It
                                // carries the address of keys_, a member, so the list outlives the
                                // call.
                                center_.post(QString::fromLatin1(lmmm::kReturnUimMessage), &keys_,
                                             messages_);
                            });
    }
    // The handler captures this object, so it must be unregistered before the object goes away.
    ~CardStandIn() { center_.removeObserver(this); }

  private:
    // Entries are keyed by the id as text while MsgID holds the number: id 2 is stored under "2"
    // with the value 2. Adding the same id again would replace the earlier message.
    void add(int id, const QString& phone, const QString& content, const QString& time) {
        messages_.insert(QString::number(id), QVariantMap{{QStringLiteral("MsgID"), id},
                                                          {QStringLiteral("PhoneNum"), phone},
                                                          {QStringLiteral("Content"), content},
                                                          {QStringLiteral("RecvTime"), time}});
    }
    // Held by reference and used in the destructor, so the center must outlive this object; main()
    // declares it earlier for that.
    lumora::NotificationCenter& center_;
    // These names must match the keys used in add(), and they are the ones the message model maps
    // to its properties.
    const QStringList keys_{QStringLiteral("MsgID"), QStringLiteral("PhoneNum"),
                            QStringLiteral("Content"), QStringLiteral("RecvTime")};
    QVariantMap messages_;
};

// Stores one contact, a conversation of six SMS, two package messages and two system messages.
// Times are relative to now, so the pictures show recent dates whenever the tool runs.
void fill(LMSmsDataMgr& sms, LMMessageDataMgr& messages, LMContactDataMgr& contacts) {
    const QDateTime now = QDateTime::currentDateTime();
    auto c = LMContactDataMgr::newContact(contacts);
    c->setContactName(QStringLiteral("张三"));
    c->setMobile(kFriend);
    contacts.addNewContact(c);
    const char* lines[] = {
        "明天上午的会议改到下午三点了。", "好的，我准时到。", "记得带上项目资料。",
        "没问题，已经打印好了。",         "会后一起吃饭吧？", "好啊！"};
    for (int i = 0; i < 6; ++i) {
        // Odd lines are the user's own, so the two sides alternate, beginning with the friend.
        // Numbers, name and kind below all follow from this flag.
        const bool own = i % 2 == 1;
        auto s = LMSmsDataMgr::newSms(sms);
        s->setSenderPhoneNumber(own ? kOwn : kFriend);
        s->setSenderName(own ? QString() : QStringLiteral("张三"));
        s->setRecieverPhoneNumber(own ? kFriend : kOwn);
        s->setSendTime(now.addSecs(-3600 * (6 - i)));
        s->setSmsType(own ? 1 : 2);
        s->setReadStatus(1);
        s->setSmsContent(QString::fromUtf8(lines[i]));
        sms.saveMsg(s);
    }
    messages.addPakageMsg([&](LMPakageMessage& m) {
        m.setMsgId(1);
        m.setSenderNumber(QStringLiteral("36963"));
        m.setRecieveTime(now.addDays(-1));
        m.setMsgContent(QStringLiteral(
            "尊敬的客户，您本月套餐内国内流量共 2048MB，已使用 356MB，剩余 1692MB。"));
    });
    messages.addPakageMsg([&](LMPakageMessage& m) {
        m.setMsgId(2);
        m.setSenderNumber(QStringLiteral("36963"));
        m.setRecieveTime(now.addDays(-20));
        m.setMsgContent(QStringLiteral("尊敬的客户，您本月套餐内通话 300 分钟，已使用 120 分钟。"));
    });
    messages.addSystemMsg([&](LMSystemMessage& m) {
        m.setMsgId(1);
        m.setMsgTitle(QStringLiteral("系统维护"));
        m.setRecieveTime(now.addDays(-2));
        m.setMsgContent(QStringLiteral("本周六凌晨 2:00-4:00 系统维护，期间网上营业厅暂停服务。"));
    });
    // This message gets no title, so its row shows the transformer's placeholder 无标题.
    messages.addSystemMsg([&](LMSystemMessage& m) {
        m.setMsgId(2);
        m.setRecieveTime(now.addDays(-5));
        m.setMsgContent(QStringLiteral("客户端已更新到新版本，欢迎使用。"));
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The platform is read when QApplication is constructed, so it must be set before that. A
    // value chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lmmm-screenshots <output folder> [<data folder>]\n");
        // Wrong usage gives 2, apart from the 1 that stands for a failed run.
        return 2;
    }
    // An absolute path keeps the printed file names valid from any working directory.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    // Declared ahead of the store, so the folder is removed after the managers using it are gone.
    QTemporaryDir temp;
    const QString data = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();

    lumora::ui::ScriptedPrompter prompter;  // no alert is expected; none may block
    lumora::ui::ScopedPrompter scopedPrompter(prompter);
    lumora::NotificationCenter center;
    DataMgr base(data, center);
    base.setCurrentUid(kOwn);
    LMContactDataMgr contacts(base, center);
    LMSmsDataMgr sms(base, &contacts, center);
    LMMessageDataMgr messages(base, sms, center);
    fill(sms, messages, contacts);
    CardStandIn card(center);

    LMMMContext context;
    context.center = &center;
    context.messages = &messages;
    context.contacts = &contacts;
    context.currentUser = [] { return QStringLiteral("u1"); };
    {
        // The inner block ends the life of the entry object while the managers it refers to still
        // exist.
        LMMessageManagementDelegate entry(context);
        entry.showMessageManagementWindow();
        LMMMWindowController& w = *entry.mmWindow();
        LMMMTableDelegate& table = *w.tableDelegate();
        table.selectOutlineItem(table.cardNode());
        shot(w.window(), out, QStringLiteral("LMMMView-10000"));
        w.switchViewWithIndex(10001);
        shot(w.window(), out, QStringLiteral("LMMMView-10001"));
        w.switchViewWithIndex(10002);
        shot(w.window(), out, QStringLiteral("LMMMView-10002"));
        w.switchViewWithIndex(10003);
        shot(w.window(), out, QStringLiteral("LMMMView-10003"));
        // The search is started without filling in the form.
        w.searchManager()->beginSearch();
        shot(w.window(), out, QStringLiteral("LMMMView-search-results"));

        // The table still holds search results here; going back to the package view makes row 0 a
        // package message. The row is copied, so the address posted next does not point into the
        // table model.
        w.switchViewWithIndex(10001);
        LMMMMessageModel row = table.tableModel().row(0).message;
        center.post(QString::fromLatin1(lmmm::kShowMessageReader), &row);
        shot(w.messageReader()->window(), out, QStringLiteral("LMMMMessageView"));
        // The reader is closed before the next window is shown, and settle() lets the closing
        // finish.
        w.messageReader()->closeMessageReader();
        settle();

        auto board = entry.messageBoardInstance();
        board->showMessagesOfUser(QStringLiteral("u1"), kFriend, w.window());
        // The board comes back as an interface, and the cast reaches the concrete class for its
        // window.
        shot(static_cast<LMMMMessageViewOfCP*>(board.get())->window(), out,
             QStringLiteral("LMMMMessageViewAboutCP"));
        auto history = entry.msgViewControllerWithContactPhoneNum(kFriend, QStringLiteral("张三"));
        // The history view is not placed in another window here, so it is given a size and shown
        // on its own.
        history->view()->resize(360, 420);
        history->view()->show();
        shot(history->view(), out, QStringLiteral("LMPersonSmsHistoryView"));
        // Both are released by hand while the entry object that supplied them is still alive.
        history.reset();
        board.reset();
    }
    // The application's event loop is not run, so deferred deletions are carried out here, while
    // the center and managers still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QString& f : written())
        std::printf("%s\n", qPrintable(f));
    // An alert that no one expected fails the run even when every picture was saved.
    if (!prompter.failures().isEmpty())
        failed = true;
    return failed ? 1 : 0;
}
