// The PIN check and the five PIN dialogs against a recording data-card object, driven through
// the scripted prompter: the exact texts, the results, the states at confirm, the hand-over to
// the PUK dialog, worker threads, card removal, and nothing of a code on the console.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/testing/UiTest.h"
#include "uim/LMUimMgr.h"
#include "uim/PinDialogs.h"
#include "uim/tests/RecordingCard.h"

using lumora::ui::Alert;
using lumora::ui::test::child;
using lumora::ui::test::spinUntil;
using uimtest::RecordingCard;

namespace {

const QString kDevice = QStringLiteral("检测不到设备，请检查您的上网卡是否插好。");

// Waits as a user would until the dialog's card call has been answered.
bool idle(QWidget& w) {
    auto* dialog = dynamic_cast<DlgPinBase*>(&w);
    return dialog && spinUntil([&] { return !dialog->isAsking(); });
}
void type(QWidget& w, const char* field, const QString& text) {
    if (auto* e = child<QLineEdit>(w, field)) {
        e->clear();
        QTest::keyClicks(e, text);
    }
}
void click(QWidget& w, const char* button) {
    EXPECT_TRUE(idle(w));
    if (auto* b = child<QPushButton>(w, button))
        b->click();
}
// Runs `fn` while the card holds a call (polled by a timer inside whatever loop runs).
void whenHeld(RecordingCard& card, std::function<void()> fn) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &card, fn] {
        if (!card.isHeld())
            return;
        timer->stop();
        timer->deleteLater();
        fn();
    });
    timer->start(1);
}
// The sheets' styles by message, besides the scripted prompter's record.
class StylePrompter : public lumora::ui::test::TestPrompter {
  public:
    QMap<QString, Alert::Style> styles;
    void beginSheet(QWidget* window, const Alert& alert,
                    std::function<void(int code)> didEnd) override {
        styles[alert.message] = alert.style;
        TestPrompter::beginSheet(window, alert, std::move(didEnd));
    }
};

QString labelText(QWidget& w, const char* label) {
    EXPECT_TRUE(idle(w));
    auto* l = child<QLabel>(w, label);
    return l ? l->text() : QString();
}

class PinTest : public ::testing::Test {
  protected:
    RecordingCard card;
    StylePrompter prompter;
    std::unique_ptr<LMUimMgr> mgr = std::make_unique<LMUimMgr>(
        LMUimMgr::Options{[this] { return &card; }, [] { return nullptr; }});

    void TearDown() override {
        lumora::finishAsyncWork();  // no card call outlives the card
        mgr.reset();
    }

    // The PIN check as the workers make it, the main loop running meanwhile.
    int check() {
        std::atomic<int> result{-100};
        std::thread worker([&] { result = mgr->autoDetectVerifyState(); });
        EXPECT_TRUE(spinUntil([&] { return result != -100; }));
        worker.join();
        return result;
    }

    // The dialog's sheets so far, texts only.
    QStringList sheets() const {
        QStringList out;
        for (const QString& s : prompter.shown())
            if (s.startsWith(QLatin1String("sheet on ")))
                out << s.section(QStringLiteral(": "), 1);
        return out;
    }
    // Waits inside a driver until the dialog has shown `n` sheets and their handlers ran.
    void waitForSheets(int n) {
        ASSERT_TRUE(spinUntil([&] { return sheets().size() >= n; }));
        lumora::ui::test::pump();
    }
};

}  // namespace

