// The plug-in without a network: its events and timer on the fake clock, the account pages,
// its key file and settings (read back by python3 and by new instances), and the saving of a
// registered account.
#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>

#include "LMPassportPlugin/PassportAccounts.h"
#include "LMPassportPlugin/tests/PassportFixture.h"
#include "accountlogin/tests/Oracle.h"

using namespace std::chrono_literals;
using lumora::ui::test::pump;
using passporttest::netEvent;
using passporttest::post;

namespace {

QString python(const QString& script, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class PluginEvents : public passporttest::PassportTest {};

TEST_F(PluginEvents, ModuleMembers) {
    LMPassportPlugin module(services());
    EXPECT_EQ(module.name(), QStringLiteral("LMPassportPlugin"));
    EXPECT_TRUE(module.setContainer(nullptr, {}).isNull());
    EXPECT_TRUE(module.getImage(0).isNull());
    EXPECT_TRUE(module.getDescription().isNull());
    EXPECT_TRUE(module.getTip().isNull());
    EXPECT_TRUE(module.start());
    EXPECT_TRUE(module.start());
    module.stop();
    module.stop();
}

// Manual requests that cannot register open the registration page; automatic ones end
// quietly; neither shows a window.
TEST_F(PluginEvents, RegistrationThatCannotStart) {
    useUrls({{QStringLiteral("Passport_Register"), QStringLiteral("https://reg.example/r")}});
    startPlugin();
    struct Row {
        const char* name;
        QVariantMap userInfo;
        int pagesOpened;
    };
    const std::vector<Row> rows = {
        {"manual while off line", {{"Operation", "PassportReg"}}, 1},
        {"automatic while off line", {{"Operation", "PassportReg"}, {"UimAutoReg", true}}, 0},
        {"UimAutoReg not a boolean is manual",
         {{"Operation", "PassportReg"}, {"UimAutoReg", QStringLiteral("YES")}},
         1},
        {"another operation", {{"Operation", "PassportSomething"}}, 0},
    };
    for (const auto& row : rows) {
        const auto before = opener.opened().size();
        post("PassportOperationNotification", row.userInfo);
        pump();
        EXPECT_EQ(opener.opened().size() - before, row.pagesOpened) << row.name;
    }
    EXPECT_EQ(opener.opened().value(0), QUrl(QStringLiteral("https://reg.example/r")));
    EXPECT_EQ(card.imsiReads, 0);

    // On line but without a card, and with an account already known.
    post("NetEventNotifycationName", netEvent(2, 3));
    for (const bool withCard : {false, true}) {
        cardPresent = withCard;
        info->userName = withCard ? QStringLiteral("someone@lumora.example") : QString();
        const auto before = opener.opened().size();
        post("PassportOperationNotification", {{"Operation", "PassportReg"}});
        // Without a card the card is asked on a worker first.
        EXPECT_TRUE(lumora::ui::test::spinUntil([&] {
            return opener.opened().size() - before == 1u &&
                   plugin->state() == LMPassportPlugin::State::Idle;
        }));
    }
    EXPECT_TRUE(prompter.shown().isEmpty());
}

// On line through the card, the automatic registration is tried a second later (it reads the
// card); through the hotspot it is not. Events come from a worker thread, as the network
// monitor posts them.
TEST_F(PluginEvents, OnLineThroughTheCardOffersRegistrationASecondLater) {
    startPlugin();
    struct Row {
        const char* name;
        QVariantMap userInfo;
        int netState;
        bool registers;
    };
    const std::vector<Row> rows = {
        {"WiFi hotspot", netEvent(2, 21), 2, false},
        {"3G", netEvent(2, 32), 2, true},
        {"1X", netEvent(2, 31), 2, true},
        {"off line through 3G", netEvent(0, 32), 0, false},
        {"without a net type", {{"NetState", 2}}, 0, false},
    };
    for (const auto& row : rows) {
        card.imsiReads = 0;
        std::thread monitor([&] { post("NetEventNotifycationName", row.userInfo); });
        monitor.join();
        pump();
        EXPECT_EQ(plugin->netState(), row.netState) << row.name;
        clock.advance(999ms);
        pump();
        EXPECT_EQ(card.imsiReads, 0) << row.name;
        clock.advance(1ms);
        ASSERT_TRUE(lumora::ui::test::spinUntil([&] {
            return !row.registers || card.imsiReads > 0;
        })) << row.name;
        // The automatic try ends quietly: the look-up has no address.
        EXPECT_TRUE(lumora::ui::test::spinUntil([&] {
            return plugin->state() == LMPassportPlugin::State::Idle;
        })) << row.name;
        EXPECT_EQ(card.imsiReads > 0, row.registers) << row.name;
    }
    EXPECT_TRUE(prompter.shown().isEmpty());
}

TEST_F(PluginEvents, AutomaticRegistrationSkippedWhenNeverAskedRegisteredOrKnown) {
    startPlugin();
    struct Row {
        const char* name;
        std::function<void()> set;
    };
    const std::vector<Row> rows = {
        {"an account is known", [&] { info->userName = QStringLiteral("u@lumora.example"); }},
        {"the card is registered", [&] { info->isRegistered = true; }},
        {"never ask again", [&] { settings->setAutoRegNeverTip(true); }},
    };
    for (const auto& row : rows) {
        info->reset();
        settings->setAutoRegNeverTip(false);
        row.set();
        card.imsiReads = 0;
        post("NetEventNotifycationName", netEvent(2, 32));
        clock.advance(1s);
        pump();
        EXPECT_EQ(card.imsiReads, 0) << row.name;
        EXPECT_FALSE(plugin->connectedAutoUimReg()) << row.name;
    }
}

// The never-ask setting is the plug-in's "config.dat": a new store (a restart) reads it, and
// python reads the file as a property list.
TEST_F(PluginEvents, NeverAskSurvivesARestart) {
    ASSERT_TRUE(settings->setAutoRegNeverTip(true));
    const QString file = settings->settingsFile();
    EXPECT_EQ(QFile(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(
        python(QStringLiteral("import plistlib,sys;"
                              "print(plistlib.load(open(sys.argv[1],'rb'))['AutoTipNeverTip'])"),
               {file}),
        QStringLiteral("True"));
    settings = std::make_unique<LMPassportSettingStore>(dataCenter->getDataPath());
    EXPECT_TRUE(settings->autoRegNeverTip());
    startPlugin();
    post("NetEventNotifycationName", netEvent(2, 32));
    clock.advance(1s);
    pump();
    EXPECT_EQ(card.imsiReads, 0);

    // An unreadable file counts as empty and is replaced whole on the next change.
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("<plist><dict><key>");
    broken.close();
    LMPassportSettingStore reread(dataCenter->getDataPath());
    EXPECT_FALSE(reread.autoRegNeverTip());
    EXPECT_TRUE(reread.setAutoRegNeverTip(false));
    EXPECT_EQ(python(QStringLiteral("import plistlib,sys;"
                                    "print(plistlib.load(open(sys.argv[1],'rb')))"),
                     {file}),
              QStringLiteral("{'AutoTipNeverTip': False}"));
}

TEST_F(PluginEvents, CardRemovalResetsTheCardsState) {
    startPlugin();
    info->imsi = passporttest::kImsi;
    info->mobile = QStringLiteral("18900001111");
    info->isRegistered = true;
    post("DeviceNotificationName", {{"DeviceName", "ttyVT.Modem"}, {"Operation", 1}});
    EXPECT_EQ(info->mobile, QStringLiteral("18900001111"));
    std::thread monitor([] {
        post("DeviceNotificationName", {{"DeviceName", "ttyVT.Modem"}, {"Operation", 0}});
    });
    monitor.join();
    pump();
    EXPECT_TRUE(info->imsi.isEmpty());
    EXPECT_TRUE(info->mobile.isEmpty());
    EXPECT_FALSE(info->isRegistered);
    info->mobile = QStringLiteral("1");
    post("DeviceNotificationName", {});  // no "Operation": a removal
    EXPECT_TRUE(info->mobile.isEmpty());
}

TEST_F(PluginEvents, AccountPagesAndTheirCodes) {
    LMPassportUrlJump none(QString::fromStdString(dir.file("missing.plist")));
    EXPECT_EQ(none.aboutPassport(), -1);
    EXPECT_EQ(none.registerPassport(), -1);

    useUrls({{QStringLiteral("Passport_Register"), QStringLiteral("https://p.example/register")},
             {QStringLiteral("Passport_GetName"), QStringLiteral("https://p.example/name?a=1&b=2")},
             {QStringLiteral("Passport_GetPassword"), QStringLiteral("https://p.example/password")},
             {QStringLiteral("WiFi_GetAccountUrl"), QStringLiteral("not an address")}});
    EXPECT_EQ(urlJump->aboutPassport(), -2);
    EXPECT_EQ(urlJump->urlForKey(QStringLiteral("Passport_About")), QString());
    EXPECT_EQ(urlJump->setAlias(), 0);

    // Through the plug-in's events, as the client's buttons ask.
    startPlugin();
    post("PassportOperationNotification", {{"Operation", "PassportGetName"}});
    post("PassportOperationNotification", {{"Operation", "PassportRetrievePassword"}});
    post("PassportOperationNotification", {{"Operation", "PassportAbout"}});
    EXPECT_EQ(opener.opened(), (QList<QUrl>{QUrl(QStringLiteral("https://p.example/name?a=1&b=2")),
                                            QUrl(QStringLiteral("https://p.example/password"))}));

    opener.setResult(false);
    EXPECT_EQ(urlJump->registerPassport(), -3);
    opener.setResult(true);
    EXPECT_EQ(urlJump->registerPassport(), 0);
    useUrls({{QStringLiteral("Passport_About"), QStringLiteral("file:relative")}});
    EXPECT_EQ(urlJump->aboutPassport(), -3);
    EXPECT_TRUE(prompter.shown().isEmpty());
}

// A rotation is written to "XmlKey.dat" (read by python as XML) and a new instance loads it
// from there instead of the client's key file.
TEST_F(PluginEvents, RotatedKeysAreReadBackByANewInstance) {
    LMPassportKeyFile& first = keys();
    ASSERT_TRUE(first.keys().complete());
    const qint64 initialVer = first.keyVer();
    EXPECT_TRUE(first.updateKeys({"bmV3S2V5MQ==", "bmV3S2V5Mg=="}, initialVer + 1));
    const QString dat = first.datFile();
    EXPECT_EQ(QFile(dat).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(python(QStringLiteral(
                         "import sys,xml.etree.ElementTree as E;r=E.parse(sys.argv[1]).getroot();"
                         "print(r.tag,r.find('Key1').text,r.find('Key2').text,r.find('Ver').text,"
                         "[c.tag for c in r])"),
                     {dat}),
              QStringLiteral("XmlKey bmV3S2V5MQ== bmV3S2V5Mg== %1 ['Key1', 'Key2', 'Ver']")
                  .arg(initialVer + 1));
    LMPassportKeyFile second(dat, QString::fromStdString(lumora::resourcePath("XmlKey.xml")));
    EXPECT_EQ(second.key1(), QStringLiteral("bmV3S2V5MQ=="));
    EXPECT_EQ(second.key2(), QStringLiteral("bmV3S2V5Mg=="));
    EXPECT_EQ(second.keyVer(), initialVer + 1);

    LMPassportKeyFile missing(QString::fromStdString(dir.file("none.dat")),
                              QString::fromStdString(dir.file("none.xml")));
    EXPECT_FALSE(missing.keys().complete());
    EXPECT_FALSE(missing.loadKeyInfo());
}

// Saving a registered account: arrays are created when missing, a short "Password" is filled
// up first so the pair stays at one index, "KeepPassword" is set, the table is written and the
// password lands in the credential store (the file holds it empty).
TEST_F(PluginEvents, SavingTheRegisteredAccount) {
    using lumora::passport::saveRegisteredAccount;
    LMConfigTable& table = dataCenter->configTable();
    ASSERT_TRUE(saveRegisteredAccount(table, QStringLiteral("18900001111@lumora.example"),
                                      QStringLiteral("123456")));
    QVariantMap profile = table.configForKey(QStringLiteral("PassportProfile")).toMap();
    EXPECT_EQ(profile.value(QStringLiteral("Account")).toStringList(),
              QStringList{QStringLiteral("18900001111@lumora.example")});
    EXPECT_EQ(profile.value(QStringLiteral("Password")).toStringList(),
              QStringList{QStringLiteral("123456")});
    EXPECT_TRUE(profile.value(QStringLiteral("KeepPassword")).toBool());

    table.setConfig(QVariantMap{{QStringLiteral("Account"),
                                 QStringList{QStringLiteral("a@x"), QStringLiteral("b@x"),
                                             QStringLiteral("c@x")}},
                                {QStringLiteral("Password"), QStringList{QStringLiteral("pa")}},
                                {QStringLiteral("UserName"), QStringLiteral("a@x")}},
                    QStringLiteral("PassportProfile"));
    ASSERT_TRUE(
        saveRegisteredAccount(table, QStringLiteral("d@lumora.example"), QStringLiteral("654321")));
    profile = table.configForKey(QStringLiteral("PassportProfile")).toMap();
    const QStringList accounts = profile.value(QStringLiteral("Account")).toStringList();
    const QStringList passwords = profile.value(QStringLiteral("Password")).toStringList();
    ASSERT_EQ(accounts.size(), 4);
    ASSERT_EQ(passwords.size(), 4);
    EXPECT_EQ(accounts[3], QStringLiteral("d@lumora.example"));
    EXPECT_EQ(passwords, (QStringList{QStringLiteral("pa"), {}, {}, QStringLiteral("654321")}));
    EXPECT_EQ(profile.value(QStringLiteral("UserName")).toString(), QStringLiteral("a@x"));

    bool stored = false;
    for (const auto& [name, secret] : credentials->items())
        stored = stored || secret == "654321";
    EXPECT_TRUE(stored);
    QFile file(table.configFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(LMConfigTable::EnOrDecodeData(file.readAll()).contains("654321"));

    // A table that cannot be written reports it.
    LMConfigTable unsaved(credentials);
    EXPECT_FALSE(saveRegisteredAccount(unsaved, QStringLiteral("e@x"), QStringLiteral("1")));
}

// Every text the plug-in looks up is an entry of the client's table, line breaks included.
TEST(Localization, TheTipAndAlertTextsAreInTheClientsTable) {
    const auto table = lumora::readPropertyListFile(QString::fromUtf8(qgetenv("LUMORA_APP_DIR")) +
                                                    QStringLiteral("/Resources/Localizable.plist"));
    ASSERT_TRUE(table);
    const QVariantMap map = table->toMap();
    for (const char* text :
         {"注册通行证", "注册通行证失败", "注册通行证申请已提交", "注册流程已发起，请您留意提示。",
          "网络原因获取上网卡号码失败，请稍候重试！", "对不起，未检测到数据卡，无法注册！",
          "对不起，未能提取数据卡号码，无法注册！",
          "已为您提交通行证帐号的注册申请，注册成功后系统会自动提示您，感谢您的注册。",
          "您提交的注册信息暂时无法完成注册，请拨打95105号咨询。",
          "您提交的注册信息暂时无法完成注册，错误信息：%@。\r\n请拨打95105号咨询。",
          "尊敬的用户，您的上网卡已注册\r\nLumora帐号为：%@", "确定"}) {
        const QString key = QString::fromUtf8(text);
        EXPECT_TRUE(map.contains(key)) << text;
    }
}

}  // namespace
