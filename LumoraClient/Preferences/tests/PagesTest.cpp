// The eight pages: show, the user's input (QTest) and collect, through the window's messages.
#include "LumoraClient/Preferences/tests/PrefsFixture.h"

#include <QProgressBar>
#include <QRadioButton>

using namespace prefstest;
using lumora::NotificationCenter;

namespace {

// Stands in for the window asking a page to collect. The tests read the stored dictionary straight
// afterwards, so they rely on the page having written its controls by the time post() returns.
void collect(const char* message) {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(message));
}

// Adds nothing to the fixture; it names the suite and gives the input functions of the case tables
// a type through which to call find().
class PagesTest : public PrefsFixture {};

TEST_F(PagesTest, AutomaticConnectionPriorityRows) {
    // Both optionals tell a missing key from an empty list: nullopt in storedPriority leaves the
    // key out of the profile, and nullopt in collected means the key must still be absent after
    // collecting.
    struct Case {
        const char* what;
        std::optional<QVariantList> storedPriority;
        QStringList rows;
        std::optional<QVariantList> collected;
    };
    // An empty list and a missing key differ here: the first is replaced by three default rows and
    // stored as 21, 32, 31, the second shows no rows and stores nothing. In 3, 99, 11 the type 99
    // gets no row, so the table has two, yet it is written back at index 1.
    const Case cases[] = {
        {"empty list shows the default three",
         QVariantList{},
         {"Lumora宽带(WiFi)", "Lumora宽带(3G)", "Lumora宽带(1X)"},
         ints({21, 32, 31})},
        {"missing key: empty table, nothing written", std::nullopt, {}, std::nullopt},
        {"unknown types keep their place without a row",
         ints({3, 99, 11}),
         {"ADSL(PPPoE)", "校园无线"},
         ints({3, 99, 11})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table outlives each pass, so it is emptied to keep one case's priority list out of
        // the next.
        config.replace({});
        QVariantMap auto_{{"ConnectVia3GIfWiFiLost", 1}, {"NotifySwitchToWiFi", 1}};
        if (c.storedPriority)
            auto_["NetworkConnectionPriority"] = *c.storedPriority;
        store("NetworkProfile.AutomaticConnection", auto_);
        open("_INFO_INIT_AUTO_");
        auto* table = find<QListWidget>("autoConnectView", "networkTable");
        QStringList rows;
        for (int i = 0; i < table->count(); ++i)
            rows.append(table->item(i)->text());
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(find<QCheckBox>("autoConnectView", "autoSwitchCB")->isChecked());
        EXPECT_TRUE(find<QRadioButton>("autoConnectView", "needRemindYes")->isChecked());
        collect("_INFO_UPDATE_AUTO_");
        const QVariantMap d = stored("NetworkProfile.AutomaticConnection");
        EXPECT_EQ(d.value("NotifySwitchToWiFi").toInt(), 1);
        // Tested apart from the value, because toList() gives an empty list for a missing key as
        // well.
        EXPECT_EQ(d.contains("NetworkConnectionPriority"), c.collected.has_value());
        if (c.collected) {
            EXPECT_EQ(d.value("NetworkConnectionPriority").toList(), *c.collected);
        }
    }
}

TEST_F(PagesTest, AutomaticConnectionMoves) {
    // The type 99 has no row, so rows 0, 1 and 2 stand for stored positions 0, 2 and 3. A move
    // that used row numbers as positions in the list would show up as a misplaced 99.
    store("NetworkProfile.AutomaticConnection",
          QVariantMap{{"NetworkConnectionPriority", ints({21, 99, 32, 31})}});
    open("_INFO_INIT_AUTO_");
    auto* table = find<QListWidget>("autoConnectView", "networkTable");
    auto* up = find<QPushButton>("autoConnectView", "moveUp");
    auto* down = find<QPushButton>("autoConnectView", "moveDown");
    // Collects before reading, so each check sees what the page would store at that moment and not
    // what the last collect left.
    auto priority = [&] {
        collect("_INFO_UPDATE_AUTO_");
        return stored("NetworkProfile.AutomaticConnection")
            .value("NetworkConnectionPriority")
            .toList();
    };
    table->setCurrentRow(0);
    up->click();  // the top row up: nothing
    EXPECT_EQ(priority(), ints({21, 99, 32, 31}));
    table->setCurrentRow(2);
    down->click();  // the bottom row down: nothing
    EXPECT_EQ(priority(), ints({21, 99, 32, 31}));
    table->setCurrentRow(0);
    // Rows 0 and 1 are stored positions 0 and 2, so 21 and 32 change places around the 99.
    down->click();  // WiFi below 3G; the unknown type stays where it was
    EXPECT_EQ(priority(), ints({32, 99, 21, 31}));
    // The selection follows the moved row, which is why the next click on up undoes the move
    // without selecting anything first.
    EXPECT_EQ(table->currentRow(), 1);
    up->click();
    EXPECT_EQ(priority(), ints({21, 99, 32, 31}));
}

TEST_F(PagesTest, BasicPageShowsTheLoginItemAndStoresTheTag) {
    // Without a stored dictionary the other controls keep their layout states, but the box
    // shows the session's login item, and a window closed as it was shown keeps the entry.
    for (const bool item : {true, false}) {
        SCOPED_TRACE(item);
        // Set before the window opens, because the page reads the login item when it is shown.
        loginItem = item;
        open();
        EXPECT_EQ(find<QCheckBox>("basicSettingView", "autoLunchCB")->isChecked(), item);
        EXPECT_TRUE(find<QRadioButton>("basicSettingView", "closeSettingHide")->isChecked());
        window->close();
        EXPECT_EQ(loginItem, item);
        // Checked, the entry is made sure of; unchecked as shown, nothing is touched.
        EXPECT_EQ(loginChanges.size(), item ? 1 : 0);
        // The size check above does not tell what was asked for; a recorded change has to be an
        // add, never a removal.
        EXPECT_TRUE(loginChanges.isEmpty() || loginChanges.first());
        loginChanges.clear();
        window.reset();
    }
    // Drops whatever the two closed windows left in the table, so the part below starts from its
    // own dictionary only.
    config.replace({});

    // AutoStart is stored as false while the session's item is on, so the checkbox can satisfy
    // only one of them. The other switches are stored as the numbers 0 and 1, which the page has
    // to accept as booleans.
    store("Prefermence", QVariantMap{{"AutoStart", false},
                                     {"QuitWhenClose", 1},
                                     {"PostSystemMessage", 1},
                                     {"DoNotNotifyWhenSave", 0},
                                     {"WelcomeFirst", 1}});
    loginItem = true;
    open();
    auto* autoStart = find<QCheckBox>("basicSettingView", "autoLunchCB");
    EXPECT_TRUE(autoStart->isChecked()) << "the session's login item, not the stored key";
    EXPECT_TRUE(find<QRadioButton>("basicSettingView", "closeSettingQuit")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("basicSettingView", "receiveSystemMessageCB")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("basicSettingView", "showWelcomeCB")->isChecked());
    autoStart->click();
    find<QRadioButton>("basicSettingView", "closeSettingHide")->click();
    collect("_INFO_UPDATE_BASIC_");
    const QVariantMap d = stored("Prefermence");
    // Compared as a QVariant and not through toBool(), which would let a missing key pass as
    // false.
    EXPECT_EQ(d.value("AutoStart"), QVariant(false));
    EXPECT_EQ(d.value("QuitWhenClose").toLongLong(), 0);
    EXPECT_EQ(d.value("PostSystemMessage"), QVariant(true));
    EXPECT_EQ(d.value("DoNotNotifyWhenSave"), QVariant(false));
    // The list has to hold exactly one entry: one click leads to one removal, with no add before
    // or after it.
    EXPECT_EQ(loginChanges, QList<bool>{false});
    EXPECT_FALSE(loginItem);
}

TEST_F(PagesTest, DslCollectAndTyping) {
    // Both switches are on along with a password, so each value that the later steps expect to be
    // off or empty has really been changed by the page.
    store("NetworkProfile.ADSL", QVariantMap{{"UserName", "user@adsl"},
                                             {"Password", "pw1"},
                                             {"KeepPassword", true},
                                             {"AutoDial", true}});
    open("_INFO_INIT_DSL_");
    auto* account = find<QLineEdit>("dslSettingView", "accountTF");
    auto* password = find<QLineEdit>("dslSettingView", "passwordSTF");
    auto* keep = find<QCheckBox>("dslSettingView", "keepInfoCB");
    auto* autoDial = find<QCheckBox>("dslSettingView", "autoDialCB");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Filling the page runs no typing rule: the stored password is shown.
    EXPECT_EQ(password->text(), "pw1");
    EXPECT_TRUE(keep->isChecked());
    EXPECT_TRUE(autoDial->isChecked());

    // "AutoDial" with "KeepPassword" off: neither the dial nor the password is kept.
    keep->setChecked(false);
    collect("_INFO_UPDATE_DSL_");
    QVariantMap d = stored("NetworkProfile.ADSL");
    EXPECT_EQ(d.value("AutoDial"), QVariant(false));
    // The key stays in the dictionary with an empty string; a removed key would give an invalid
    // QVariant and fail the comparison.
    EXPECT_EQ(d.value("Password"), QVariant(QString()));
    EXPECT_EQ(d.value("UserName"), QVariant("user@adsl"));

    // Typing the account clears the password and both boxes; typing a password keeps it.
    keep->setChecked(true);
    autoDial->setChecked(true);
    type(account, "other");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(autoDial->isChecked());
    type(password, "secret");
    EXPECT_TRUE(keep->isChecked());
    // Turns the dial on while keep is on, so that the next click has a dial to switch off.
    autoDial->click();
    keep->click();  // unchecking keep unchecks the dial
    EXPECT_FALSE(autoDial->isChecked());
    autoDial->click();  // checking the dial checks keep
    EXPECT_TRUE(keep->isChecked());
    collect("_INFO_UPDATE_DSL_");
    d = stored("NetworkProfile.ADSL");
    // The last steps left keep on, so the password typed above is stored this time, unlike in the
    // first collect.
    EXPECT_EQ(d.value("Password"), QVariant("secret"));
    EXPECT_EQ(d.value("AutoDial"), QVariant(true));
}

TEST_F(PagesTest, VpdnAccounts) {
    struct Case {
        const char* what;
        QVariantList accounts, passwords;
        // Empty when the case only shows and collects, which tests how the stored lists themselves
        // are cleaned up.
        std::function<void(PagesTest&)> input;
        QVariantList wantAccounts, wantPasswords;
    };
    // Builds an input step that types an account, then its password, and sets keep last, so that
    // whatever the typing did to the box, the case's own value is collected. The captured pointers
    // refer to string literals, which outlive the returned function.
    auto typeAccount = [](const char* a, const char* p, bool keep) {
        return [=](PagesTest& t) {
            auto* box = t.find<QComboBox>("vpdnSettingView", "accountCb");
            type(box->lineEdit(), a);
            type(t.find<QLineEdit>("vpdnSettingView", "passwordSTF"), p);
            t.find<QCheckBox>("vpdnSettingView", "keepPasswordCB")->setChecked(keep);
        };
    };
    // Accounts and passwords are paired by index, and each case checks that the pairs survive.
    // Dropping the empty accounts at 0 and 2 also drops p0 and p2, leaving a with pa and b with
    // pb. Typing the saved account c changes its password in place and keeps the order, whereas
    // choosing b from the list moves b and pb to the front.
    const Case cases[] = {
        {"every empty account is dropped",
         strs({"", "a", "", "b"}),
         strs({"p0", "pa", "p2", "pb"}),
         {},
         strs({"a", "b"}),
         strs({"pa", "pb"})},
        {"a short password list reads and stores padded",
         strs({"a", "b", "c"}),
         strs({"pa"}),
         {},
         strs({"a", "b", "c"}),
         strs({"pa", "", ""})},
        {"a new account without keep goes first with no password", strs({"a", "b"}),
         strs({"pa", "pb"}), typeAccount("n", "pn", false), strs({"n", "a", "b"}),
         strs({"", "pa", "pb"})},
        {"a saved account typed gets its own password, whatever was selected",
         strs({"a", "b", "c"}), strs({"pa", "pb", "pc"}), typeAccount("c", "new", true),
         strs({"a", "b", "c"}), strs({"pa", "pb", "new"})},
        {"the selected account moves first", strs({"a", "b", "c"}), strs({"pa", "pb", "pc"}),
         [](PagesTest& t) { choose(t.find<QComboBox>("vpdnSettingView", "accountCb"), 1); },
         strs({"b", "a", "c"}), strs({"pb", "pa", "pc"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the accounts collected by one case would still be in the table when the
        // next begins.
        config.replace({});
        store("NetworkProfile.VPDN", QVariantMap{{"Account", c.accounts},
                                                 {"Password", c.passwords},
                                                 {"KeepPassword", true},
                                                 {"Active", true}});
        open("_INFO_INIT_VPDN_");
        if (c.input)
            c.input(*this);
        collect("_INFO_UPDATE_VPDN_");
        const QVariantMap d = stored("NetworkProfile.VPDN");
        EXPECT_EQ(d.value("Account").toList(), c.wantAccounts);
        EXPECT_EQ(d.value("Password").toList(), c.wantPasswords);
    }
}

TEST_F(PagesTest, VpdnShowAndChoice) {
    // The profile has no KeepPassword key. Keep still shows checked for a, which has a password,
    // and unchecked for b, whose password is empty.
    store(
        "NetworkProfile.VPDN",
        QVariantMap{{"Account", strs({"a", "b"})}, {"Password", strs({"pa", ""})}, {"Active", 1}});
    open("_INFO_INIT_VPDN_");
    auto* box = find<QComboBox>("vpdnSettingView", "accountCb");
    auto* password = find<QLineEdit>("vpdnSettingView", "passwordSTF");
    auto* keep = find<QCheckBox>("vpdnSettingView", "keepPasswordCB");
    auto* active = find<QCheckBox>("vpdnSettingView", "activeCB");
    EXPECT_EQ(box->currentText(), "a");
    EXPECT_EQ(password->text(), "pa");
    EXPECT_TRUE(keep->isChecked());
    EXPECT_TRUE(active->isChecked());
    choose(box, 1);  // no kept password: neither keep nor the dial with it
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(active->isChecked());
    // The click removes b, the account chosen just above, and the page falls back to a with a's
    // own password.
    find<QPushButton>("vpdnSettingView", "deleteInfo")->click();
    EXPECT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentText(), "a");
    EXPECT_EQ(password->text(), "pa");
}

TEST_F(PagesTest, WiFiProvinces) {
    store("NetworkProfile.WiFi", QVariantMap{{"UserName", "18912345678"},
                                             {"Password", "wp"},
                                             {"KeepPassword", 1},
                                             {"Province", "gd"}});
    open("_INFO_INIT_WIFI_");
    auto* provinces = find<QComboBox>("wifiAccountView", "provinceCb");
    const int count = provinces->count();
    // With an empty list the comparison after the second show would hold even if every show
    // appended the provinces again.
    ASSERT_GT(count, 1);
    // Leaving the page and coming back shows it a second time within the same window.
    window->showBasicSetting();
    window->showWiFiAccountSetting();
    EXPECT_EQ(provinces->count(), count) << "listed once after two shows";
    // The expected names are looked up in the source tree's province data instead of being spelled
    // out here, so they follow that data. LUMORA_SOURCE_DIR must be set for the test, or the path
    // starts at the root folder.
    LMProvinceMgr mgr(qEnvironmentVariable("LUMORA_SOURCE_DIR") +
                      QStringLiteral("/LumoraClient/Resources"));
    EXPECT_EQ(provinces->currentText(), mgr.provinceNameForCode("gd"));
    auto* account = find<QLineEdit>("wifiAccountView", "accountTF");
    const QString number = QStringLiteral("13301234567");
    type(account, number);
    // The stored province was gd; after the typing it has to be the one that the number itself
    // belongs to.
    EXPECT_EQ(provinces->currentText(), mgr.provinceNameForNumber(number));
    EXPECT_FALSE(find<QCheckBox>("wifiAccountView", "keepPasswordCB")->isChecked());
    EXPECT_TRUE(find<QLineEdit>("wifiAccountView", "passwordSTF")->text().isEmpty());
    collect("_INFO_UPDATE_WIFI_");
    const QVariantMap d = stored("NetworkProfile.WiFi");
    EXPECT_EQ(d.value("UserName"), QVariant(number));
    // The page shows names but stores codes, so the shown name is translated back before
    // comparing.
    EXPECT_EQ(d.value("Province"), QVariant(mgr.provinceCodeForName(provinces->currentText())));
    EXPECT_EQ(d.value("KeepPassword"), QVariant(false));
    // Clearing forgets the stored account through the WiFi service.
    find<QPushButton>("wifiAccountView", "deleteInfo")->click();
    // The service gets the number typed and collected above, not the one the profile started with.
    EXPECT_EQ(deletedWiFi, QStringList{number});
}

TEST_F(PagesTest, WirelessStoredAndOtherNetwork) {
    // Set before the page opens, because opening it starts the worker that fetches the list.
    wlan = QStringList{"home", "cafe", "campus"};
    store("NetworkProfile.Wireless", QVariantMap{{"NetworkSSID", "campus"},
                                                 {"NetworkKey", "k3y"},
                                                 {"UserName", "stu"},
                                                 {"Password", "spw"},
                                                 {"KeepPassword", 1},
                                                 {"KeepKey", 1}});
    open("_INFO_INIT_WLAN_");
    auto* list = find<QListWidget>("wirelessSettingView", "networkListTV");
    // The networks arrive from a worker thread, so the event loop has to turn before the rows
    // exist. The checks below need all three rows, hence an assertion that ends the test.
    ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return list->count() == 3; }));
    EXPECT_FALSE(find<QProgressBar>("wirelessSettingView", "indicatorPI")->isVisible());
    // campus is the last of the three networks; it is selected because the profile names it, not
    // because of its position.
    EXPECT_EQ(list->currentItem()->text(), "campus");
    auto* key = find<QLineEdit>("wirelessSettingView", "wirelessPasswordSTF");
    auto* account = find<QLineEdit>("wirelessSettingView", "accountTF");
    EXPECT_EQ(key->text(), "k3y");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // Another network clears the stored values; the stored one brings them back.
    list->setCurrentRow(1);
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_TRUE(account->text().isEmpty());
    list->setCurrentRow(2);
    EXPECT_EQ(key->text(), "k3y");
    EXPECT_EQ(account->text(), "stu");
    // Moves away from the stored network again, so the key typed next belongs to cafe.
    list->setCurrentRow(1);
    type(key, "cafekey");
    collect("_INFO_UPDATE_WLAN_");
    // The collected dictionary now describes cafe: its typed key is kept, and the password stored
    // for campus is not carried over to it.
    const QVariantMap d = stored("NetworkProfile.Wireless");
    EXPECT_EQ(d.value("NetworkSSID"), QVariant("cafe"));
    EXPECT_EQ(d.value("NetworkKey"), QVariant("cafekey"));
    EXPECT_EQ(d.value("KeepKey"), QVariant(true));
    EXPECT_EQ(d.value("Password"), QVariant(QString()));
}

