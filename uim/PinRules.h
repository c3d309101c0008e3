#pragma once
// The rules of the five PIN dialogs, apart from their windows: which fields are checked with
// which text, and what a card result means. Pure functions.
#include <QString>
#include <QStringList>

namespace uim {

enum class PinDialogKind { Verify, EnableProtect, DisableProtect, Modify, UnlockPuk };

struct PinDialogTexts {
    const char* success;      // the card accepted
    const char* triesLeft;    // refused, tries left
    const char* noTriesLeft;  // refused with no tries left, or locked at confirm
};
const PinDialogTexts& textsFor(PinDialogKind kind);

// The card cannot be reached (or answered neither yes nor a refusal).
inline constexpr const char* kNoDeviceText = "检测不到设备，请检查您的上网卡是否插好。";
// The PIN state at which confirm stops at once: 4 (PUK needed) in the PIN dialogs, 5 (locked
// for good) in the PUK dialog.
int lockedStateFor(PinDialogKind kind);
// The card's refusal code of the dialog's operation: 5 for a PIN, 6 for a PUK.
int refusalFor(PinDialogKind kind);

// The fields in the dialog's outlet order (one for the first three dialogs; current or PUK,
// new, confirmation for the other two). The text of the first failing check, empty when all
// pass. A code counts as such only when it is made of the digits 0-9 alone.
QString checkFields(PinDialogKind kind, const QStringList& fields);

enum class PinOutcome { Success, TriesLeft, NoTriesLeft, NoDevice };
// A result of the card operation with the tries it reported.
PinOutcome outcomeOf(PinDialogKind kind, int result, int tries);

// The PIN check's answer for a state read: 2 when the card is usable.
int checkResultFor(int statePin, int modePin);

}  // namespace uim
