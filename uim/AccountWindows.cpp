/*
 * Runs two account windows: one sends the package query and then counts down to its own closing,
 * the other pages through the account messages received. In the query window, start() hands
 * sendingMessage() to a worker, whose answer picks one of three return methods on the main thread;
 * each goes through result(), which starts the countdown. The close button's enabled state doubles
 * as the sign that the query is over, and reject() and closeEvent() both go by it. Closing either
 * window stops the modal session and hides the window without deleting it.
 */
#include "uim/AccountWindows.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainTimer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_accountInfoMessage.h"
#include "ui_uimAccountAlert.h"
#include "uim/CardMessages.h"
#include "uim/UimConsole.h"
#include "uim/UimNotifications.h"

using namespace std::chrono_literals;
using lumora::ui::Prompter;

// ---- DlgUimAccountAlert ----

DlgUimAccountAlert::DlgUimAccountAlert(LMStandardAT* card, LMMessageDataMgr* store, QWidget* parent)
    : QDialog(parent), ui_(new Ui::uimAccountAlert), card_(card), store_(store) {
    LUMORA_ASSERT_MAIN_THREAD();
    ui_->setupUi(this);
    connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { closeWindow(); });
}

DlgUimAccountAlert::~DlgUimAccountAlert() = default;

void DlgUimAccountAlert::start() {
    LUMORA_ASSERT_MAIN_THREAD();
    // started_ is never cleared, so one window sends at most one query; another needs a new
    // window.
    if (started_)
        return;
    started_ = true;
    setLabel(QStringLiteral("正在发送套餐查询短信，请耐心等候... ..."));
    setCloseButton(false);
    adjustSize();
    lumora::ui::centerWindow(this);
    // The worker gets its own copies of the two pointers and nothing of the window, which may be
    // deleted while the send goes on. The card and the store must outlive the send.
    lumora::runAsync(
        this, [card = card_, store = store_] { return sendingMessage(card, store); },
        [this](QueryResult r) {
            switch (r) {
                case QueryResult::Sent:
                    sendingMessageReturnTrue();
                    break;
                case QueryResult::NotSent:
                    sendingMessageReturnFalse();
                    break;
                case QueryResult::NoRoom:
                    sendingMessageReturnNoRoom();
                    break;
            }
        });
}

DlgUimAccountAlert::QueryResult DlgUimAccountAlert::sendingMessage(LMStandardAT* card,
                                                                   LMMessageDataMgr* store) {
    if (!card)
        return QueryResult::NotSent;
    _STATUS_SPACE space{};
    // Room is made only from a space the card reported: a failed read says nothing about it.
    if (card->getMessageSpaceStatus(&space) == 0 &&
        space.uiDeviceTotal - space.uiDeviceUsed <= 5u) {
        // Reached with 5 or fewer slots free: 15 used of 20 comes in here, 14 does not. The
        // subtraction is unsigned, so a used count above the total would wrap to a large number
        // and skip this block.
        int kept = 0;
        for (int index = 0; index < 5; ++index) {
            const auto sms = card->readMessage(1, index);
            if (!sms)
                continue;  // an empty slot, or unreadable: left alone
            // The card's copy goes only once the message is kept on the computer.
            if (!store || !uim::keepAsSms(*store, *sms))
                continue;
            // Only a deletion the card confirms frees a slot, so only that is counted; a message
            // kept but not deleted still takes up its place.
            if (card->delMessage(1, index) == 0)
                ++kept;
        }
        uim::console(
            QStringLiteral("package query: %1 card messages moved to the SMS store").arg(kept));
        // The reply is stored in the device memory: with no slot there it would be lost.
        if (space.uiDeviceTotal == space.uiDeviceUsed && kept == 0)
            return QueryResult::NoRoom;
    }
    // Also reached when the space could not be read: the query is then sent without making room.
    // The card answers 0 for success, and any other value counts as not sent.
    return card->sendMessage(QString::fromLatin1(uim::kAccountServiceNumber),
                             QString::fromLatin1(uim::kPackageQueryText)) == 0
               ? QueryResult::Sent
               : QueryResult::NotSent;
}

void DlgUimAccountAlert::sendingMessageReturnTrue() {
    result(QStringLiteral("查询短信发送成功"));
}

void DlgUimAccountAlert::sendingMessageReturnFalse() {
    result(QStringLiteral("查询短信发送失败"));
}

void DlgUimAccountAlert::sendingMessageReturnNoRoom() {
    result(QStringLiteral("上网卡短信已满，无法腾出空间接收查询结果"));
}

void DlgUimAccountAlert::result(const QString& text) {
    setLabel(text);
    // From here on reject() and closeEvent() let the window go.
    setCloseButton(true);
    // Resetting the counter and stopping an earlier timer lets a further result start a full
    // countdown instead of running two at once.
    counter_ = 0;
    if (myTimer_)
        myTimer_->stop();
    // Common: the countdown runs while the window is modal.
    myTimer_ = lumora::MainTimer::schedule(this, 1s, true, lumora::MainTimer::Mode::Common,
                                           [this](lumora::MainTimer&) { countTime(); });
}

