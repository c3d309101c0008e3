// The four registration windows, run modally through the scripted prompter and driven by their
// controls' names; each saves a screenshot when LUMORA_SCREENSHOT_DIR is set.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "LMPassportPlugin/LMLicenseWindowController.h"
#include "LMPassportPlugin/LMRegSelectorWindowController.h"
#include "LMPassportPlugin/LMRegSuccessWindowController.h"
#include "LMPassportPlugin/LMRegTipWindowController.h"
#include "platform/foundation/MainThread.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/testing/UiTest.h"

using lumora::ui::Prompter;
using lumora::ui::test::child;
using lumora::ui::test::screenshot;

namespace {

// The path hangs on LUMORA_SOURCE_DIR: qgetenv gives an empty array when it is unset, and the path
// then starts at the file system root instead of the source tree.
QString licensePath() {
    return QString::fromUtf8(qgetenv("LUMORA_SOURCE_DIR")) +
           QStringLiteral("/LMPassportPlugin/Resources/license.txt");
}

// Both ways out, the OK button and closing the window, must give code 1, so a caller cannot tell
// them apart. Each pass builds a new window and hands its script to the prompter before runModal,
// because the script has to act while that call is still blocking.
TEST(TipWindow, ShowsTitleAndTextAndAlwaysEndsWithOne) {
    lumora::ui::test::TestPrompter prompter;
    for (const bool viaClose : {false, true}) {
        LMRegTipWindowController tip(
            QStringLiteral("注册通行证申请已提交"),
            QStringLiteral("已为您提交通行证帐号的注册申请，注册成功后系统会"
                           "自动提示您，感谢您的注册。"));
        prompter.drive(QStringLiteral("LMRegTipWindowController"), [viaClose](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("注册通行证申请已提交"));
            EXPECT_TRUE(
                child<QLabel>(w, "textFieldTip")->text().startsWith(QStringLiteral("已为您提交")));
            // Taken on the OK pass alone, so the second pass does not produce the same picture
            // again.
            if (!viaClose)
                screenshot(w, QStringLiteral("passport-tip"));
            if (viaClose)
                w.close();
            else
                child<QPushButton>(w, "onOKEvent")->click();
        });
        EXPECT_EQ(Prompter::current().runModal(&tip), 1);
    }
    // Built without arguments and never run: both strings must be empty straight from
    // construction.
    LMRegTipWindowController empty;
    EXPECT_TRUE(empty.titleString().isEmpty());
    EXPECT_TRUE(empty.tipString().isEmpty());
}

// The exit codes under test are 2 for the other way, 0 for closing and 1 for an unregistered card.
// The look-up is faked by a function that counts its calls and answers with whatever the
// registered flag holds when it is called.
TEST(SelectorWindow, CodesAndTheRegisteredCardsAlert) {
    lumora::ui::test::TestPrompter prompter;
    struct Row {
        const char* name;
        std::function<void(QWidget&)> drive;
        int code;
    };
    int fetches = 0;
    bool registered = false;
    // Answered on a later pass of the main loop, as the look-up on a worker does.
    const auto fetch =
        [&](std::function<void(const LMRegSelectorWindowController::CardState&)> answer) {
            ++fetches;
            // The answer function and the flag are captured by value: this runs after the fetch
            // call has returned, when its parameter no longer exists. Only the flag's value at the
            // time of the look-up counts, not a later change.
            lumora::runOnMain([answer, registered] {
                answer({registered, QStringLiteral("18900001111")});
            });
        };
    // Only the last row clicks onUIMEvent, the one control here that leads to a look-up.
    const std::vector<Row> rows = {
        {"other way", [](QWidget& w) { child<QPushButton>(w, "onOtherEvent")->click(); }, 2},
        {"closed", [](QWidget& w) { w.close(); }, 0},
        {"with the card, not registered",
         [](QWidget& w) {
             screenshot(w, QStringLiteral("passport-selector"));
             child<QPushButton>(w, "onUIMEvent")->click();
         },
         1},
    };
    for (const auto& row : rows) {
        LMRegSelectorWindowController selector(fetch, QStringLiteral("lumora.example"));
        prompter.drive(QStringLiteral("LMRegSelectorWindowController"), row.drive);
        EXPECT_EQ(Prompter::current().runModal(&selector), row.code) << row.name;
        // The code must also stay readable from the window after the modal run, not just come back
        // from runModal.
        EXPECT_EQ(selector.exitCode(), row.code) << row.name;
    }
    // Three windows ran but only one look-up was made, so neither opening the window, nor closing
    // it, nor choosing the other way starts one.
    EXPECT_EQ(fetches, 1);

    // A registered card: the alert shows the account, the window stays; then another way.
    registered = true;
    LMRegSelectorWindowController selector(fetch, QStringLiteral("lumora.example"));
    // The account is the looked-up number, an at sign and the domain given to the constructor. The
    // match is exact, including the carriage return and line feed.
    const QString alert =
        QStringLiteral("尊敬的用户，您的上网卡已注册\r\nLumora帐号为：18900001111@lumora.example");
    // Set before runModal, since the alert comes up inside that call.
    prompter.answer(alert);
    // Recorded inside the script and checked after the run, because by then the window has ended
    // and its visibility would say nothing.
    bool stillOpen = false;
    prompter.drive(QStringLiteral("LMRegSelectorWindowController"), [&](QWidget& w) {
        child<QPushButton>(w, "onUIMEvent")->click();
        // The look-up answers on a later pass of the main loop, so the alert is not there right
        // after the click; the loop has to turn until the prompter has logged it.
        ASSERT_TRUE(lumora::ui::test::spinUntil([&] {
            return prompter.shown().contains(
                QStringLiteral("sheet on LMRegSelectorWindowController: ") + alert);
        }));
        // One more turn of the loop lets work queued behind the alert run, so a window that closed
        // itself as a result would be seen as hidden on the next line.
        lumora::ui::test::pump();
        stillOpen = w.isVisible();
        child<QPushButton>(w, "onOtherEvent")->click();
    });
    EXPECT_EQ(Prompter::current().runModal(&selector), 2);
    EXPECT_TRUE(stillOpen);
}

