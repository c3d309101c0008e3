/*
 * Runs each PIN or PUK confirmation as a chain of two card calls: one reads the PIN state, the
 * next performs the operation once the state and the typed fields pass. The base class holds this
 * whole flow; a subclass only supplies its layout, its outlets through bind() and its texts
 * through fieldTexts(), and the dialog kind selects the operation, counter and wording. Results
 * come back to the main thread, where a sheet shows them, and the marker given to the sheet
 * decides in alertDidEnd() whether the modal session ends. Once closed_ is set it is never
 * cleared, so a dialog serves one session.
 */
#include "uim/PinDialogs.h"

#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "ui_DlgDisablePinProtect.h"
#include "ui_DlgEnablePinProtect.h"
#include "ui_DlgPinModify.h"
#include "ui_DlgPinVerify.h"
#include "ui_DlgUnlockPin.h"
#include "uim/UimConsole.h"

using lumora::ui::Alert;
using lumora::ui::Prompter;
using uim::PinDialogKind;

namespace {

// The dialog's card operation; runs on a pool thread and touches no widget.
int askCard(PinDialogKind kind, LMStandardAT& card, const QStringList& f, int* tries) {
    // The indexes follow the order of fieldTexts(). For Modify and UnlockPuk the third field, the
    // repeated new PIN, is not sent to the card; it only takes part in the field check. The caller
    // makes sure that a card exists.
    switch (kind) {
        case PinDialogKind::Verify:
            return card.verifyPinWithCode(f.value(0), tries);
        case PinDialogKind::EnableProtect:
            return card.enablePinWithCode(f.value(0), true, tries);
        case PinDialogKind::DisableProtect:
            return card.enablePinWithCode(f.value(0), false, tries);
        case PinDialogKind::Modify:
            return card.moidfyPinWithOldCode(f.value(0), f.value(1), tries);
        case PinDialogKind::UnlockPuk:
            return card.unlockWithPukCode(f.value(0), f.value(1), tries);
    }
    return -1;
}

// Without a card the result stays all zero, so eStatePin 0 means that nothing was read.
_PIN_INFO readPinState(LMStandardAT* card) {
    _PIN_INFO info{};
    if (card)
        card->getPinStateInfo(&info);
    return info;
}

// What the card said to a confirmed operation.
struct OperationAnswer {
    // Stays -1 when there is no card to ask, which is neither success (0) nor a refusal (5 or 6),
    // so it ends in the no-device sheet.
    int result = -1;
    int tries = 0;
    _PIN_INFO after{};  // the state once it was accepted
};

}  // namespace

DlgPinBase::DlgPinBase(PinDialogKind kind, CardProvider card, QWidget* parent)
    : QDialog(parent), kind_(kind), card_(std::move(card)) {
    LUMORA_ASSERT_MAIN_THREAD();
}

DlgPinBase::~DlgPinBase() = default;