// Each dialog wired to its own fields, checks, card operation and texts: a bad last field is
// refused before the card is asked (a warning), good codes reach the card in outlet order,
// success ends the session with 1; while its sheet (information style) shows, the confirm
// button is disabled and the tries label counts as the card does after the right code.
TEST_F(PinTest, EachDialogChecksItsFieldsAndCallsItsOperation) {
    struct Row {
        qint64 (LMUimMgr::*entry)();
        const char* layout;
        std::vector<std::pair<const char*, QString>> bad, good;
        const char* badText;
        std::string call;
        QStringList codes;
        const char* success;
    } rows[] = {
        {&LMUimMgr::verifyPinCode,
         "DlgPinVerify",
         {{"textFieldPIN", "12a4"}},
         {{"textFieldPIN", "1234"}},
         "正确的PIN码必须为4～8位。",
         "verifyPinWithCode[4]",
         {"1234"},
         "pin码验证成功。"},
        {&LMUimMgr::enablePinProtect,
         "DlgEnablePinProtect",
         {{"textFieldPIN", "123"}},
         {{"textFieldPIN", "12345678"}},
         "正确的PIN码必须为4～8位。",
         "enablePinWithCode(on)[8]",
         {"12345678"},
         "PIN码保护设置成功。"},
        {&LMUimMgr::disablePinProtect,
         "DlgDisablePinProtect",
         {{"textFieldPIN", "123456789"}},
         {{"textFieldPIN", "1234"}},
         "正确的PIN码必须为4～8位。",
         "enablePinWithCode(off)[4]",
         {"1234"},
         "禁用PIN码保护设置成功。"},
        {&LMUimMgr::modifyPinCode,
         "DlgPinModify",
         {{"textFieldCurPIN", "1234"},
          {"textFieldNewPIN", "5678"},
          {"textFieldNewPINConfirm", "5679"}},
         {{"textFieldNewPINConfirm", "5678"}},
         "输入新的pin与新pin码的确认不一致。",
         "moidfyPinWithOldCode[44]",
         {"1234", "5678"},
         "pin码修改成功。"},
        {&LMUimMgr::unlockPinCode,
         "DlgUnlockPin",
         {{"textFieldPUK", "12345678"},
          {"textFieldNewPin", "4321"},
          {"textFieldPinConfirm", "4322"}},
         {{"textFieldPinConfirm", "4321"}},
         "输入新的pin与新pin码的确认不一致。",
         "unlockWithPukCode[84]",
         {"12345678", "4321"},
         "解锁成功，请记下您的新pin码。"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.layout);
        prompter.clear();
        prompter.styles.clear();
        const bool puk = r.entry == &LMUimMgr::unlockPinCode;
        const char* triesLabel = puk ? "labelPukTimes" : "labelPinTimes";
        card.setPin(puk ? 4 : 3, 1, 2, 5);
        card.answerPin({0, 0, [](_PIN_INFO& p) {
                            p.uiPinTimes = 3;
                            p.uiPukTimes = 10;
                        }});
        prompter.answer(QString::fromUtf8(r.badText));
        bool disabledDuringSuccess = false;
        QString triesBefore, triesAfter;
        QWidget* window = nullptr;
        prompter.answer(QString::fromUtf8(r.success), 1000, [&] {
            disabledDuringSuccess = !child<QPushButton>(*window, "confirmButton")->isEnabled();
            triesAfter = child<QLabel>(*window, triesLabel)->text();
        });
        const int before = card.count(r.call.substr(0, r.call.find('[')));
        prompter.drive(QString::fromLatin1(r.layout), [&](QWidget& w) {
            window = &w;
            triesBefore = labelText(w, triesLabel);
            for (auto* e : w.findChildren<QLineEdit*>())
                EXPECT_EQ(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();
            for (const auto& [field, text] : r.bad)
                type(w, field, text);
            click(w, "confirmButton");
            waitForSheets(1);
            EXPECT_EQ(card.count(r.call.substr(0, r.call.find('['))), before);  // never asked
            for (const auto& [field, text] : r.good)
                type(w, field, text);
            click(w, "confirmButton");
        });
        EXPECT_EQ((mgr.get()->*r.entry)(), 1);
        EXPECT_EQ(sheets(),
                  (QStringList{QString::fromUtf8(r.badText), QString::fromUtf8(r.success)}));
        EXPECT_EQ(prompter.styles.value(QString::fromUtf8(r.badText)), Alert::Style::Warning);
        EXPECT_EQ(prompter.styles.value(QString::fromUtf8(r.success)), Alert::Style::Informational);
        EXPECT_TRUE(disabledDuringSuccess);
        EXPECT_EQ(triesBefore, puk ? "5" : "2");
        EXPECT_EQ(triesAfter, puk ? "10" : "3");
        ASSERT_FALSE(card.codes().empty());
        EXPECT_EQ(card.codes().back(), r.codes);
        EXPECT_EQ(card.calls().back() == "getPinStateInfo" ? card.calls()[card.calls().size() - 2]
                                                           : card.calls().back(),
                  r.call);
    }
}

// The verification dialog's answers to each card result.
TEST_F(PinTest, VerifyResults) {
    struct Row {
        int result, tries;
        const char* sheet;
        const char* triesLabel;  // after the answer; nullptr: not checked
        bool handsOver;          // the PUK dialog follows
    } rows[] = {
        {5, 2, "pin码验证失败，请重新输入。", "2", false},
        {5, 0, "您的pin码已被锁定,请使用puk码解锁。", "0", true},
        {6, 2, "检测不到设备，请检查您的上网卡是否插好。", nullptr, false},
        {-1, 0, "检测不到设备，请检查您的上网卡是否插好。", nullptr, false},
        {4, 0, "检测不到设备，请检查您的上网卡是否插好。", nullptr, false},
        {1, 0, "检测不到设备，请检查您的上网卡是否插好。", nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.result * 100 + r.tries);
        prompter.clear();
        card.setPin(3, 1, 3);
        card.answerPin({r.result, r.tries, {}});
        prompter.answer(QString::fromUtf8(r.sheet));
        QString label;
        bool stayed = false;
        prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
            EXPECT_EQ(labelText(w, "labelPinTimes"), QStringLiteral("3"));
            type(w, "textFieldPIN", QStringLiteral("0000"));
            click(w, "confirmButton");
            waitForSheets(1);
            if (r.handsOver)
                return;  // the dialog ends by itself
            label = labelText(w, "labelPinTimes");
            stayed = w.isVisible() && child<QPushButton>(w, "confirmButton")->isEnabled();
            click(w, "cancelButton");
        });
        if (r.handsOver)
            prompter.drive(QStringLiteral("DlgUnlockPin"),
                           [&](QWidget& w) { click(w, "cancelButtonPressed"); });
        EXPECT_EQ(mgr->verifyPinCode(), 0);
        EXPECT_EQ(sheets(), QStringList{QString::fromUtf8(r.sheet)});
        if (r.triesLabel && !r.handsOver) {
            EXPECT_EQ(label, QString::fromUtf8(r.triesLabel));
        }
        if (!r.handsOver) {
            EXPECT_TRUE(stayed);
        }
        EXPECT_EQ(prompter.shown().contains(QStringLiteral("modal: DlgUnlockPin")), r.handsOver);
    }
}

