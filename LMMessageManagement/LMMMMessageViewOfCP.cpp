/*
 * Shows the SMS exchanged with one number in a dialog that is built on first use and filled from
 * the message store. A number becomes the current target first, then the window is loaded, then
 * the text is written and scrolled to its end. A caller can take the container widget to embed, or
 * have the dialog opened beside a parent window. Later refresh notifications rewrite the text
 * through the same fill step.
 */
#include "LMMessageManagement/LMMMMessageViewOfCP.h"

#include <QDialog>
#include <QTextEdit>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMMessageManagement/LMMMConversation.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui_LMMMMessageViewAboutCP.h"

// Works on geometry(), which excludes the window frame. A parent at (100, 50) that is 800 wide
// puts the window at (900, 50).
void placeBesideParent(QWidget* window, QWidget* parent) {
    if (!window || !parent)
        return;
    const QRect p = parent->geometry();
    window->move(p.x() + p.width(), p.y());
}

LMMMMessageViewOfCP::LMMMMessageViewOfCP(std::shared_ptr<const LMMMContext> context,
                                         QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    context_->notificationCenter().addObserver(
        this, QString::fromLatin1(lmmm::kRefreshMessageBoard), {},
        [this](const lumora::Notification&) { refreshMessageBoard(); });
}

// The observer goes first, because its callback holds a bare pointer to this object. The dialog
// may already have been deleted by the window it was parented to; the QPointer is then null and
// the delete does nothing.
LMMMMessageViewOfCP::~LMMMMessageViewOfCP() {
    context_->notificationCenter().removeObserver(this);
    delete window_.data();
}

// Tests the window and not ui_: ui_ outlives a dialog deleted by its parent, and its widget
// pointers would then dangle.
QTextEdit* LMMMMessageViewOfCP::messageBoard() const {
    return window_ ? ui_->messageBoard : nullptr;
}

QWidget* LMMMMessageViewOfCP::boardContainer() const {
    return window_ ? ui_->boardContainer : nullptr;
}

// Makes the dialog without a parent; showMessagesOfUser gives it one. If the earlier dialog is
// gone, both the dialog and ui_ are made anew.
void LMMMMessageViewOfCP::loadWindow() {
    if (window_)
        return;
    auto* dialog = new QDialog;
    ui_ = std::make_unique<Ui::LMMMMessageViewAboutCP>();
    ui_->setupUi(dialog);
    connect(ui_->closeMessageBoard, &QPushButton::clicked, dialog, &QDialog::accept);
    window_ = dialog;
}

bool LMMMMessageViewOfCP::setCurrentContactPerson(const QString& number) {
    if (number.isEmpty())
        return false;
    currentTarget_ = number;
    return true;
}

// Refused until a user is known. It changes the target alone: the text follows at the next
// refresh.
bool LMMMMessageViewOfCP::setContactPerson(const QString& number) {
    if (currentUser_.isEmpty())
        return false;
    return setCurrentContactPerson(number);
}

// When the store returns no list, the board is set from an empty one, so no text of an earlier
// number stays.
void LMMMMessageViewOfCP::fill() {
    if (!window_)
        return;
    std::vector<std::shared_ptr<LMSms>> messages;
    if (auto list = context_->messageStore().getSmsRecordsByMobile(
            currentTarget_, 0, LMSmsDataMgr::kAnyReadState, false))
        messages = std::move(*list);
    lmmm::setConversation(*ui_->messageBoard, lmmm::boardLines(messages));
    lmmm::scrollToEnd(*ui_->messageBoard);
}

// The user argument is not stored, so a board obtained this way alone does not react to
// refreshMessageBoard. The returned widget belongs to the dialog.
QWidget* LMMMMessageViewOfCP::messageBoardOfUser(const QString&, const QString& number) {
    if (!setCurrentContactPerson(number))
        return nullptr;
    loadWindow();
    fill();
    return ui_->boardContainer;
}

void LMMMMessageViewOfCP::showMessagesOfUser(const QString& user, const QString& number,
                                             QWidget* parentWindow) {
    // Once only: a board that has its user has been shown.
    if (!currentUser_.isEmpty() || user.isEmpty())
        return;
    currentUser_ = user;
    if (!setCurrentContactPerson(number))
        return;
    loadWindow();
    fill();
    QDialog* dialog = window_;
    if (parentWindow) {
        // The flags must be passed along: setParent without them would turn the dialog into an
        // embedded child widget. Placing comes after it, since reparenting moves the widget.
        dialog->setParent(parentWindow->window(), dialog->windowFlags() | Qt::Dialog);
        placeBesideParent(dialog, parentWindow->window());
    }
    dialog->setWindowModality(parentWindow ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<LMMMMessageViewOfCP> self(this);
    connect(dialog, &QDialog::finished, this, [self, dialog] {
        dialog->hide();
        dialog->close();
        if (self)
            self->context_->notificationCenter().post(
                QString::fromLatin1(lmmm::kCloseMessageBoard));
    });
    dialog->open();
}

void LMMMMessageViewOfCP::refreshMessageBoard() {
    if (currentTarget_.isEmpty() || currentUser_.isEmpty())
        return;
    fill();
}