// Call it after setupUi(), since the outlets do not exist before. The other methods use these
// pointers without a null check.
void DlgPinBase::bind(QPushButton* confirm, QAbstractButton* cancel, QLabel* tries) {
    confirm_ = confirm;
    cancel_ = cancel;
    tries_ = tries;
    connect(confirm_, &QPushButton::clicked, this, [this] { this->confirm(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { cancelButtonPressed(); });
}

// Evaluated on the main thread when a card call is set up, so the pool thread gets only the
// pointer. Each step asks again, so the two steps of one confirmation can see different cards. An
// empty provider counts as no card.
LMStandardAT* DlgPinBase::card() const {
    return card_ ? card_() : nullptr;
}

template <class Work, class Then>
void DlgPinBase::cardCall(Work work, Then then) {
    // Remembers each button's own state, so that one already disabled before the call is not
    // switched on by it. The guarded pointers cover a button deleted while the card is working.
    std::vector<std::pair<QPointer<QAbstractButton>, bool>> buttons;
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        buttons.emplace_back(b, b->isEnabled());
        b->setEnabled(false);
    }
    asking_ = true;
    lumora::runAsync(this, std::move(work),
                     [this, buttons = std::move(buttons), then = std::move(then)](auto result) {
                         // The flag and the buttons are put back before the continuation runs. It
                         // may then start another card call, as confirm() does, which records the
                         // true button states, or disable the confirm button for good, as locked()
                         // does.
                         asking_ = false;
                         for (auto& [b, enabled] : buttons)
                             if (b)
                                 b->setEnabled(enabled);
                         if (!closed_)
                             then(result);
                     });
}

void DlgPinBase::showTries(const _PIN_INFO& info) {
    // The PUK dialog counts down its own tries; the other four share the PIN counter.
    const unsigned n = kind_ == PinDialogKind::UnlockPuk ? info.uiPukTimes : info.uiPinTimes;
    tries_->setText(QString::number(n));
}

void DlgPinBase::updatePinState() {
    cardCall([card = card()] { return readPinState(card); },
             [this](const _PIN_INFO& info) { showTries(info); });
}

void DlgPinBase::confirm() {
    LUMORA_ASSERT_MAIN_THREAD();
    // The disabled button stops clicks only; the public ...Pressed() methods reach this directly,
    // so a second confirmation during a card call is turned away here.
    if (asking_)
        return;
    // Taken once, before the card call: the text fields stay editable meanwhile, and the same
    // snapshot must be both checked and sent.
    const QStringList fields = fieldTexts();
    cardCall([card = card()] { return readPinState(card); },
             [this, fields](const _PIN_INFO& info) {
                 showTries(info);
                 // Comes before the field check, so a locked card is reported even when the fields
                 // are empty or wrong. With no card the state is 0, which passes here, and the
                 // operation then reports the missing device.
                 if (info.eStatePin == uim::lockedStateFor(kind_)) {
                     locked();
                     return;
                 }
                 if (const QString failed = uim::checkFields(kind_, fields); !failed.isEmpty()) {
                     sheet(failed, kNoMarker);
                     return;
                 }
                 callOperation(fields);
             });
}

void DlgPinBase::callOperation(const QStringList& fields) {
    cardCall(
        [card = card(), kind = kind_, fields] {
            OperationAnswer a;
            if (card)
                a.result = askCard(kind, *card, fields, &a.tries);
            if (kind == PinDialogKind::Verify)
                uim::console(QStringLiteral("result %1").arg(a.result));
            // The card's own count once a code was right (the count before it may be lower).
            if (a.result == 0)
                a.after = readPinState(card);
            return a;
        },
        [this](const OperationAnswer& a) {
            const uim::PinDialogTexts& texts = uim::textsFor(kind_);
            // For example, a verification answered with 5 and 2 tries left sets the label to 2 and
            // shows the retry text; the confirm button stays enabled because cardCall() has
            // already restored it. The same answer with 0 tries goes to locked().
            switch (uim::outcomeOf(kind_, a.result, a.tries)) {
                case uim::PinOutcome::Success:
                    if (a.after.eStatePin != 0)  // 0: not read (the card went meanwhile)
                        showTries(a.after);
                    // Keeps the button from starting the accepted operation again while the
                    // success sheet is up.
                    confirm_->setEnabled(false);
                    sheet(QString::fromUtf8(texts.success), kSuccessMarker,
                          Alert::Style::Informational);
                    break;
                case uim::PinOutcome::TriesLeft:
                    tries_->setText(QString::number(a.tries));
                    sheet(QString::fromUtf8(texts.triesLeft), kNoMarker);
                    break;
                case uim::PinOutcome::NoTriesLeft:
                    tries_->setText(QString::number(a.tries));
                    locked();
                    break;
                case uim::PinOutcome::NoDevice:
                    sheet(QString::fromUtf8(uim::kNoDeviceText), kNoMarker);
                    break;
            }
        });
}

// The code is locked for this dialog: its text, then the PIN dialogs hand over to the PUK
// dialog and the PUK dialog ends with 1. The sheet is read before the dialog goes.
void DlgPinBase::locked() {
    confirm_->setEnabled(false);
    sheet(QString::fromUtf8(uim::textsFor(kind_).noTriesLeft),
          kind_ == PinDialogKind::UnlockPuk ? kSuccessMarker : kHandOverMarker);
}

void DlgPinBase::sheet(const QString& text, int marker, Alert::Style style) {
    Prompter::current().beginSheet(this, Alert{style, text, {}, {}},
                                   [this, marker](int code) { alertDidEnd(code, marker); });
}

// The sheet's return code is ignored; only the marker counts. With kNoMarker nothing happens and
// the dialog stays open for another try.
void DlgPinBase::alertDidEnd(int, int contextInfo) {
    if (contextInfo == kSuccessMarker) {
        // The result is handed over before close(), because closing a visible dialog passes
        // through reject(), which calls stopModal() with 0.
        Prompter::current().stopModal(this, 1);
        close();
    } else if (contextInfo == kHandOverMarker) {
        // Set before the session is stopped, so the owner finds it as soon as the session returns.
        handOver_ = true;
        Prompter::current().stopModal(this, 0);
        close();
    }
}

void DlgPinBase::cancelButtonPressed() {
    Prompter::current().stopModal(this, 0);
    close();
}

void DlgPinBase::forceClose() {
    LUMORA_ASSERT_MAIN_THREAD();
    // Set even for a dialog not yet shown, so that a card answer still on its way is dropped. Such
    // a dialog has no session to stop.
    closed_ = true;
    if (!isVisible())
        return;
    Prompter::current().stopModal(this, 0);
    // Hiding first means close() finds an invisible dialog and does not go through reject() a
    // second time.
    hide();
    close();
}

void DlgPinBase::hideEvent(QHideEvent* e) {
    // Spontaneous hides come from the window system, such as minimizing, and leave the dialog in
    // use. A hide made by the program counts as closing, which is how cancel, Escape and close()
    // all set the flag.
    if (!e->spontaneous())
        closed_ = true;
    QDialog::hideEvent(e);
}

// Escape and the window's close box act as the cancel button.
void DlgPinBase::reject() {
    Prompter::current().stopModal(this, 0);
    QDialog::reject();
}

// ---- the five dialogs ----

namespace {
// Code fields: hidden while typed, digits expected.
void secure(std::initializer_list<QLineEdit*> fields) {
    // The hints guide input methods but filter nothing: letters can still be typed, so the field
    // check has to deal with them.
    for (QLineEdit* f : fields) {
        f->setEchoMode(QLineEdit::Password);
        f->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                               Qt::ImhNoPredictiveText);
    }
}
}  // namespace

