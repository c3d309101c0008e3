#pragma once
// The five PIN dialogs: verify the PIN, switch PIN protection on or off, change the PIN, and
// unblock the card with the PUK. Each is loaded from the layout of its name (the PUK dialog's
// is "DlgUnlockPin"); its controls carry their outlet names (textFieldPIN, labelPinTimes,
// confirmButton, ...), the cancel button of the dialogs without a cancel outlet is named after
// its action, "cancelButtonPressed". Every code field is a password field.
//
// Flow (the same in the five): the owner calls updatePinState() (the tries; showPinState() when
// it has just read the state itself), then runs the dialog in a modal session (Prompter::runModal).
// Confirm re-reads the PIN state, stops at once when the card is locked for this dialog (state 4;
// the PUK dialog: 5), checks the fields (first failing check: a sheet with its text), then asks the
// card. 0: the tries as the card now has them and the success sheet (information style), after
// which the session ends with 1. The card's refusal (5; the PUK dialog: 6) with tries left: a
// sheet, the user may try again; with none: the dialog's locked text, after which the PIN dialogs
// end with 0 and ask their owner to run the PUK dialog (handsOverToPuk()), while the PUK dialog
// ends with 1. Any other result: "检测不到设备，请检查您的上网卡是否插好。", and the dialog stays.
// Cancel ends the session with 0. Every sheet but the success ones is a warning.
//
// Card calls never hold up the main thread: each runs on a pool thread (lumora::runAsync) with
// the dialog's buttons disabled, and what follows it runs on the main thread only while the
// dialog exists and has not been closed (a card pulled, quit, cancel); otherwise it is dropped.
//
// Main thread only. The owner deletes a dialog after its session (never from its handlers).
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

#include "include/LMStandardAT.h"
#include "platform/ui/Prompter.h"
#include "uim/PinRules.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class DlgPinVerify;
class DlgEnablePinProtect;
class DlgDisablePinProtect;
class DlgPinModify;
class DlgUnlockPin;
}  // namespace Ui

class DlgPinBase : public QDialog {
  public:
    using CardProvider = std::function<LMStandardAT*()>;
    // The sheet end handler's markers.
    static constexpr int kNoMarker = 0;
    static constexpr int kSuccessMarker = 11;   // the session ends with 1 after the sheet
    static constexpr int kHandOverMarker = 12;  // ends with 0, then the PUK dialog runs

    ~DlgPinBase() override;

    uim::PinDialogKind kind() const { return kind_; }
    // Reads the PIN state and shows the tries (the PUK dialog: the PUK tries) once the card has
    // answered; the buttons are disabled until then.
    void updatePinState();
    // Shows the tries of a state its owner has just read.
    void showPinState(const _PIN_INFO& info) { showTries(info); }
    void cancelButtonPressed();
    // The end of a sheet of this dialog, with its marker.
    void alertDidEnd(int returnCode, int contextInfo);
    // Card removal: marks the dialog closed (one that has not been run yet never will be);
    // when shown, ends its modal session with 0 and closes it.
    void forceClose();
    // Closed (by any way) since it was made.
    bool isClosed() const { return closed_; }
    // A card call of this dialog is under way.
    bool isAsking() const { return asking_; }
    // After its session: the dialog ended because the PIN is locked; the PUK dialog is next.
    bool handsOverToPuk() const { return handOver_; }

  protected:
    DlgPinBase(uim::PinDialogKind kind, CardProvider card, QWidget* parent);
    // The subclass's outlets, after its setupUi.
    void bind(QPushButton* confirm, QAbstractButton* cancel, QLabel* tries);
    // The code fields' texts in outlet order.
    virtual QStringList fieldTexts() const = 0;
    // The confirm action.
    void confirm();

    void hideEvent(QHideEvent* e) override;
    void reject() override;

  private:
    // Runs `work` (no widget, no member) on a pool thread with the buttons disabled, then
    // `then(result)` on the main thread unless the dialog is gone or closed by then.
    template <class Work, class Then>
    void cardCall(Work work, Then then);
    // The card's operation for confirmed fields, and its outcome.
    void callOperation(const QStringList& fields);
    LMStandardAT* card() const;
    void showTries(const _PIN_INFO& info);
    void sheet(const QString& text, int marker,
               lumora::ui::Alert::Style style = lumora::ui::Alert::Style::Warning);
    void locked();

    uim::PinDialogKind kind_;
    CardProvider card_;
    QPushButton* confirm_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QLabel* tries_ = nullptr;
    bool closed_ = false;
    bool handOver_ = false;
    bool asking_ = false;
};

class DlgPinVerify final : public DlgPinBase {
  public:
    explicit DlgPinVerify(CardProvider card, QWidget* parent = nullptr);
    ~DlgPinVerify() override;
    void pinVerifyPressed() { confirm(); }

  protected:
    QStringList fieldTexts() const override;

  private:
    std::unique_ptr<Ui::DlgPinVerify> ui_;
};

class DlgEnablePinProtect final : public DlgPinBase {
  public:
    explicit DlgEnablePinProtect(CardProvider card, QWidget* parent = nullptr);
    ~DlgEnablePinProtect() override;
    void enablePinProtectPressed() { confirm(); }

  protected:
    QStringList fieldTexts() const override;

  private:
    std::unique_ptr<Ui::DlgEnablePinProtect> ui_;
};

class DlgDisablePinProtect final : public DlgPinBase {
  public:
    explicit DlgDisablePinProtect(CardProvider card, QWidget* parent = nullptr);
    ~DlgDisablePinProtect() override;
    void disablePinProtectPressed() { confirm(); }

  protected:
    QStringList fieldTexts() const override;

  private:
    std::unique_ptr<Ui::DlgDisablePinProtect> ui_;
};

class DlgPinModify final : public DlgPinBase {
  public:
    explicit DlgPinModify(CardProvider card, QWidget* parent = nullptr);
    ~DlgPinModify() override;
    void modifyPinPressed() { confirm(); }

  protected:
    QStringList fieldTexts() const override;

  private:
    std::unique_ptr<Ui::DlgPinModify> ui_;
};

class DlgUnlockPinWithPuk final : public DlgPinBase {
  public:
    explicit DlgUnlockPinWithPuk(CardProvider card, QWidget* parent = nullptr);
    ~DlgUnlockPinWithPuk() override;
    void unlockPinPressed() { confirm(); }

  protected:
    QStringList fieldTexts() const override;

  private:
    std::unique_ptr<Ui::DlgUnlockPin> ui_;
};