// Code 1 needs the agreement ticked and the agree button pressed; rejecting or closing gives 0.
// The list of never-tip values is shared by all windows here, and its order shows that each toggle
// is reported as it happens.
TEST(LicenseWindow, AgreementTextBoxesAndCodes) {
    lumora::ui::test::TestPrompter prompter;
    std::vector<bool> neverTips;
    const auto onNeverTip = [&](bool on) { neverTips.push_back(on); };

    {
        LMLicenseWindowController license(QStringLiteral("18900001111"), licensePath(), onNeverTip);
        // The never-tip box is visible only after this call; the windows further down omit it and
        // expect the box hidden.
        license.setShowNeverTip(true);
        prompter.drive(QStringLiteral("LMLicenseWindowController"), [](QWidget& w) {
            const QString tip = child<QLabel>(w, "textFieldTip")->text();
            EXPECT_TRUE(tip.contains(QStringLiteral("您的上网卡Veltrana号码是18900001111，")));
            auto* text = child<QPlainTextEdit>(w, "textFieldLicense");
            EXPECT_TRUE(text->isReadOnly());
            EXPECT_TRUE(
                text->toPlainText().startsWith(QStringLiteral("Lumora帐号服务协议\n\n一、")));
            auto* agree = child<QPushButton>(w, "buttonAgree");
            auto* box = child<QCheckBox>(w, "buttonAgreeLicense");
            EXPECT_FALSE(agree->isEnabled());
            // Ticking and unticking are both checked, so the agree button must follow the box in
            // either direction and not merely become enabled once.
            box->click();
            EXPECT_TRUE(agree->isEnabled());
            box->click();
            EXPECT_FALSE(agree->isEnabled());
            auto* never = child<QCheckBox>(w, "buttonNeverTip");
            EXPECT_TRUE(never->isVisible());
            never->click();
            never->click();
            // The third click leaves the box ticked. Without it the agree button would be
            // disabled, click() on it would do nothing and the window would not end.
            box->click();
            screenshot(w, QStringLiteral("passport-license"));
            agree->click();
        });
        EXPECT_EQ(Prompter::current().runModal(&license), 1);
        EXPECT_EQ(license.exitCode(), 1);
    }
    // Two clicks on the never-tip box give true, then false; agreeing adds no further report.
    EXPECT_EQ(neverTips, (std::vector<bool>{true, false}));

    for (const bool viaClose : {false, true}) {
        LMLicenseWindowController license(QStringLiteral("18900001111"), licensePath(), onNeverTip);
        prompter.drive(QStringLiteral("LMLicenseWindowController"), [viaClose](QWidget& w) {
            EXPECT_FALSE(child<QCheckBox>(w, "buttonNeverTip")->isVisible());
            // The agreement is ticked first on purpose: leaving by reject or close must still give
            // 0, so the tick alone never counts as consent.
            child<QCheckBox>(w, "buttonAgreeLicense")->click();
            if (viaClose)
                w.close();
            else
                child<QPushButton>(w, "onRejectEvent")->click();
        });
        EXPECT_EQ(Prompter::current().runModal(&license), 0);
    }

    // Without the agreement file the layout's text stays.
    LMLicenseWindowController missing(QStringLiteral("1"),
                                      QStringLiteral("/nonexistent/license.txt"), onNeverTip);
    // No modal run is needed: the text is already in place after construction.
    EXPECT_EQ(missing.findChild<QPlainTextEdit*>(QStringLiteral("textFieldLicense"))->toPlainText(),
              QStringLiteral("Lumora帐号服务协议"));
}