void DlgUimAccountAlert::countTime() {
    // Ticks with the counter at 0, 1 and 2 show 3, 2 and 1. The fourth finds 3, shows 0 and
    // closes, so the window stays about four seconds after the result.
    if (counter_ <= 2) {
        ui_->cancelButton->setText(QStringLiteral("关闭(%1)").arg(3 - counter_));
    } else {
        ui_->cancelButton->setText(QStringLiteral("关闭(0)"));
        ++counter_;
        closeWindow();
        return;
    }
    ++counter_;
}

void DlgUimAccountAlert::setLabel(const QString& text) {
    ui_->labelMessage->setText(text);
}

void DlgUimAccountAlert::setCloseButton(bool enabled) {
    ui_->cancelButton->setEnabled(enabled);
}

// Shared by the button, the Escape key through reject(), and the last tick, which stops the timer
// from inside its own callback.
void DlgUimAccountAlert::closeWindow() {
    if (myTimer_)
        myTimer_->stop();
    Prompter::current().stopModal(this, 0);
    hide();
}

// The pointer stays set after a stop, so being non-null alone does not mean the countdown is
// running.
bool DlgUimAccountAlert::timerActive() const {
    return myTimer_ && myTimer_->isActive();
}

// Until the result is in, the window cannot be closed: the query is under way.
void DlgUimAccountAlert::reject() {
    if (ui_->cancelButton->isEnabled())
        closeWindow();
}

void DlgUimAccountAlert::closeEvent(QCloseEvent* e) {
    if (!ui_->cancelButton->isEnabled()) {
        e->ignore();
        return;
    }
    if (myTimer_)
        myTimer_->stop();
    Prompter::current().stopModal(this, 0);
    // For a visible dialog Qt's handler calls reject(), which leads to closeWindow() and hides it;
    // the enabled button lets that through.
    QDialog::closeEvent(e);
}

// ---- DlgAccountInfoMessage ----

DlgAccountInfoMessage::DlgAccountInfoMessage(QWidget* parent)
    : QDialog(parent), ui_(new Ui::accountInfoMessage) {
    LUMORA_ASSERT_MAIN_THREAD();
    ui_->setupUi(this);
    connect(ui_->preMessageButton, &QPushButton::clicked, this, [this] { preMessage(); });
    connect(ui_->nextMessageButton, &QPushButton::clicked, this, [this] { nextMessage(); });
    connect(ui_->getHistoryRecord, &QPushButton::clicked, this, [this] { getHistoryRecord(); });
    connect(ui_->closeWindow, &QPushButton::clicked, this, [this] { closeWindow(); });
    ui_->preMessageButton->setEnabled(false);
    ui_->nextMessageButton->setEnabled(false);
}

DlgAccountInfoMessage::~DlgAccountInfoMessage() = default;

void DlgAccountInfoMessage::setMessageContent(const QString& text) {
    arrayContent_ << text;
    current_ = 1;
    showCurrent();
}

// current_ counts from 1 and the list from 0; 0 means no message yet, and value(-1) then gives an
// empty text instead of failing. With three messages, position 2 enables both buttons and position
// 3 only the previous one.
void DlgAccountInfoMessage::showCurrent() {
    const int total = static_cast<int>(arrayContent_.size());
    ui_->labelTotalMessage->setText(QString::number(total));
    ui_->labelCurrentMessage->setText(QString::number(current_));
    ui_->messageContents->setPlainText(arrayContent_.value(current_ - 1));
    ui_->preMessageButton->setEnabled(current_ > 1);
    ui_->nextMessageButton->setEnabled(current_ < total);
}

// The bound is checked here as well as through the button, since other code can call this
// directly.
void DlgAccountInfoMessage::preMessage() {
    if (current_ > 1)
        --current_;
    showCurrent();
}

void DlgAccountInfoMessage::nextMessage() {
    if (current_ < arrayContent_.size())
        ++current_;
    showCurrent();
}

void DlgAccountInfoMessage::showMessageWindow() {
    // A window already on screen is neither moved nor raised.
    if (isVisible())
        return;
    adjustSize();
    lumora::ui::centerWindow(this);
    show();
    raise();
    activateWindow();
}

void DlgAccountInfoMessage::getHistoryRecord() {
    lumora::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(uim::kGetAccountHistoryRecordNotificationName));
}

void DlgAccountInfoMessage::closeWindow() {
    Prompter::current().stopModal(this, 0);
    hide();
}

void DlgAccountInfoMessage::windowDidBecomeKey() {
    lumora::NotificationQueue::defaultQueue().enqueue(
        {QString::fromLatin1(uim::kRemoveMessageReportNotificationName), this,
         QVariantMap{{QStringLiteral("MsgID"), QString::fromLatin1(uim::kAccountMessageId)}}},
        lumora::NotificationQueue::PostingStyle::WhenIdle);
}

// Activation is only noted in passing; the event must still reach QDialog for its normal handling.
bool DlgAccountInfoMessage::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        windowDidBecomeKey();
    return QDialog::event(e);
}
