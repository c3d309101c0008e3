// The PIN dialogs' field checks and result meanings, as tables.
#include <gtest/gtest.h>

#include "uim/PinRules.h"

using uim::PinDialogKind;
using uim::PinOutcome;

namespace {

// Shared by the Verify, EnableProtect, DisableProtect and Modify rows. The UnlockPuk rows spell
// out a shorter text of their own for a new PIN of wrong length, so the two must not be merged.
const char* const kPinLength = "正确的PIN码必须为4～8位。";

// One call of checkFields: the dialog kind, its field texts in the order the check expects them,
// and the text it must return.
struct FieldRow {
    PinDialogKind kind;
    QStringList fields;
    const char* failure;  // nullptr: every check passes
};

}  // namespace

// Where two fields are wrong at once, the row fixes which one is reported: Modify with "1234", "",
// "" must ask for the new PIN, not for its confirmation. Rows with a bad new PIN repeat it as the
// confirmation, so a mismatch cannot be the cause. The full-width row has four characters, so
// length alone would let it through; a test such as QChar::isDigit would accept it too, and only
// ASCII digits may pass.
TEST(PinRules, FieldChecksInOrderWithTheirTexts) {
    const FieldRow rows[] = {
        // The three one-field dialogs share their checks.
        {PinDialogKind::Verify, {""}, "请输入PIN码。"},
        {PinDialogKind::Verify, {"123"}, kPinLength},
        {PinDialogKind::Verify, {"1234"}, nullptr},
        {PinDialogKind::Verify, {"12345678"}, nullptr},
        {PinDialogKind::Verify, {"123456789"}, kPinLength},
        {PinDialogKind::Verify, {"12a4"}, kPinLength},      // a letter
        {PinDialogKind::Verify, {"12 4"}, kPinLength},      // a blank
        {PinDialogKind::Verify, {"１２３４"}, kPinLength},  // full-width digits
        {PinDialogKind::EnableProtect, {"123"}, kPinLength},
        {PinDialogKind::DisableProtect, {"9999"}, nullptr},
        // Change: current, new, confirmation.
        {PinDialogKind::Modify, {"", "5678", "5678"}, "请输入pin码。"},
        {PinDialogKind::Modify, {"123456789", "5678", "5678"}, kPinLength},
        {PinDialogKind::Modify, {"1234", "", ""}, "请输入新的pin码。"},
        {PinDialogKind::Modify, {"1234", "567", "567"}, kPinLength},
        {PinDialogKind::Modify, {"1234", "56x8", "56x8"}, kPinLength},
        {PinDialogKind::Modify, {"1234", "5678", ""}, "请输入新的pin码确认。"},
        {PinDialogKind::Modify, {"1234", "5678", "5679"}, "输入新的pin与新pin码的确认不一致。"},
        {PinDialogKind::Modify, {"1234", "5678", "5678"}, nullptr},
        // Unlock: PUK, new PIN, confirmation.
        {PinDialogKind::UnlockPuk, {"", "1234", "1234"}, "请输入puk码。"},
        {PinDialogKind::UnlockPuk, {"1234567", "1234", "1234"}, "puk码长度必须为8位。"},
        {PinDialogKind::UnlockPuk, {"123456789", "1234", "1234"}, "puk码长度必须为8位。"},
        {PinDialogKind::UnlockPuk, {"1234567x", "1234", "1234"}, "puk码长度必须为8位。"},
        {PinDialogKind::UnlockPuk, {"12345678", "", ""}, "请输入新的pin码。"},
        {PinDialogKind::UnlockPuk, {"12345678", "123", "123"}, "pin码必须为4～8位。"},
        {PinDialogKind::UnlockPuk, {"12345678", "12a4", "12a4"}, "pin码必须为4～8位。"},
        {PinDialogKind::UnlockPuk, {"12345678", "1234", ""}, "请输入新的pin码确认。"},
        {PinDialogKind::UnlockPuk,
         {"12345678", "1234", "4321"},
         "输入新的pin与新pin码的确认不一致。"},
        {PinDialogKind::UnlockPuk, {"12345678", "12345678", "12345678"}, nullptr},
    };
    for (const FieldRow& r : rows) {
        const QString got = uim::checkFields(r.kind, r.fields);
        // A passing check is expected as a null QString, which Qt compares equal to an empty one,
        // so either return value satisfies the row.
        EXPECT_EQ(got, r.failure ? QString::fromUtf8(r.failure) : QString())
            << static_cast<int>(r.kind) << " " << r.fields.join('|').toStdString();
    }
}

// The number that means refusal depends on the dialog: 5 for the PIN kinds, 6 for UnlockPuk. Only
// then do the tries decide, so Verify with 5 and 2 gives TriesLeft, while 6 and 2 gives NoDevice
// although tries remain. Success with 0 tries shows that a zero count alone does not mean locked.
TEST(PinRules, OnlyTheCardsRefusalSpendsATry) {
    const struct {
        PinDialogKind kind;
        int result, tries;
        PinOutcome outcome;
    } rows[] = {
        {PinDialogKind::Verify, 0, 0, PinOutcome::Success},
        {PinDialogKind::Verify, 5, 2, PinOutcome::TriesLeft},
        {PinDialogKind::Verify, 5, 0, PinOutcome::NoTriesLeft},
        {PinDialogKind::Verify, 6, 2, PinOutcome::NoDevice},
        {PinDialogKind::Verify, -1, 0, PinOutcome::NoDevice},  // no engine
        {PinDialogKind::Verify, 1, 0, PinOutcome::NoDevice},   // command not built
        {PinDialogKind::Verify, 3, 0, PinOutcome::NoDevice},   // not sent
        {PinDialogKind::Verify, 4, 0, PinOutcome::NoDevice},   // time-out, card pulled
        {PinDialogKind::Modify, 5, 1, PinOutcome::TriesLeft},
        {PinDialogKind::EnableProtect, 5, 0, PinOutcome::NoTriesLeft},
        {PinDialogKind::UnlockPuk, 6, 9, PinOutcome::TriesLeft},
        {PinDialogKind::UnlockPuk, 6, 0, PinOutcome::NoTriesLeft},
        {PinDialogKind::UnlockPuk, 5, 2, PinOutcome::NoDevice},
        {PinDialogKind::UnlockPuk, -1, 0, PinOutcome::NoDevice},
    };
    // The kind is printed as its enum number, which together with result and tries identifies the
    // failing row.
    for (const auto& r : rows)
        EXPECT_EQ(uim::outcomeOf(r.kind, r.result, r.tries), r.outcome)
            << static_cast<int>(r.kind) << " result " << r.result << " tries " << r.tries;
}

// The mode changes the answer for state 3: mode 0 gives 2, mode 1 gives 3. The other rows return
// the state itself, including the unlisted 9 and the negative -1.
TEST(PinRules, CheckResultIsTwoOnlyForAUsableCard) {
    const struct {
        int state, mode, result;
    } rows[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 2},  {3, 1, 3},
                {4, 1, 4}, {5, 0, 5}, {9, 0, 9}, {-1, 0, -1}};
    for (const auto& r : rows)
        EXPECT_EQ(uim::checkResultFor(r.state, r.mode), r.result) << r.state << "/" << r.mode;
    // These are the states at which a dialog of that kind can no longer go on: 4 means the PUK is
    // required, 5 that the card is locked for good.
    EXPECT_EQ(uim::lockedStateFor(PinDialogKind::Modify), 4);
    EXPECT_EQ(uim::lockedStateFor(PinDialogKind::UnlockPuk), 5);
}
