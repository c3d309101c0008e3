/*
 * Runs a ten-second countdown in a modal dialog and ends the session with 1 or 0. The first show
 * starts a repeating one-second timer, and each tick rewrites the no button's text until the count
 * is used up. Button clicks and the timeout all go through end(), so the timer stops whichever way
 * the session closes.
 */
#include "LumoraClient/LMSwitchTipWindow.h"

#include <chrono>

#include "platform/foundation/Localization.h"
#include "platform/foundation/MainTimer.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_SwitchTipWindow.h"

using namespace std::chrono_literals;

LMSwitchTipWindow::LMSwitchTipWindow(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SwitchTipWindow>()),
      overTimer_(new lumora::MainTimer(this, lumora::MainTimer::Mode::Common)) {
    ui_->setupUi(this);
    ui_->buttonCancel->setText(lumora::localized(QStringLiteral("否(%d秒)"))
                                   .replace(QStringLiteral("%d"), QString::number(maxWaitTimer_)));
    connect(ui_->switchNowEvent, &QPushButton::clicked, this, &LMSwitchTipWindow::switchNowEvent);
    connect(ui_->buttonCancel, &QPushButton::clicked, this, &LMSwitchTipWindow::cancelEvent);
    connect(ui_->tipSetEvent, &QPushButton::clicked, this, &LMSwitchTipWindow::tipSetEvent);
}

LMSwitchTipWindow::~LMSwitchTipWindow() = default;

QPushButton* LMSwitchTipWindow::buttonCancel() const {
    return ui_->buttonCancel;
}

void LMSwitchTipWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    windowDidLoad();
}

void LMSwitchTipWindow::windowDidLoad() {
    // A dialog can get several show events; without this flag a later one would restart the count
    // at 10.
    if (loaded_)
        return;
    loaded_ = true;
    lumora::ui::centerWindow(this);
    maxWaitTimer_ = 10;
    overTimer_->start(1s, true, [this](lumora::MainTimer&) { tick(); });
}

void LMSwitchTipWindow::tick() {
    // The first tick shows 9 and the ninth shows 1; the tenth reaches 0 and cancels.
    --maxWaitTimer_;
    if (maxWaitTimer_ > 0) {
        ui_->buttonCancel->setText(
            lumora::localized(QStringLiteral("否(%d秒)"))
                .replace(QStringLiteral("%d"), QString::number(maxWaitTimer_)));
        return;
    }
    cancelEvent();
}

void LMSwitchTipWindow::end(int code) {
    overTimer_->stop();
    lumora::ui::Prompter::current().stopModal(this, code);
}

void LMSwitchTipWindow::switchNowEvent() {
    end(1);
}

void LMSwitchTipWindow::cancelEvent() {
    end(0);
}

void LMSwitchTipWindow::tipSetEvent() {
    // Set before the session ends, so the caller finds it when the modal run returns.
    bTipSetFlag_ = true;
    switchNowEvent();
}