// Confirm re-reads the state: a PIN dialog finds the PUK required (4) and hands over; the PUK
// dialog finds the card locked for good (5), or runs out of PUK tries, and ends with 1.
TEST_F(PinTest, StatesAtConfirmAndThePukDialogsEnd) {
    card.setPin(3, 1);
    prompter.answer(QStringLiteral("pin码错误，pin保护设置失败。请重新输入pin码。"));
    prompter.answer(QStringLiteral("pin保护设置失败，您的pin码已被锁定,请使用puk码解锁。"));
    card.answerPin({5, 1, {}});
    prompter.drive(QStringLiteral("DlgEnablePinProtect"), [&](QWidget& w) {
        type(w, "textFieldPIN", QStringLiteral("1111"));
        click(w, "confirmButton");
        waitForSheets(1);
        card.setPin(4, 1, 0, 10);  // meanwhile locked elsewhere
        click(w, "confirmButton");
    });
    prompter.answer(QStringLiteral("您的pin码已被永久锁定,不能执行解锁。"));
    prompter.drive(QStringLiteral("DlgUnlockPin"), [&](QWidget& w) {
        EXPECT_EQ(labelText(w, "labelPukTimes"), QStringLiteral("10"));
        card.setPin(5, 0, 0, 0);
        type(w, "textFieldPUK", QStringLiteral("12345678"));
        click(w, "confirmButton");
    });
    EXPECT_EQ(mgr->enablePinProtect(), 0);
    EXPECT_EQ(card.count("enablePinWithCode"), 1);  // the second confirm never reached the card
    EXPECT_EQ(card.count("unlockWithPukCode"), 0);

    prompter.clear();
    card.setPin(4, 1, 0, 1);
    card.answerPin({6, 0, {}});
    prompter.answer(QStringLiteral("您的pin码已被永久锁定,不能执行解锁。"));
    prompter.drive(QStringLiteral("DlgUnlockPin"), [&](QWidget& w) {
        type(w, "textFieldPUK", QStringLiteral("87654321"));
        type(w, "textFieldNewPin", QStringLiteral("1234"));
        type(w, "textFieldPinConfirm", QStringLiteral("1234"));
        click(w, "confirmButton");
    });
    EXPECT_EQ(mgr->unlockPinCode(), 1);
}