DlgPinVerify::DlgPinVerify(CardProvider card, QWidget* parent)
    : DlgPinBase(PinDialogKind::Verify, std::move(card), parent), ui_(new Ui::DlgPinVerify) {
    ui_->setupUi(this);
    secure({ui_->textFieldPIN});
    bind(ui_->confirmButton, ui_->cancelButton, ui_->labelPinTimes);
}
// Defined here, where the layout class is complete, as the unique_ptr needs that to delete it; the
// same holds for the other four.
DlgPinVerify::~DlgPinVerify() = default;
QStringList DlgPinVerify::fieldTexts() const {
    return {ui_->textFieldPIN->text()};
}

DlgEnablePinProtect::DlgEnablePinProtect(CardProvider card, QWidget* parent)
    : DlgPinBase(PinDialogKind::EnableProtect, std::move(card), parent),
      ui_(new Ui::DlgEnablePinProtect) {
    ui_->setupUi(this);
    secure({ui_->textFieldPIN});
    bind(ui_->confirmButton, ui_->cancelButtonPressed, ui_->labelPinTimes);
}
DlgEnablePinProtect::~DlgEnablePinProtect() = default;
QStringList DlgEnablePinProtect::fieldTexts() const {
    return {ui_->textFieldPIN->text()};
}

DlgDisablePinProtect::DlgDisablePinProtect(CardProvider card, QWidget* parent)
    : DlgPinBase(PinDialogKind::DisableProtect, std::move(card), parent),
      ui_(new Ui::DlgDisablePinProtect) {
    ui_->setupUi(this);
    secure({ui_->textFieldPIN});
    bind(ui_->confirmButton, ui_->cancelButtonPressed, ui_->labelPinTimes);
}
DlgDisablePinProtect::~DlgDisablePinProtect() = default;
QStringList DlgDisablePinProtect::fieldTexts() const {
    return {ui_->textFieldPIN->text()};
}

DlgPinModify::DlgPinModify(CardProvider card, QWidget* parent)
    : DlgPinBase(PinDialogKind::Modify, std::move(card), parent), ui_(new Ui::DlgPinModify) {
    ui_->setupUi(this);
    secure({ui_->textFieldCurPIN, ui_->textFieldNewPIN, ui_->textFieldNewPINConfirm});
    bind(ui_->confirmButton, ui_->cancelButtonPressed, ui_->labelPinTimes);
}
DlgPinModify::~DlgPinModify() = default;
// The order is fixed by askCard(), which takes the current PIN at 0 and the new one at 1.
QStringList DlgPinModify::fieldTexts() const {
    return {ui_->textFieldCurPIN->text(), ui_->textFieldNewPIN->text(),
            ui_->textFieldNewPINConfirm->text()};
}

DlgUnlockPinWithPuk::DlgUnlockPinWithPuk(CardProvider card, QWidget* parent)
    : DlgPinBase(PinDialogKind::UnlockPuk, std::move(card), parent), ui_(new Ui::DlgUnlockPin) {
    ui_->setupUi(this);
    secure({ui_->textFieldPUK, ui_->textFieldNewPin, ui_->textFieldPinConfirm});
    // This label shows the PUK tries, matching the counter showTries() picks for this kind.
    bind(ui_->confirmButton, ui_->cancelButtonPressed, ui_->labelPukTimes);
}
DlgUnlockPinWithPuk::~DlgUnlockPinWithPuk() = default;
// The PUK comes first and the new PIN second, as unlockWithPukCode() is given them.
QStringList DlgUnlockPinWithPuk::fieldTexts() const {
    return {ui_->textFieldPUK->text(), ui_->textFieldNewPin->text(),
            ui_->textFieldPinConfirm->text()};
}
