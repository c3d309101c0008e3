/*
 * Maps a dialog kind to fixed data: a table of field checks, a set of texts and two card codes.
 * checkFields walks the table over the entered fields, while outcomeOf weighs a card result
 * against refusalFor. The tables are constant statics built on first use, so calls share no
 * changing state and need no order.
 */
#include "uim/PinRules.h"

#include <vector>

namespace uim {

namespace {

// True for an empty string, so codeOk relies on its length bound to reject one. Digits of other
// scripts and full-width forms fail.
bool allDigits(const QString& s) {
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A code of `min` to `max` digits.
bool codeOk(const QString& s, int min, int max) {
    return s.size() >= min && s.size() <= max && allDigits(s);
}

// `field` indexes the list given to checkFields; `min` and `max` count only for Code.
struct Check {
    enum Kind { Empty, Code, Matches } kind;
    int field;
    int min = 0, max = 0;
    const char* text;
};

// One table per dialog: the checks in the order they are made.
const std::vector<Check>& checksFor(PinDialogKind kind) {
    // Empty stands before Code because an empty field would fail Code too (0 < 4) and show the
    // length text instead.
    static const std::vector<Check> pin = {
        {Check::Empty, 0, 0, 0, "请输入PIN码。"},
        {Check::Code, 0, 4, 8, "正确的PIN码必须为4～8位。"},
    };
    // The confirmation needs no Code check: field 1 has already passed 4 to 8 digits, so an equal
    // field 2 has as well.
    static const std::vector<Check> modify = {
        {Check::Empty, 0, 0, 0, "请输入pin码。"},
        {Check::Code, 0, 4, 8, "正确的PIN码必须为4～8位。"},
        {Check::Empty, 1, 0, 0, "请输入新的pin码。"},
        {Check::Code, 1, 4, 8, "正确的PIN码必须为4～8位。"},
        {Check::Empty, 2, 0, 0, "请输入新的pin码确认。"},
        {Check::Matches, 2, 0, 0, "输入新的pin与新pin码的确认不一致。"},
    };
    static const std::vector<Check> unlock = {
        {Check::Empty, 0, 0, 0, "请输入puk码。"},
        {Check::Code, 0, 8, 8, "puk码长度必须为8位。"},
        {Check::Empty, 1, 0, 0, "请输入新的pin码。"},
        {Check::Code, 1, 4, 8, "pin码必须为4～8位。"},
        {Check::Empty, 2, 0, 0, "请输入新的pin码确认。"},
        {Check::Matches, 2, 0, 0, "输入新的pin与新pin码的确认不一致。"},
    };
    switch (kind) {
        case PinDialogKind::Verify:
        case PinDialogKind::EnableProtect:
        case PinDialogKind::DisableProtect:
            return pin;
        case PinDialogKind::Modify:
            return modify;
        case PinDialogKind::UnlockPuk:
            return unlock;
    }
    // Reached only by a value outside the enum.
    return pin;
}

}  // namespace

const PinDialogTexts& textsFor(PinDialogKind kind) {
    static const PinDialogTexts verify{"pin码验证成功。", "pin码验证失败，请重新输入。",
                                       "您的pin码已被锁定,请使用puk码解锁。"};
    static const PinDialogTexts enable{"PIN码保护设置成功。",
                                       "pin码错误，pin保护设置失败。请重新输入pin码。",
                                       "pin保护设置失败，您的pin码已被锁定,请使用puk码解锁。"};
    static const PinDialogTexts disable{"禁用PIN码保护设置成功。",
                                        "pin码错误，禁用pin保护设置失败。请重新输入pin码。",
                                        "禁用pin保护设置失败，您的pin码已被锁定,请使用puk码解锁。"};
    static const PinDialogTexts modify{"pin码修改成功。", "pin码输入错误，请重新输入。",
                                       "您的pin码已被锁定,请使用puk码解锁。"};
    static const PinDialogTexts unlock{"解锁成功，请记下您的新pin码。",
                                       "解锁失败，请重新输入puk码。",
                                       "您的pin码已被永久锁定,不能执行解锁。"};
    switch (kind) {
        case PinDialogKind::Verify:
            return verify;
        case PinDialogKind::EnableProtect:
            return enable;
        case PinDialogKind::DisableProtect:
            return disable;
        case PinDialogKind::Modify:
            return modify;
        case PinDialogKind::UnlockPuk:
            return unlock;
    }
    return verify;
}

int lockedStateFor(PinDialogKind kind) {
    return kind == PinDialogKind::UnlockPuk ? 5 : 4;
}

// 5 is a refusal here for PIN dialogs but the locked state for the PUK dialog in lockedStateFor,
// so the two numbers must not be mixed.
int refusalFor(PinDialogKind kind) {
    return kind == PinDialogKind::UnlockPuk ? 6 : 5;
}

QString checkFields(PinDialogKind kind, const QStringList& fields) {
    for (const Check& c : checksFor(kind)) {
        // value() gives an empty string past the end of the list, so a missing field fails its
        // Empty check.
        const QString value = fields.value(c.field);
        bool ok = true;
        switch (c.kind) {
            case Check::Empty:
                ok = !value.isEmpty();
                break;
            case Check::Code:
                ok = codeOk(value, c.min, c.max);
                break;
            case Check::Matches:
                ok = value == fields.value(1);
                break;
        }
        if (!ok)
            return QString::fromUtf8(c.text);
    }
    return {};
}

PinOutcome outcomeOf(PinDialogKind kind, int result, int tries) {
    // Success ignores `tries`, even at 0.
    if (result == 0)
        return PinOutcome::Success;
    // Only the card's refusal spends a try; a time-out, a pulled card or a command that could
    // not be sent says nothing about the code.
    if (result != refusalFor(kind))
        return PinOutcome::NoDevice;
    // With Modify, result 5 and 2 tries give TriesLeft, 0 tries NoTriesLeft; with UnlockPuk,
    // result 5 never gets here.
    return tries > 0 ? PinOutcome::TriesLeft : PinOutcome::NoTriesLeft;
}

int checkResultFor(int statePin, int modePin) {
    // State 3 with mode 0 gives 2; state 3 with mode 1 stays 3.
    return statePin == 3 && modePin == 0 ? 2 : statePin;
}

}  // namespace uim