// The check by state, against the exact texts; a verification that ends in a PUK unlock
// leaves the card usable and the check says so.
TEST_F(PinTest, CheckByState) {
    struct Row {
        int state, mode;
        const char* alert;
        int result;
    } rows[] = {
        {0, 0, nullptr, 0},
        {1, 0, "检测不到设备，请检查您的上网卡是否插好。", 1},
        {2, 0, nullptr, 2},
        {3, 0, nullptr, 2},
        {5, 0, "您的UIM卡已被永久锁定。", 5},
        {7, 0, "您的UIM卡已被永久锁定。", 7},
        {-1, 0, "您的UIM卡已被永久锁定。", -1},
    };
    for (const Row& r : rows) {
        prompter.clear();
        card.setPin(r.state, r.mode);
        if (r.alert)
            prompter.answer(QString::fromUtf8(r.alert));
        EXPECT_EQ(check(), r.result) << r.state;
        EXPECT_EQ(prompter.shown(),
                  r.alert ? QStringList{QStringLiteral("alert: ") + QString::fromUtf8(r.alert)}
                          : QStringList{})
            << r.state;
    }

    prompter.clear();  // PIN to enter, cancelled
    card.setPin(3, 1);
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) { click(w, "cancelButton"); });
    EXPECT_EQ(check(), 3);

    prompter.clear();  // three wrong PINs, then the PUK
    card.setPin(3, 1, 1);
    card.answerPin({5, 0, [](_PIN_INFO& p) { p = {DV_SIZE_PIN_INFO, 4, 1, 0, 10}; }});
    card.answerPin({0, 0, [](_PIN_INFO& p) { p = {DV_SIZE_PIN_INFO, 3, 0, 3, 10}; }});
    prompter.answer(QStringLiteral("您的pin码已被锁定,请使用puk码解锁。"));
    prompter.answer(QStringLiteral("解锁成功，请记下您的新pin码。"));
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        type(w, "textFieldPIN", QStringLiteral("0000"));
        click(w, "confirmButton");
    });
    prompter.drive(QStringLiteral("DlgUnlockPin"), [&](QWidget& w) {
        type(w, "textFieldPUK", QStringLiteral("12345678"));
        type(w, "textFieldNewPin", QStringLiteral("2468"));
        type(w, "textFieldPinConfirm", QStringLiteral("2468"));
        click(w, "confirmButton");
    });
    EXPECT_EQ(check(), 2);

    prompter.clear();  // PUK required, unlocked
    card.setPin(4, 1, 0, 3);
    card.answerPin({0, 0, [](_PIN_INFO& p) { p = {DV_SIZE_PIN_INFO, 2, 0, 3, 10}; }});
    prompter.answer(QStringLiteral("解锁成功，请记下您的新pin码。"));
    prompter.drive(QStringLiteral("DlgUnlockPin"), [&](QWidget& w) {
        type(w, "textFieldPUK", QStringLiteral("12345678"));
        type(w, "textFieldNewPin", QStringLiteral("2468"));
        type(w, "textFieldPinConfirm", QStringLiteral("2468"));
        click(w, "confirmButton");
    });
    EXPECT_EQ(check(), 2);
}

// Checks asked for by workers: the dialog runs on the main thread while the worker waits, and
// a second check waits for the first and reads the state afresh (no second dialog).
TEST_F(PinTest, WorkerChecksRunTheirDialogsOnMainOneAtATime) {
    card.setPin(3, 1);
    card.answerPin({0, 0, [](_PIN_INFO& p) { p.eModePin = 0; }});
    prompter.answer(QStringLiteral("pin码验证成功。"));
    std::atomic<bool> driverOnMain{false};
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        driverOnMain = lumora::isMainThread();
        type(w, "textFieldPIN", QStringLiteral("1234"));
        click(w, "confirmButton");
    });
    std::atomic<int> first{-100}, second{-100};
    std::thread a([&] { first = mgr->autoDetectVerifyState(); });
    std::thread b([&] { second = mgr->autoDetectVerifyState(); });
    EXPECT_TRUE(spinUntil([&] { return first != -100 && second != -100; }));
    a.join();
    b.join();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(driverOnMain);
    EXPECT_EQ(prompter.shown().count(QStringLiteral("modal: DlgPinVerify")), 1);
}

