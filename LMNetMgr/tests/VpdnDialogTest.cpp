// The VPDN account dialog offscreen, driven through the scripted prompter, and the dial-ups'
// description texts against the staged localisation table.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMVpdnLoginUI.h"
#include "platform/core/AppPaths.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"

namespace {

using lumora::ui::test::child;

// The seeding, the live profile and the profile read back from disk all go through this one path,
// so the comparisons below look at the same dictionary in memory and in the file.
const QString kPath = QStringLiteral("NetworkProfile.VPDN");

// The order of the members matters: the data centre is built from the directory and the credential
// store, so both stand above it. Members are destroyed in reverse, so the data centre goes before
// the directory it writes to.
class VpdnDialog : public ::testing::Test {
  protected:
    lumora::test::TempDir dir;
    // saved() hands this same store to its own table, so both tables resolve credentials from one
    // place.
    std::shared_ptr<lumora::credentials::MemoryCredentialStore> credentials =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    LMDataCenter dc{QString::fromStdString(dir.file("data")), credentials};
    lumora::ui::test::TestPrompter prompter;

    // Writes to the live table and asks for no save. A test calls it before building the dialog,
    // because the dialog fills its fields in its constructor.
    void setProfile(const QVariantMap& p) {
        dc.configTable().configDictionary().setValue(kPath, p);
    }
    // toMap() turns a missing value into an empty map, so this cannot tell an absent profile from
    // an empty one. The test that cares asks isValid() on the raw value instead.
    QVariantMap profile() { return dc.configTable().configDictionary().value(kPath).toMap(); }
    // Loads the file into a second table, so the result shows what reached the disk and not what
    // the live table holds in memory.
    QVariantMap saved() {
        LMConfigTable t(credentials);
        t.loadData(dc.getDataPath() + QStringLiteral("/Config/Perferences.dat"));
        return t.configDictionary().value(kPath).toMap();
    }
    // Runs the dialog modally with `driver`; its result.
    int run(LMVpdnLoginUI& dialog, lumora::ui::ScriptedPrompter::Driver driver) {
        // The driver has to be registered first, since runModal() returns only when the dialog has
        // closed. The driver must therefore end by clicking a button that closes it.
        prompter.drive(QStringLiteral("VpdnLoginUI"), std::move(driver));
        return lumora::ui::Prompter::current().runModal(&dialog);
    }
    // Key clicks add to the existing text, hence the clear. They also emit textEdited, which
    // setText() would not, and the dialog sees each prefix on the way ("b", "b@", and so on)
    // before the full name.
    static void type(QWidget& w, const char* field, const char* text) {
        auto* e = child<QLineEdit>(w, field);
        e->clear();
        QTest::keyClicks(e, QString::fromUtf8(text));
    }
};

// Deleting the only saved account clears "KeepPassword" and "Active", saves the table and
// leaves the dialog empty with the save-password box cleared.
TEST_F(VpdnDialog, DeletingTheOnlyAccountEmptiesTheProfile) {
    // KeepPassword is 1 so that the constructor shows the stored password; the next test seeds 0
    // and expects an empty field.
    setProfile({{"Active", 1},
                {"KeepPassword", 1},
                {"Account", QVariantList{"only@corp.example"}},
                {"Password", QVariantList{"Only-123"}}});
    LMVpdnLoginUI dialog(&dc);
    EXPECT_EQ(dialog.textFieldUserName()->text(), "only@corp.example");
    EXPECT_EQ(dialog.textFieldPassword()->text(), "Only-123");  // kept: shown
    EXPECT_TRUE(dialog.checkSavePassword()->isChecked());
    EXPECT_EQ(dialog.textFieldPassword()->echoMode(), QLineEdit::Password);
    const int code = run(dialog, [&](QWidget& w) {
        // The deletion takes effect while the dialog is open, so its fields are checked here,
        // before the cancel closes it.
        child<QPushButton>(w, "deleteEvent")->click();
        EXPECT_TRUE(dialog.textFieldUserName()->text().isEmpty());
        EXPECT_TRUE(dialog.textFieldPassword()->text().isEmpty());
        EXPECT_FALSE(dialog.checkSavePassword()->isChecked());
        EXPECT_EQ(dialog.ccbBoxAccount()->count(), 0);
        child<QPushButton>(w, "cancelEvent")->click();
    });
    // Cancel gives 0 and OK gives 1. The deletion stands although the dialog ends with a cancel.
    EXPECT_EQ(code, 0);
    // The four keys stay, with zeros and empty lists. Whole maps are compared, so a leftover or an
    // extra key fails the test too.
    const QVariantMap expected{{"Active", 0},
                               {"KeepPassword", 0},
                               {"Account", QVariantList{}},
                               {"Password", QVariantList{}}};
    EXPECT_EQ(profile(), expected);
    EXPECT_EQ(saved(), expected);
}

// Typing a saved account's name fills in its password and checks the box; a password list
// shorter than the account list is read and changed only where it has elements.
TEST_F(VpdnDialog, TypingASavedNameFillsItsPassword) {
    setProfile({{"Active", 1},
                {"KeepPassword", 0},
                {"Account", QVariantList{"a@corp.example", "b@corp.example", "c@corp.example"}},
                {"Password", QVariantList{"Pass-aaa", "Pass-bbb"}}});
    LMVpdnLoginUI dialog(&dc);
    EXPECT_EQ(dialog.ccbBoxAccount()->count(), 3);
    EXPECT_EQ(dialog.textFieldUserName()->text(), "a@corp.example");
    EXPECT_TRUE(dialog.textFieldPassword()->text().isEmpty());  // not kept: not shown
    EXPECT_FALSE(dialog.checkSavePassword()->isChecked());
    const int code = run(dialog, [&](QWidget& w) {
        // The name is at index 1 of the accounts, so element 1 of the passwords is filled in. The
        // box is ticked although the profile says KeepPassword 0.
        type(w, "textFieldUserName", "b@corp.example");
        EXPECT_EQ(dialog.textFieldPassword()->text(), "Pass-bbb");
        EXPECT_TRUE(dialog.checkSavePassword()->isChecked());
        lumora::ui::test::screenshot(w, QStringLiteral("VpdnLoginUI"));

        // Puts the box and the password back, so that what is seen after the next name was caused
        // by typing it and is not left from the one before.
        dialog.checkSavePassword()->setChecked(false);
        dialog.textFieldPassword()->clear();
        type(w, "textFieldUserName", "c@corp.example");  // no password element: none filled
        EXPECT_TRUE(dialog.textFieldPassword()->text().isEmpty());
        EXPECT_TRUE(dialog.checkSavePassword()->isChecked());
        child<QPushButton>(w, "deleteEvent")->click();  // its missing password is no fault
        type(w, "textFieldUserName", "b@corp.example");
        // Typing b again filled in its password, so both fields hold text and OK closes the
        // dialog.
        child<QPushButton>(w, "okEvent")->click();
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(dialog.userInfo(),
              (QVariantMap{
                  {"UserName", "b@corp.example"}, {"Password", "Pass-bbb"}, {"KeepPassword", 1}}));
    const QVariantMap p = profile();
    // The account at index 2 is gone, while the password list keeps its two elements because it
    // had none at that index.
    EXPECT_EQ(p.value("Account"), (QVariantList{"a@corp.example", "b@corp.example"}));
    EXPECT_EQ(p.value("Password"), (QVariantList{"Pass-aaa", "Pass-bbb"}));
    EXPECT_EQ(p.value("Active"), 1);
}

// An empty field keeps the dialog open behind the alert; without a profile the dialog opens
// empty and deleting writes nothing.
TEST_F(VpdnDialog, EmptyFieldsAlertAndNoProfileStaysUnwritten) {
    // No profile was seeded, so the path has no value at all when the dialog opens.
    LMVpdnLoginUI dialog(&dc);
    EXPECT_EQ(dialog.ccbBoxAccount()->count(), 0);
    // The reply is queued under the alert's title before the dialog runs, because the alert comes
    // up while the driver is in control.
    prompter.answer(QStringLiteral("提示"));
    const int code = run(dialog, [&](QWidget& w) {
        type(w, "textFieldUserName", "someone@corp.example");
        child<QPushButton>(w, "okEvent")->click();  // no password
        // The first entry shown is the dialog itself and the second is the alert, so two entries
        // mean that the alert has come up.
        ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return prompter.shown().size() >= 2; }));
        // Lets the answered alert finish before the dialog is asked whether it is still running.
        lumora::ui::test::pump();
        EXPECT_TRUE(lumora::ui::Prompter::current().isRunningModal(&dialog));
        // The typed name was not saved and there is no profile, so deleting must not create one.
        child<QPushButton>(w, "deleteEvent")->click();
        child<QPushButton>(w, "cancelEvent")->click();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialog.userInfo().isEmpty());
    EXPECT_EQ(prompter.shown().value(1),
              QStringLiteral("sheet on VpdnLoginUI: 提示 / 用户名或密码不能为空。"));
    // An empty map written by mistake would still be a valid value, so validity is what shows that
    // nothing was stored.
    EXPECT_FALSE(dc.configTable().configDictionary().value(kPath).isValid());
}

// Every code of both tables, from the staged localisation table; codes without a text give
// the empty text.
TEST(DialTexts, EveryCodeOfBothTables) {
    const auto table = lumora::readPropertyListFile(
        QString::fromStdString(lumora::resourcePath("Localizable.plist")));
    ASSERT_TRUE(table);
    const QVariantMap localized = table->toMap();
    // The first text of a pair belongs to the 1X connection, the second to the 3G one. Codes with
    // no entry, such as 8 and 11 to 14, are expected to give an empty text.
    const std::map<int, std::pair<const char*, const char*>> texts{
        {0, {"准备连接Lumora宽带（1X）网络...", "准备连接Lumora宽带（3G）网络..."}},
        {1, {"正在为当前上网卡设置1X模式，请稍候...", "正在为当前上网卡设置3G模式，请稍候..."}},
        {2, {"您的上网卡硬件没插好或UIM卡无效。", "您的上网卡硬件没插好或UIM卡无效。"}},
        {3, {"PIN码验证失败。", "PIN码验证失败。"}},
        {4,
         {"为当前上网卡设置1X模式失败，请稍候重试。", "为当前上网卡设置3G模式失败，请稍候重试。"}},
        {5, {"未检测到Lumora宽带（1X）网络。", "未检测到Lumora宽带（3G）网络。"}},
        {6, {"创建网络连接失败。", "创建网络连接失败。"}},
        {7, {"创建连接对象失败。", "创建连接对象失败。"}},
        {9, {"正在取消...", "正在取消..."}},
        {10, {"已取消。", "已取消。"}},
        {15, {"Lumora宽带(1X)已连接。", "Lumora宽带(3G)已连接。"}},
        {16, {"正在断开连接...", "正在断开连接..."}},
        {17, {"已断开。", "已断开。"}},
        {18, {"Lumora宽带(1X)连接失败。", "Lumora宽带(3G)连接失败。"}},
    };
    LMCdma1XConn oneX;
    LMCdma3GConn threeG;
    // The range runs past both ends of the table, so -2, -1, 19 and 20 check codes outside it.
    for (int code = -2; code <= 20; ++code) {
        SCOPED_TRACE(code);
        const auto it = texts.find(code);
        const QString x = it == texts.end() ? QString() : QString::fromUtf8(it->second.first);
        const QString g = it == texts.end() ? QString() : QString::fromUtf8(it->second.second);
        EXPECT_EQ(oneX.getDescriptionByCode(code), x);
        EXPECT_EQ(threeG.getDescriptionByCode(code), g);
        for (const QString& t : {x, g}) {
            if (!t.isEmpty()) {
                // A missing key gives an empty string, so this fails for a text absent from the
                // table as well as for one that maps to something else.
                EXPECT_EQ(localized.value(t).toString(), t) << t.toStdString();
            }
        }
    }
    for (const char* t : {"提示", "用户名或密码不能为空。", "确定"})
        EXPECT_TRUE(localized.contains(QString::fromUtf8(t))) << t;
    // The PPP status has its own numbering: 8 has a text here, while description code 8 has none.
    // Numbers outside it give "unknown", not an empty text.
    EXPECT_EQ(LMCdma1XConn::pppStatusText(8), QStringLiteral("连接已建立."));
    EXPECT_EQ(LMCdma1XConn::pppStatusText(14), QStringLiteral("unknown"));
    EXPECT_EQ(LMCdma1XConn::pppStatusText(-1), QStringLiteral("unknown"));
    // Neither object has been asked to connect, so these are the values of an idle connection.
    EXPECT_EQ(oneX.getType(), 31);
    EXPECT_EQ(oneX.getRate(), 128000);
    EXPECT_EQ(oneX.getSignal(), 0);  // no card
    EXPECT_EQ(oneX.getState(), 0);
}

}  // namespace