// The same text is encoded three ways: little-endian with its mark, big-endian with its mark, and
// big-endian without one. All must decode alike, so a missing mark means big-endian.
TEST(LicenseWindow, TextIsUtf16ByItsByteOrderMark) {
    const QString text = QStringLiteral("协议A");
    QByteArray le("\xFF\xFE", 2), be("\xFE\xFF", 2), bare;
    for (QChar c : text) {
        // Low byte first for little-endian, high byte first for the other two. The letter A,
        // 0x0041, becomes 41 00 here and 00 41 below.
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        bare.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(LMLicenseWindowController::licenseText(le), text);
    EXPECT_EQ(LMLicenseWindowController::licenseText(be), text);
    EXPECT_EQ(LMLicenseWindowController::licenseText(bare), text);
    // After the mark only one byte is left, half a UTF-16 unit, so the result must be empty rather
    // than a shortened text.
    EXPECT_FALSE(LMLicenseWindowController::licenseText(QByteArray("\xFF\xFE\x41", 3)));
}

// Every control in the table ends with code 0, so the caller learns what was chosen only from the
// action that ran. The actions append their names to one list, which is cleared before each
// window.
TEST(SuccessWindow, TextLinksAndActions) {
    lumora::ui::test::TestPrompter prompter;
    QStringList done;
    const LMRegSuccessWindowController::Actions actions{[&] { done << QStringLiteral("save"); },
                                                        [&] { done << QStringLiteral("password"); },
                                                        [&] { done << QStringLiteral("alias"); }};
    struct Row {
        const char* control;
        const char* action;  // nullptr: none
    };
    const std::vector<Row> rows = {{"saveAccountEvent", "save"},
                                   {"onOKEvent", nullptr},
                                   {"textFieldModifyPassword", "password"},
                                   {"textFieldSetAlias", "alias"}};
    bool first = true;
    for (const auto& row : rows) {
        done.clear();
        LMRegSuccessWindowController success(QStringLiteral("18900001111@lumora.example"),
                                             QStringLiteral("123456"), actions);
        prompter.drive(QStringLiteral("LMRegSuccessWindowController"), [&, row](QWidget& w) {
            // The text and the links' looks are the same for every row, so they are checked in the
            // first window only; the flag is captured by reference to carry over to the later
            // ones.
            if (first) {
                // The name from the SMS carries the domain once; the text adds none.
                EXPECT_EQ(child<QLabel>(w, "textFieldTip")->text(),
                          QStringLiteral("您的Lumora帐号已经注册成功，帐号是18900001111@lumora."
                                         "example，密码是123456，请您保存并使用该Lumora帐号进行登"
                                         "录。"));
                for (const char* name : {"textFieldModifyPassword", "textFieldSetAlias"}) {
                    auto* link = child<QLabel>(w, name);
                    EXPECT_TRUE(link->font().underline()) << name;
                    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << name;
                    EXPECT_EQ(link->palette().color(QPalette::WindowText).blue(), 0xC8) << name;
                }
                screenshot(w, QStringLiteral("passport-success"));
                first = false;
            }
            // Looked up as a plain QWidget because the table mixes push buttons with labels. A
            // label has no click(), so it gets a real mouse click instead.
            QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(row.control));
            ASSERT_NE(control, nullptr);
            if (auto* button = qobject_cast<QPushButton*>(control))
                button->click();
            else
                QTest::mouseClick(control, Qt::LeftButton);
        });
        EXPECT_EQ(Prompter::current().runModal(&success), 0) << row.control;
        // The whole list is compared, so an action run twice, or a second one run beside the
        // expected one, fails too; the OK button must leave it empty.
        EXPECT_EQ(done, row.action ? QStringList{QString::fromLatin1(row.action)} : QStringList{})
            << row.control;
    }
}

}  // namespace