// Confirm comes back at once while the card is asked, with the dialog's buttons disabled; a
// card pulled meanwhile closes the dialog and its entry point returns 0 while the call is still
// under way; the late answer (4) then shows nothing.
TEST_F(PinTest, CardPulledWhileItIsAsked) {
    card.setPin(3, 1);
    card.answerPin({4, 0, {}});
    bool returned = false, disabled = false;
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        type(w, "textFieldPIN", QStringLiteral("1234"));
        ASSERT_TRUE(idle(w));
        returned = uimtest::returnsWithoutWaiting(
            card, "verifyPinWithCode", [&] { child<QPushButton>(w, "confirmButton")->click(); },
            true);
        disabled = !child<QPushButton>(w, "confirmButton")->isEnabled() &&
                   !child<QPushButton>(w, "cancelButton")->isEnabled();
        // The removal comes from the device manager's monitor thread.
        std::thread([] {
            lumora::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(lmcdma::kDeviceNotificationName), {},
                {{QStringLiteral("DeviceName"), QStringLiteral("ttyVT.Modem")},
                 {QStringLiteral("Operation"), 0}});
        }).join();
    });
    EXPECT_EQ(mgr->verifyPinCode(), 0);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(card.isHeld());
    EXPECT_TRUE(disabled);
    card.release();
    lumora::finishAsyncWork();
    EXPECT_EQ(card.count("verifyPinWithCode"), 1);
    EXPECT_TRUE(sheets().isEmpty());
}

// The window is deleted while its card call runs: the call's end touches nothing of it.
TEST_F(PinTest, DialogDeletedDuringItsCardCall) {
    card.setPin(3, 1);
    card.holdNext("verifyPinWithCode");
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        type(w, "textFieldPIN", QStringLiteral("1234"));
        whenHeld(card, [&] {
            mgr->closeWindows();
            card.release();
        });
        click(w, "confirmButton");
    });
    EXPECT_EQ(mgr->verifyPinCode(), 0);
    EXPECT_EQ(mgr->pinVerifyController(), nullptr);
    lumora::finishAsyncWork();
    EXPECT_TRUE(sheets().isEmpty());
}

// No PIN or PUK on the console (or in Qt's messages) during the flows.
TEST_F(PinTest, ConsoleNeverHoldsACode) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    card.setPin(3, 1);
    card.answerPin({5, 0, [](_PIN_INFO& p) { p = {DV_SIZE_PIN_INFO, 4, 1, 0, 10}; }});
    card.answerPin({0, 0, [](_PIN_INFO& p) { p = {DV_SIZE_PIN_INFO, 3, 0, 3, 10}; }});
    prompter.answer(QStringLiteral("您的pin码已被锁定,请使用puk码解锁。"));
    prompter.answer(QStringLiteral("解锁成功，请记下您的新pin码。"));
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        type(w, "textFieldPIN", QStringLiteral("86420"));
        click(w, "confirmButton");
    });
    prompter.drive(QStringLiteral("DlgUnlockPin"), [&](QWidget& w) {
        type(w, "textFieldPUK", QStringLiteral("97531864"));
        type(w, "textFieldNewPin", QStringLiteral("75319"));
        type(w, "textFieldPinConfirm", QStringLiteral("75319"));
        click(w, "confirmButton");
    });
    EXPECT_EQ(check(), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("result 5"), std::string::npos) << out;
    for (const char* code : {"86420", "97531864", "75319"}) {
        EXPECT_EQ(out.find(code), std::string::npos) << code;
        EXPECT_EQ(err.find(code), std::string::npos) << code;
    }
    for (const QString& s : prompter.shown())
        for (const char* code : {"86420", "97531864", "75319"})
            EXPECT_FALSE(s.contains(QLatin1String(code)));
}