TEST_F(PagesTest, WirelessListFailureStillStopsTheIndicator) {
    // Makes the list service answer nullopt, its way of saying that it cannot tell, as opposed to
    // an empty list of networks.
    wlan.reset();
    open("_INFO_INIT_WLAN_");
    auto* indicator = find<QProgressBar>("wirelessSettingView", "indicatorPI");
    // The hidden indicator is the sign that the answer has been handled, so the row count is read
    // only after it.
    ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return !indicator->isVisible(); }));
    EXPECT_EQ(find<QListWidget>("wirelessSettingView", "networkListTV")->count(), 0);
}

TEST_F(PagesTest, AccountPageShowDeleteCollect) {
    // There are three accounts but two passwords, so u3 has to read as having an empty one.
    // UserName names the second account, which shows that the page selects by name and not simply
    // the first entry.
    const QVariantMap profile{{"Account", strs({"u1", "u2", "u3"})},
                              {"Password", strs({"p1", "p2"})},
                              {"UserName", "u2"},
                              {"KeepUserName", 1},
                              {"KeepPassword", 1},
                              {"AutoLogin", 1}};
    store("PassportProfile", profile);
    open("_INFO_INIT_PASSPORT_");
    auto* box = find<QComboBox>("passportSettingView", "accountListCB");
    auto* password = find<QLineEdit>("passportSettingView", "passwordSTF");
    auto* keepAccount = find<QCheckBox>("passportSettingView", "keepAccountCB");
    auto* keepPassword = find<QCheckBox>("passportSettingView", "keepPasswordCB");
    auto* autoLogin = find<QCheckBox>("passportSettingView", "autoLoginCB");
    auto* del = find<QPushButton>("passportSettingView", "deleteInfo");
    EXPECT_EQ(box->currentText(), "u2");
    EXPECT_EQ(password->text(), "p2");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    choose(box, 2);  // the short password list reads as padded: no password for u3
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(keepPassword->isChecked());
    // Returns to u2 so that the delete hits an entry with neighbours on both sides; u1 and u3
    // remain, with p1 and an empty password.
    choose(box, 1);
    del->click();  // the second of three: the first selected, its password shown
    EXPECT_EQ(box->currentText(), "u1");
    EXPECT_EQ(password->text(), "p1");
    // Typing leaves no item selected: delete selects the earlier choice again, deletes nothing.
    type(box->lineEdit(), "zz");
    // Both accounts must still be there afterwards: the typed text matches no item, so this first
    // click only restores the selection of u1.
    del->click();
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentText(), "u1");

    // A new account without keeping its password goes first with an empty password.
    type(box->lineEdit(), "new");
    type(password, "np");
    // A click toggles, so this step relies on the box being checked at this point. Auto login
    // cannot stand without a kept password and goes off with it.
    keepPassword->click();  // off
    EXPECT_FALSE(autoLogin->isChecked());
    collect("_INFO_UPDATE_PASSPORT_");
    QVariantMap d = stored("PassportProfile");
    // The lists held u1 and u3 with p1 and an empty password; the new account goes in front of
    // both lists, so the indexes still pair up.
    EXPECT_EQ(d.value("Account").toList(), strs({"new", "u1", "u3"}));
    EXPECT_EQ(d.value("Password").toList(), strs({"", "p1", ""}));
    EXPECT_EQ(d.value("UserName"), QVariant("new"));
    EXPECT_EQ(d.value("KeepPassword"), QVariant(true)) << "kept on purpose: lists of one length";

    // Unchecking keep account removes a saved account typed, with its password.
    type(box->lineEdit(), "u1");
    // Again a toggle that relies on the box being checked; both dependent boxes go off with it.
    keepAccount->click();
    EXPECT_FALSE(autoLogin->isChecked());
    EXPECT_FALSE(keepPassword->isChecked());
    collect("_INFO_UPDATE_PASSPORT_");
    d = stored("PassportProfile");
    // Removing u1 takes p1 from the same index, leaving new and u3, neither of which has a
    // password.
    EXPECT_EQ(d.value("Account").toList(), strs({"new", "u3"}));
    EXPECT_EQ(d.value("Password").toList(), strs({"", ""}));
}

