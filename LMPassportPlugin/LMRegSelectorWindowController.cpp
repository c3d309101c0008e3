/*
 * Runs the selector's two choices and ends its modal run with a code for the one taken. The card
 * choice goes through a question that is answered later: onUIMEvent() locks the window and starts
 * it, and onCardState() unlocks the window and either shows the existing account or closes. The
 * flag fetching_ ties the two together and must be set before the question starts, since the
 * answer may come at once.
 */
#include "LMPassportPlugin/LMRegSelectorWindowController.h"

#include <QPointer>
#include <QPushButton>

#include "platform/foundation/Localization.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_LMRegSelectorWindowController.h"

LMRegSelectorWindowController::LMRegSelectorWindowController(StateFetch fetch, QString mailDomain,
                                                             QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::LMRegSelectorWindowController>()),
      fetch_(std::move(fetch)),
      mailDomain_(std::move(mailDomain)) {
    ui_->setupUi(this);
    connect(ui_->onUIMEvent, &QPushButton::clicked, this, [this] { onUIMEvent(); });
    connect(ui_->onOtherEvent, &QPushButton::clicked, this, [this] { onOtherEvent(); });
    lumora::ui::centerWindow(this);
}

LMRegSelectorWindowController::~LMRegSelectorWindowController() = default;

void LMRegSelectorWindowController::onUIMEvent() {
    if (fetching_)
        return;
    fetching_ = true;
    ui_->onUIMEvent->setEnabled(false);
    ui_->onOtherEvent->setEnabled(false);
    // Without a fetch the card counts as not registered, so the window closes at once with
    // kRegisterWithCard.
    if (!fetch_) {
        onCardState({});
        return;
    }
    // The answer can come after the user has closed the window or after it was destroyed; the
    // guarded pointer and the visibility test drop it then.
    QPointer<LMRegSelectorWindowController> self(this);
    const StateFetch fetch = fetch_;  // a copy: the answer may end this window
    fetch([self](const CardState& state) {
        if (self && self->isVisible())
            self->onCardState(state);
    });
}

void LMRegSelectorWindowController::onCardState(const CardState& state) {
    // Only the first answer to a question counts; a repeated or unasked one finds the flag cleared
    // and does nothing.
    if (!fetching_)
        return;
    fetching_ = false;
    ui_->onUIMEvent->setEnabled(true);
    ui_->onOtherEvent->setEnabled(true);
    if (state.registered) {
        QString text =
            lumora::localized(QStringLiteral("尊敬的用户，您的上网卡已注册\r\nLumora帐号为：%@"));
        // Filled in after the translation, because the translated text carries the placeholder
        // too. Number "123" and domain "d" give "123@d".
        text.replace(QStringLiteral("%@"), state.mobile + u'@' + mailDomain_);
        lumora::ui::Alert alert = lumora::ui::Alert::warning(text);
        alert.buttons = {lumora::localized(QStringLiteral("确定"))};
        lumora::ui::Prompter::current().beginSheet(this, alert, [](int) {});
        // exitCode_ is still kClosed, so closing the window after the alert reports no choice.
        return;
    }
    exitCode_ = kRegisterWithCard;
    done(static_cast<int>(exitCode_));
}

void LMRegSelectorWindowController::onOtherEvent() {
    if (fetching_)
        return;
    exitCode_ = kOtherWay;
    done(static_cast<int>(exitCode_));
}

void LMRegSelectorWindowController::reject() {
    // Closing is allowed while a question is out; exitCode_ is then still kClosed.
    done(static_cast<int>(exitCode_));
}
