/*
 * Keeps the manager's window controller and the shared board behind weak pointers, so calls that
 * arrive when either is gone are ignored or make a new one. Both end in one of two ways. A close
 * notice clears the pointer first and lets the object go later, while closeWindows() deletes both
 * at once. The context is held by a shared pointer and passed on to whatever is made here, so
 * boards and history views given to callers can outlive this object.
 */
#include "LMMessageManagement/LMMessageManagementDelegate.h"

#include "LMMessageManagement/LMMMMessageViewOfCP.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMWindowController.h"
#include "LMMessageManagement/LMPersonSmsHistoryViewDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Windows.h"

LMMessageManagementDelegate* LMMessageManagementDelegate::shared() {
    // Never released: the bundle stays loaded for the life of the process.
    static LMMessageManagementDelegate* instance = [] {
        auto* d = new LMMessageManagementDelegate();
        // The instance is never destroyed, so its destructor cannot delete the windows; this
        // callback does it instead.
        lumora::ui::onQuit([d] { d->closeWindows(); });
        return d;
    }();
    return instance;
}

LMMessageManagementDelegate::LMMessageManagementDelegate(LMMMContext context, QObject* parent)
    : QObject(parent), context_(std::make_shared<const LMMMContext>(std::move(context))) {
    // No parent is given, so this object has to end the controller itself, through release() or
    // closeWindows().
    mmWindow_ = new LMMMWindowController(context_);
    lumora::NotificationCenter& c = context_->notificationCenter();
    c.addObserver(this, QString::fromLatin1(lmmm::kCloseMessageBoard), {},
                  [this](const lumora::Notification& n) { closeMessageBoard(n); });
    c.addObserver(this, QString::fromLatin1(lmmm::kCloseMainView), {},
                  [this](const lumora::Notification& n) { closeMainView(n); });
}

LMMessageManagementDelegate::~LMMessageManagementDelegate() {
    // The observers capture this, so they go first: a close notice posted while the windows are
    // deleted must not reach a half-destroyed entry.
    context_->notificationCenter().removeObserver(this);
    closeWindows();
}

LMMMWindowController* LMMessageManagementDelegate::mmWindow() const {
    return mmWindow_;
}

LMMMMessageViewOfCP* LMMessageManagementDelegate::messageBoard() const {
    return messageBoard_;
}

void LMMessageManagementDelegate::closeWindows() {
    // Deleting null does nothing and the weak pointers clear themselves, so a second call is
    // harmless.
    delete mmWindow_.data();
    delete messageBoard_.data();
}

void LMMessageManagementDelegate::showMessageManagementWindow() {
    if (!mmWindow_)
        mmWindow_ = new LMMMWindowController(context_);
    mmWindow_->showWindow();
}

void LMMessageManagementDelegate::switchViewByIndex(qint64 viewIndex) {
    // Without a controller the request is dropped; only showMessageManagementWindow() makes a new
    // one.
    if (mmWindow_)
        mmWindow_->switchViewByIndex(viewIndex);
}

void LMMessageManagementDelegate::setCurrentContactPerson(const QString& number) {
    if (mmWindow_)
        mmWindow_->selectContactPerson(number);
}

void LMMessageManagementDelegate::closeMainView(const lumora::Notification& n) {
    // Several controllers may post this notice, so only the one whose address matches ours is let
    // go.
    if (!mmWindow_ || n.object.pointer() != static_cast<const void*>(mmWindow_.data()))
        return;
    LMMMWindowController* closing = mmWindow_;
    // Cleared before the release, so a request to show the window from here on gets a fresh
    // controller.
    mmWindow_ = nullptr;
    // Inside the card's reply the controller's companions may still be on the stack.
    closing->release();
}

void LMMessageManagementDelegate::closeMessageBoard(const lumora::Notification&) {
    // The notice's object is not compared, so the close of a board made by messageBoardInstance()
    // drops the shared one too. Deletion is deferred because the board may itself be the sender,
    // still on the stack.
    if (LMMMMessageViewOfCP* board = messageBoard_) {
        messageBoard_ = nullptr;
        board->deleteLater();
    }
}

QWidget* LMMessageManagementDelegate::messageBoardOfUser(const QString& user,
                                                         const QString& number) {
    if (!messageBoard_)
        messageBoard_ = new LMMMMessageViewOfCP(context_);
    return messageBoard_->messageBoardOfUser(user, number);
}

std::unique_ptr<LMMessageBoard> LMMessageManagementDelegate::messageBoardInstance() {
    // The caller owns this board; it is not kept in messageBoard_, so refreshMessageBoard() does
    // not reach it.
    return std::make_unique<LMMMMessageViewOfCP>(context_);
}

QWidget* LMMessageManagementDelegate::messageBoardAboutContactPerson(const QString& number,
                                                                     LMMessageBoard* board) {
    // The cast gives null for a null board as well as for one of another class, and both answer
    // null.
    auto* ours = dynamic_cast<LMMMMessageViewOfCP*>(board);
    return ours ? ours->messageBoardOfUser(QString(), number) : nullptr;
}

void LMMessageManagementDelegate::refreshMessageBoard() {
    if (messageBoard_)
        messageBoard_->refreshMessageBoard();
}

std::unique_ptr<LMSmsHistoryView> LMMessageManagementDelegate::msgViewControllerWithContactPhoneNum(
    const QString& number, const QString& name) {
    return std::make_unique<LMPersonSmsHistoryViewDelegate>(context_, number, name);
}