TEST_F(PagesTest, AccountPageWithoutAccounts) {
    // The profile has no account list, password list or user name, so the page has to cope with
    // all three missing.
    store("PassportProfile", QVariantMap{{"AutoLogin", 0}});
    open("_INFO_INIT_PASSPORT_");
    auto* autoLogin = find<QCheckBox>("passportSettingView", "autoLoginCB");
    autoLogin->click();  // auto login checks both keeps
    EXPECT_TRUE(find<QCheckBox>("passportSettingView", "keepAccountCB")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("passportSettingView", "keepPasswordCB")->isChecked());
    collect("_INFO_UPDATE_PASSPORT_");
    const QVariantMap d = stored("PassportProfile");
    EXPECT_EQ(d.value("AutoLogin"), QVariant(true));
    // With no account there is no user name to store, and the key is left out instead of being
    // written empty. The account check below accepts both a missing and an empty list.
    EXPECT_FALSE(d.contains("UserName"));
    EXPECT_TRUE(d.value("Account").toList().isEmpty());
}

TEST_F(PagesTest, AccountRegisteredWhileTheWindowIsOpenIsKept) {
    store("PassportProfile",
          QVariantMap{{"Account", strs({"u1"})}, {"Password", strs({"p1"})}, {"UserName", "u1"}});
    open("_INFO_INIT_PASSPORT_");
    // The account plug-in answers the page's register button by appending to the stored lists.
    {
        auto c = config.lock();
        // Gives a pointer to the dictionary inside the table, so the assignments below change the
        // stored lists directly. The enclosing block releases the lock before the collect, which
        // has the page write to the same table.
        QVariantMap* p = c.map(u"PassportProfile");
        ASSERT_NE(p, nullptr);
        (*p)["Account"] = strs({"u1", "reg@mail"});
        (*p)["Password"] = strs({"p1", "rp"});
    }
    // The page was shown with u1 alone. Storing just the accounts it knows would lose reg@mail, so
    // the page must take in what was appended meanwhile.
    collect("_INFO_UPDATE_PASSPORT_");
    QVariantMap d = stored("PassportProfile");
    EXPECT_EQ(d.value("Account").toList(), strs({"u1", "reg@mail"}));
    EXPECT_EQ(d.value("Password").toList(), strs({"p1", "rp"}));
    // Deleted by the user, it stays deleted.
    window->showBasicSetting();
    // Showing the page again brings the registered account into the box, where it is entry 1.
    window->showPassportSetting();
    auto* box = find<QComboBox>("passportSettingView", "accountListCB");
    choose(box, 1);
    find<QPushButton>("passportSettingView", "deleteInfo")->click();
    // An account missing from the box can mean a deletion or an outside registration. The first
    // collect had to keep reg@mail and this one must not bring it back, so the page has to tell
    // the two apart.
    collect("_INFO_UPDATE_PASSPORT_");
    d = stored("PassportProfile");
    EXPECT_EQ(d.value("Account").toList(), strs({"u1"}));
}

TEST_F(PagesTest, AccountPageButtonsPostTheirRequests) {
    QStringList seen;
    auto& nc = NotificationCenter::defaultCenter();
    // The observer stays registered for all four clicks. Only three operations are expected, so
    // the about button must open its page without posting one.
    nc.addObserver(this, "PassportOperationNotification", {}, [&](const lumora::Notification& n) {
        seen.append(n.userInfo.value("Operation").toString());
    });
    urls["Passport_About"] = "https://about.example/passport";
    open("_INFO_INIT_PASSPORT_");
    for (const char* b : {"registerPassport", "retrievePassport", "retrievePassword"})
        find<QPushButton>("passportSettingView", b)->click();
    find<QPushButton>("passportSettingView", "aboutPassport")->click();
    // The handler writes to the local list, so it has to be removed before that goes out of scope.
    // Doing it ahead of the assertion below means that an early return cannot skip it.
    nc.removeObserver(this);
    EXPECT_EQ(seen, (QStringList{"PassportReg", "PassportGetName", "PassportRetrievePassword"}));
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened().first().toString(), "https://about.example/passport");
}

TEST_F(PagesTest, PinStates) {
    // The inputs are whether there is a card, whether its engine is loaded, and the state and mode
    // it reports; the rest is what the page must then enable. Segment 0 is usePinOn and 1 is
    // usePinOff.
    struct Case {
        const char* what;
        bool card, loaded;
        int state, mode;
        bool segmentsOn;
        int segment;  // checked segment, -1 for none asserted
        bool modify, verify, unlock;
    };
    // The first two cases report state 2, which on a loaded card enables the segments, so the
    // disabled controls there come from the missing card or engine. The two cases with state 3
    // differ only in mode: with 1 only verify is enabled, with 0 modify and the segments are.
    const Case cases[] = {
        {"no card", false, false, 2, 0, false, -1, false, false, false},
        {"engine not loaded", true, false, 2, 0, false, -1, false, false, false},
        {"protection off", true, true, 2, 0, true, 1, false, false, false},
        {"PIN to enter", true, true, 3, 1, false, 0, false, true, false},
        {"PIN entered", true, true, 3, 0, true, 0, true, false, false},
        {"PUK required", true, true, 4, 0, false, -1, false, false, true},
        {"locked for good", true, true, 5, 0, false, -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        haveCard = c.card;
        card.setLoaded(c.loaded);
        card.setPin(c.state, c.mode);
        open("_INFO_INIT_PIN_");
        // The card is read on a worker and the controls stay disabled until it answers. Checked
        // any earlier, the disabled cases would pass without testing anything.
        settlePin();
        EXPECT_EQ(find<QWidget>("pinSettingView", "usePinSc")->isEnabled(), c.segmentsOn);
        EXPECT_EQ(find<QPushButton>("pinSettingView", "buttonModify")->isEnabled(), c.modify);
        EXPECT_EQ(find<QPushButton>("pinSettingView", "buttonVerify")->isEnabled(), c.verify);
        EXPECT_EQ(find<QPushButton>("pinSettingView", "buttonUnlock")->isEnabled(), c.unlock);
        if (c.segment >= 0) {
            EXPECT_TRUE(find<QPushButton>("pinSettingView", c.segment ? "usePinOff" : "usePinOn")
                            ->isChecked());
        }
    }
}

TEST_F(PagesTest, PinChoicesOpenTheirDialogs) {
    struct Case {
        int state;
        int segment;
        QStringList dialogs;
    };
    // Segment 0 asks for protection and opens the enable dialog in states 1 and 2, but nothing in
    // 3, where it is already on. Segment 1 opens the disable dialog in states 3 and 4, but nothing
    // in 2.
    const Case cases[] = {
        {2, 0, {"enable"}},  {3, 0, {}},          {2, 1, {}},
        {3, 1, {"disable"}}, {4, 1, {"disable"}}, {1, 0, {"enable"}},
    };
    open("_INFO_INIT_PIN_");
    // The page is called directly because its segments are disabled in some of these states, for
    // example 4, and a click on a disabled button does nothing.
    auto* page = static_cast<LMPinSetting*>(window->page("_INFO_INIT_PIN_"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " segment " << c.segment);
        // Lets earlier card reads finish first, so that nothing they cause ends up in this case's
        // list of dialogs.
        settlePin();
        dialogs.clear();
        // The page is not told about the new state, so the expected dialogs come out only if
        // enablePin() goes by a fresh reading of the card.
        card.setPin(c.state, 0);
        page->enablePin(c.segment);
        settlePin();
        EXPECT_EQ(dialogs, c.dialogs);
    }
    card.setPin(3, 0);
    // Each button works only in its own state, so the page has to read the card again and settle
    // before every click; otherwise the click would meet a disabled button and be lost.
    page->updatePinState();
    settlePin();
    dialogs.clear();
    find<QPushButton>("pinSettingView", "buttonModify")->click();
    card.setPin(3, 1);
    page->updatePinState();
    settlePin();
    find<QPushButton>("pinSettingView", "buttonVerify")->click();
    card.setPin(4, 0);
    page->updatePinState();
    settlePin();
    find<QPushButton>("pinSettingView", "buttonUnlock")->click();
    EXPECT_EQ(dialogs, (QStringList{"modify", "verify", "unlock"}));
}

// The PIN page reads the card on a worker: opening the window comes back at once with the
// controls disabled, the main loop keeps turning meanwhile, and a window that goes before the
// answer gets nothing of it.
TEST_F(PagesTest, PinReadsLeaveTheMainLoopFree) {
    // In this state the segments and the modify button are enabled once the card has answered, so
    // finding them disabled below shows that the answer is still pending.
    card.setPin(3, 0);
    lumora::test::HeldCall slow;
    // Holds the worker inside the card read until it is released. The hook refers to a local
    // object, so it is cleared at the end, after the draining has let the worker finish.
    card.onPin = [&] { slow.enter(); };
    open("_INFO_INIT_PIN_");
    ASSERT_TRUE(slow.waitHeld()) << "opening the window waited for the card";
    EXPECT_FALSE(find<QWidget>("pinSettingView", "usePinSc")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("pinSettingView", "buttonModify")->isEnabled());
    lumora::test::Heartbeat beat;
    EXPECT_TRUE(beat.waitBeats(3));
    // The order is the point here: the window goes while the read is still held, and only then is
    // the read released, so its answer arrives with no page left to take it.
    window.reset();
    slow.release();
    lumora::test::drainAsync();
    card.onPin = nullptr;
    // Had the hold ended by itself, the read might have finished before the window went, and the
    // steps above would have proved nothing.
    EXPECT_FALSE(slow.timedOut());
}

TEST_F(PagesTest, PinPageFollowsCardEventsFromAWorker) {
    // Opening without a card gives the verify button a known disabled state, so its change below
    // can only come from the event.
    haveCard = false;
    open("_INFO_INIT_PIN_");
    auto* verify = find<QPushButton>("pinSettingView", "buttonVerify");
    EXPECT_FALSE(verify->isEnabled());
    haveCard = true;
    // The card is in place before the event is posted, because the page reads it in response.
    card.setPin(3, 1);
    std::thread([] {
        NotificationCenter::defaultCenter().post("DeviceNotificationName", {}, {{"Operation", 1}});
    }).join();
    // The join above guarantees only that the post has returned. The page reads the card away from
    // the main thread and updates its button there, so the event loop must turn before the result
    // shows.
    ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return verify->isEnabled(); }));
}

}  // namespace
