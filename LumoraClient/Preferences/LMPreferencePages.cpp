/*
 * Turns each preference page's stored dictionary into the state of its widgets and back again. The
 * base class ties a page to two messages: the show message hands setDataForView() the stored
 * dictionary, and the collect message runs updateSetting(), which gathers the widgets and posts
 * the result under the page's key path through postUpdated(). Between the two, small handlers keep
 * dependent boxes consistent, for instance by dropping a kept password when its account is edited.
 * The account pages also hold account and password lists that are matched by position, so the two
 * have to change together. The PIN page stands apart: it stores no dictionary here and follows the
 * card, whose state is read on a worker and shown on the main thread.
 */
#include "LumoraClient/Preferences/LMPreferencePages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>

#include "LMDataMgr/LMProvinceMgr.h"
#include "LMDataMgr/config/SharedMap.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NotificationQueue.h"

using lumora::Notification;
using lumora::NotificationCenter;
namespace prefs = lumora::prefs;

namespace {

// Missing values count as empty texts, 0 and NO.
bool flag(const QVariant& v) {
    // A numeric text counts as well: "1" gives true, while "yes" converts to 0 and gives false. An
    // invalid variant is false.
    return v.isValid() && v.toLongLong() != 0;
}
// No conversion takes place: a stored number 5 reads as an empty text, not as "5".
QString text(const QVariant& v) {
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}
// An element that is no text becomes an empty one instead of being skipped, so positions still
// match those of a list read beside it. A missing value gives an empty list.
QStringList texts(const QVariant& v) {
    QStringList out;
    for (const QVariant& e : v.toList())
        out.append(text(e));
    return out;
}
// The stored form of a list, one variant per text in the same order, as texts() reads it back.
QVariantList variants(const QStringList& l) {
    QVariantList out;
    for (const QString& s : l)
        out.append(s);
    return out;
}

// A password list read beside its account list: one entry per account. A shorter list reads as
// padded with empty texts (it was read past its end before); entries beyond the accounts
// belong to no account and are dropped.
void alignPasswords(const QStringList& accounts, QStringList& passwords) {
    // With 3 accounts and 1 password, two empty texts are appended; with 1 account and 3
    // passwords, the last two go. After both loops an index valid for one list is valid for the
    // other.
    while (passwords.size() < accounts.size())
        passwords.append(QString());
    while (passwords.size() > accounts.size())
        passwords.removeLast();
}

// The index of the combo box's item only while its text is that item's: typing another text
// leaves no item selected.
int comboSelection(const QComboBox* box) {
    // An editable box keeps its current index while the user types. With item 1 being "bob" and
    // "bobby" in the field, currentIndex() is still 1 but the texts differ, so the result is -1.
    const int i = box->currentIndex();
    return i >= 0 && box->currentText() == box->itemText(i) ? i : -1;
}

// Replaces the items and selects one, or none for -1. The box's own signals are blocked, so a
// rebuild is not taken for a choice by the user. The index is set after the items because a box
// that was empty may select its first item by itself.
void setItems(QComboBox* box, const QStringList& items, int select) {
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(select);
    if (select < 0)
        box->setEditText(QString());
}

}  // namespace

// ---- LMPreferencePage ----

LMPreferencePage::LMPreferencePage(QWidget* view, QString showMessage, QString collectMessage,
                                   QString keyPath, const prefs::PreferenceServices& services,
                                   bool observes)
    : services_(services),
      view_(view),
      showMessage_(std::move(showMessage)),
      collectMessage_(std::move(collectMessage)),
      keyPath_(std::move(keyPath)) {
    // A page that passes false gets neither message, so it is handed no stored dictionary and is
    // not asked for one. LMPinSetting does this because its state comes from the card.
    if (!observes)
        return;
    auto& nc = NotificationCenter::defaultCenter();
    // The show message delivers the stored dictionary as its user info; it may be empty, and the
    // pages treat that as nothing stored.
    nc.addObserver(this, showMessage_, {},
                   [this](const Notification& n) { setDataForView(n.userInfo); });
    nc.addObserver(this, collectMessage_, {}, [this](const Notification&) { updateSetting(); });
}

// The registered lambdas hold a plain `this`, so they have to be removed before the object is
// gone. Derived pages register further observers under the same `this` and rely on this call to
// remove them too.
LMPreferencePage::~LMPreferencePage() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

// The key path travels as the notification's object and the values as its user info, so a receiver
// can tell where the dictionary belongs without knowing the page.
void LMPreferencePage::postUpdated(const QVariantMap& dictionary) const {
    NotificationCenter::defaultCenter().post(prefs::kUpdated, keyPath_, dictionary);
}

// ---- LMBasicSetting ----

LMBasicSetting::LMBasicSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_BASIC_"),
                       QStringLiteral("_INFO_UPDATE_BASIC_"), QStringLiteral("Prefermence"),
                       services) {
    autoLunchCB_ = control<QCheckBox>("autoLunchCB");
    keepWithoutAlarmCB_ = control<QCheckBox>("keepWithoutAlarmCB");
    showWelcomeCB_ = control<QCheckBox>("showWelcomeCB");
    receiveSystemMessageCB_ = control<QCheckBox>("receiveSystemMessageCB");
    // The matrix's tags: 0 hides the window, 1 quits.
    closeSettingM_ = new QButtonGroup(this);
    closeSettingM_->addButton(control<QRadioButton>("closeSettingHide"), 0);
    closeSettingM_->addButton(control<QRadioButton>("closeSettingQuit"), 1);
    // One button is checked from the start, so checkedId() gives 0 or 1 and not -1 when the page
    // is collected before anything was stored.
    closeSettingM_->button(0)->setChecked(true);
}

void LMBasicSetting::setDataForView(const QVariantMap& info) {
    // What the session will do at login, not what was last stored; also with nothing stored,
    // so a box left as shown never removes the user's entry.
    shownLoginItem_ = services_.isLoginItem && services_.isLoginItem();
    autoLunchCB_->setChecked(shownLoginItem_);
    // With nothing stored, the other boxes and the close choice stay as they are.
    if (info.isEmpty())
        return;
    // The stored number is used as a button id. A number without a button, such as 5, yields null
    // and leaves the present choice alone.
    if (auto* b =
            closeSettingM_->button(static_cast<int>(info.value("QuitWhenClose").toLongLong())))
        b->setChecked(true);
    keepWithoutAlarmCB_->setChecked(flag(info.value("DoNotNotifyWhenSave")));
    receiveSystemMessageCB_->setChecked(flag(info.value("PostSystemMessage")));
    showWelcomeCB_->setChecked(flag(info.value("WelcomeFirst")));
}

// Collects the boxes and also applies the login entry, which lives outside the dictionary. The
// stored "AutoStart" is only a record: setDataForView() shows the session's own answer instead.
void LMBasicSetting::updateSetting() {
    QVariantMap d;
    d["AutoStart"] = autoLunchCB_->isChecked();
    d["DoNotNotifyWhenSave"] = keepWithoutAlarmCB_->isChecked();
    d["PostSystemMessage"] = receiveSystemMessageCB_->isChecked();
    d["WelcomeFirst"] = showWelcomeCB_->isChecked();
    d["QuitWhenClose"] = static_cast<qint64>(closeSettingM_->checkedId());
    // Checked adds the entry when it is missing; only unchecking a box shown checked removes it.
    const bool checked = autoLunchCB_->isChecked();
    // Shown unchecked and still unchecked makes no call, so an entry the page did not know of is
    // not removed. Shown checked and now unchecked calls setLoginItem(false).
    if (services_.setLoginItem && (checked || shownLoginItem_))
        services_.setLoginItem(checked);
    // The collected state is the base for the next comparison: after a removal, a second collect
    // with the box still unchecked makes no further call.
    shownLoginItem_ = checked;
    postUpdated(d);
}

// ---- LMAutoConnectSetting ----

LMAutoConnectSetting::LMAutoConnectSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_AUTO_"),
                       QStringLiteral("_INFO_UPDATE_AUTO_"),
                       QStringLiteral("NetworkProfile.AutomaticConnection"), services) {
    autoSwitchCB_ = control<QCheckBox>("autoSwitchCB");
    networkTable_ = control<QListWidget>("networkTable");
    // The matrix's tags as the switch advice reads them: 1 advises the switch to WiFi.
    needRemind_ = new QButtonGroup(this);
    needRemind_->addButton(control<QRadioButton>("needRemindYes"), 1);
    needRemind_->addButton(control<QRadioButton>("needRemindNo"), 0);
    // Gives the group a checked button before any stored value arrives, so that updateSetting()
    // stores a valid id.
    needRemind_->button(0)->setChecked(true);
    connect(control<QPushButton>("moveUp"), &QPushButton::clicked, this,
            &LMAutoConnectSetting::moveUp);
    connect(control<QPushButton>("moveDown"), &QPushButton::clicked, this,
            &LMAutoConnectSetting::moveDown);
}

// The name of a stored network code in the priority table. A code not listed gives an empty text,
// which makes reload() leave it out of the table while it stays in the stored list.
QString LMAutoConnectSetting::displayName(qint64 netType) {
    switch (netType) {
        case 3:
            return QStringLiteral("ADSL(PPPoE)");
        case 11:
            return QStringLiteral("校园无线");
        case 21:
            return QStringLiteral("Lumora宽带(WiFi)");
        case 31:
            return QStringLiteral("Lumora宽带(1X)");
        case 32:
            return QStringLiteral("Lumora宽带(3G)");
        default:
            return {};
    }
}

// Fills the page and rebuilds the table. A dictionary without the priority key leaves the order
// held so far, and an empty dictionary leaves the boxes too.
void LMAutoConnectSetting::setDataForView(const QVariantMap& info) {
    if (!info.isEmpty()) {
        autoSwitchCB_->setChecked(flag(info.value("ConnectVia3GIfWiFiLost")));
        if (auto* b = needRemind_->button(
                static_cast<int>(info.value("NotifySwitchToWiFi").toLongLong())))
            b->setChecked(true);
        // A missing key and an empty list differ: the missing one changes nothing, the empty one
        // is replaced by the default order 21, 32, 31, which the table shows as WiFi, 3G and 1X.
        if (info.contains("NetworkConnectionPriority")) {
            QVariantList list = info.value("NetworkConnectionPriority").toList();
            if (list.isEmpty())
                list = {21, 32, 31};
            networkListReference_ = list;
        }
    }
    // Runs with an empty dictionary too, so the table matches the list held; -1 leaves no row
    // selected.
    reload(-1);
}

// Rebuilds the table from the priority list and, with it, rows_, which maps each visible row to
// its index in that list. They differ as soon as a code has no name: for {21, 99, 32} the table
// has two rows and rows_ is {0, 2}. Changes to the list have to be followed by a call here, or the
// mapping goes stale.
void LMAutoConnectSetting::reload(int selectRow) {
    networkTable_->clear();
    rows_.clear();
    if (networkListReference_) {
        for (int i = 0; i < networkListReference_->size(); ++i) {
            const QString name = displayName(networkListReference_->at(i).toLongLong());
            if (name.isEmpty())
                continue;
            rows_.append(i);
            networkTable_->addItem(name);
        }
    }
    networkTable_->setCurrentRow(selectRow);
}

// Swaps the selected network with the visible one above it. No selection (-1) and the top row do
// nothing. Any row that passes the check came from reload(), so the priority list is known to
// exist.
void LMAutoConnectSetting::moveUp() {
    const int r = networkTable_->currentRow();
    if (r <= 0 || r >= rows_.size())
        return;
    // The swap goes through rows_, so a code without a name keeps its place: for {21, 99, 32},
    // moving row 1 up swaps indexes 2 and 0 and gives {32, 99, 21}.
    networkListReference_->swapItemsAt(rows_[r], rows_[r - 1]);
    // Selecting the row the network moved to lets repeated clicks carry the same network further.
    reload(r - 1);
}

// The counterpart of moveUp(). The last row does nothing, nor does an empty table, where the
// current row is -1.
void LMAutoConnectSetting::moveDown() {
    const int r = networkTable_->currentRow();
    if (r < 0 || r >= rows_.size() - 1)
        return;
    networkListReference_->swapItemsAt(rows_[r], rows_[r + 1]);
    reload(r + 1);
}

// Collects the boxes and the order. Codes that have no row are stored along with the rest, since
// the whole list is written and not just the visible rows.
void LMAutoConnectSetting::updateSetting() {
    QVariantMap d;
    d["ConnectVia3GIfWiFiLost"] = autoSwitchCB_->isChecked();
    d["NotifySwitchToWiFi"] = static_cast<qint64>(needRemind_->checkedId());
    // Until a list was loaded there is no order to report, and the key is left out rather than
    // stored as an empty list.
    if (networkListReference_)
        d["NetworkConnectionPriority"] = *networkListReference_;
    postUpdated(d);
}

// ---- LMDSLSetting ----

LMDSLSetting::LMDSLSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_DSL_"), QStringLiteral("_INFO_UPDATE_DSL_"),
                       QStringLiteral("NetworkProfile.ADSL"), services) {
    accountTF_ = control<QLineEdit>("accountTF");
    passwordSTF_ = control<QLineEdit>("passwordSTF");
    keepInfoCB_ = control<QCheckBox>("keepInfoCB");
    autoDialCB_ = control<QCheckBox>("autoDialCB");
    // A password belongs to the account it was entered for, so editing the account drops it and
    // both options. textEdited comes from typing only, so the setText() calls in setDataForView()
    // do not clear the password just loaded.
    connect(accountTF_, &QLineEdit::textEdited, this, [this] {
        passwordSTF_->clear();
        keepInfoCB_->setChecked(false);
        autoDialCB_->setChecked(false);
    });
    // Typing a password checks the keep box when an account is present as well. Clearing it also
    // turns automatic dialling off, which depends on a kept password.
    connect(passwordSTF_, &QLineEdit::textEdited, this, [this](const QString& t) {
        const bool keep = !t.isEmpty() && !accountTF_->text().isEmpty();
        keepInfoCB_->setChecked(keep);
        if (!keep)
            autoDialCB_->setChecked(false);
    });
    // These two handlers hold one rule from both sides: automatic dialling needs a kept password.
    // Unchecking keep unchecks the dialling, and checking the dialling checks keep. clicked is not
    // sent for setChecked(), so they do not set each other off.
    connect(keepInfoCB_, &QCheckBox::clicked, this, [this](bool on) {
        if (!on)
            autoDialCB_->setChecked(false);
    });
    connect(autoDialCB_, &QCheckBox::clicked, this, [this](bool on) {
        if (on)
            keepInfoCB_->setChecked(true);
    });
    connect(control<QPushButton>("deleteInfo"), &QPushButton::clicked, this,
            &LMDSLSetting::deleteInfo);
}

// An empty dictionary leaves the fields alone; otherwise each missing value empties its field or
// unchecks its box.
void LMDSLSetting::setDataForView(const QVariantMap& info) {
    if (info.isEmpty())
        return;
    accountTF_->setText(text(info.value("UserName")));
    passwordSTF_->setText(text(info.value("Password")));
    keepInfoCB_->setChecked(flag(info.value("KeepPassword")));
    autoDialCB_->setChecked(flag(info.value("AutoDial")));
}

// Empties the form only. The stored account is replaced at the next collect, when updateSetting()
// posts the empty texts.
void LMDSLSetting::deleteInfo() {
    accountTF_->clear();
    passwordSTF_->clear();
    keepInfoCB_->setChecked(false);
    autoDialCB_->setChecked(false);
}

// Settles the dependent boxes before reading them into the dictionary, so the options stored agree
// with the fields.
void LMDSLSetting::updateSetting() {
    QString password = passwordSTF_->text();
    // Without the keep box the password is left out of the dictionary but stays in its field:
    // "ann" with "pw" and keep unchecked stores "ann", an empty password and both options off.
    if (!keepInfoCB_->isChecked()) {
        autoDialCB_->setChecked(false);
        password.clear();
    }
    // This looks at the field and not at the local copy: a missing account or password means there
    // is nothing to keep or to dial with.
    if (accountTF_->text().isEmpty() || passwordSTF_->text().isEmpty()) {
        keepInfoCB_->setChecked(false);
        autoDialCB_->setChecked(false);
    }
    QVariantMap d;
    d["UserName"] = accountTF_->text();
    d["Password"] = password;
    d["KeepPassword"] = keepInfoCB_->isChecked();
    d["AutoDial"] = autoDialCB_->isChecked();
    postUpdated(d);
}

// ---- LMVPDNSetting ----

LMVPDNSetting::LMVPDNSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_VPDN_"),
                       QStringLiteral("_INFO_UPDATE_VPDN_"), QStringLiteral("NetworkProfile.VPDN"),
                       services) {
    accountCb_ = control<QComboBox>("accountCb");
    passwordSTF_ = control<QLineEdit>("passwordSTF");
    keepPasswordCB_ = control<QCheckBox>("keepPasswordCB");
    activeCB_ = control<QCheckBox>("activeCB");
    // Sent when the user picks an item, not when setItems() selects one. An index beyond the saved
    // passwords leaves the password field alone.
    connect(accountCb_, &QComboBox::activated, this, [this](int index) {
        if (passwordList_.isEmpty() || index < 0 || index >= passwordList_.size())
            return;
        showPassword(index);
    });
    // Follows the typing letter by letter: the saved password appears as soon as the text equals a
    // saved account and vanishes again with the next letter.
    connect(accountCb_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) {
        if (t.isEmpty()) {
            passwordSTF_->clear();
            keepPasswordCB_->setChecked(false);
            activeCB_->setChecked(false);
            return;
        }
        // An unknown name gives -1, which showPassword() takes as no saved password.
        showPassword(static_cast<int>(accountList_.indexOf(t)));
    });
    // A password can be kept only beside an account name, so with the account field empty the box
    // stays unchecked whatever is typed here.
    connect(passwordSTF_, &QLineEdit::textEdited, this, [this](const QString& t) {
        keepPasswordCB_->setChecked(!t.isEmpty() && !accountCb_->currentText().isEmpty());
    });
    connect(control<QPushButton>("deleteInfo"), &QPushButton::clicked, this,
            &LMVPDNSetting::deleteInfo);
}

int LMVPDNSetting::selectedIndex() const {
    return comboSelection(accountCb_);
}

// The saved password of the account at `index` (none for -1): a kept one checks the box,
// none unchecks the box and dialling with the account.
void LMVPDNSetting::showPassword(int index) {
    // An index outside the list reads as an empty password, so callers may pass the result of a
    // failed search.
    const QString pw =
        index >= 0 && index < passwordList_.size() ? passwordList_.at(index) : QString();
    passwordSTF_->setText(pw);
    keepPasswordCB_->setChecked(!pw.isEmpty());
    // The dialling box is only ever cleared here: a saved password does not by itself switch
    // dialling on.
    if (pw.isEmpty())
        activeCB_->setChecked(false);
}

// Loads the saved accounts and shows the first one, the same position updateSetting() gives the
// chosen account. An empty dictionary leaves the page unchanged.
void LMVPDNSetting::setDataForView(const QVariantMap& info) {
    if (!info.isEmpty()) {
        accountList_ = texts(info.value("Account"));
        passwordList_ = texts(info.value("Password"));
        // Comes before the removal below, which takes the same index out of both lists and so
        // needs them equally long.
        alignPasswords(accountList_, passwordList_);
        // An account without a name cannot be dialled, wherever it stands in the list.
        for (int i = static_cast<int>(accountList_.size()) - 1; i >= 0; --i)
            if (accountList_.at(i).isEmpty()) {
                // The loop runs from the end, so a removal shifts only entries already looked at.
                // The password at the same index goes too, or every later account would be paired
                // with its neighbour's password.
                accountList_.removeAt(i);
                passwordList_.removeAt(i);
            }
        if (!accountList_.isEmpty()) {
            setItems(accountCb_, accountList_, 0);
            passwordSTF_->setText(passwordList_.first());
            keepPasswordCB_->setChecked(!passwordList_.first().isEmpty());
            // One flag covers the whole list; it applies to the first account, which is the one
            // shown now.
            activeCB_->setChecked(flag(info.value("Active")));
        } else {
            keepPasswordCB_->setChecked(false);
            activeCB_->setChecked(false);
        }
    }
}

// Removes the selected account and its password and shows a neighbour. For a name that was only
// typed, just the form is emptied. The stored lists change at the next collect.
void LMVPDNSetting::deleteInfo() {
    // Read before the text is cleared: the selection counts only while the field shows the item's
    // text, so afterwards it would be -1.
    const int index = selectedIndex();
    accountCb_->setEditText(QString());
    passwordSTF_->clear();
    keepPasswordCB_->setChecked(false);
    activeCB_->setChecked(false);
    if (index < 0 || index >= accountList_.size() || index >= passwordList_.size())
        return;
    accountList_.removeAt(index);
    passwordList_.removeAt(index);
    // The entry before the removed one is selected: removing index 2 selects 1. Removing index 0
    // selects 0, which is now the former second account. An emptied list selects nothing.
    const int select = accountList_.isEmpty() ? -1 : std::max(0, index - 1);
    setItems(accountCb_, accountList_, select);
    // Fills the password of the account now shown. The dialling box stays unchecked, so dialling
    // with this account has to be switched on anew.
    if (select >= 0) {
        passwordSTF_->setText(passwordList_.at(select));
        keepPasswordCB_->setChecked(!passwordList_.at(select).isEmpty());
    }
}

// Merges the form into the lists, puts the chosen account first and posts the result. An empty
// account field adds and removes nothing.
void LMVPDNSetting::updateSetting() {
    const QString a = accountCb_->currentText();
    const bool k = keepPasswordCB_->isChecked();
    // Taken before the lists change, since it is an index into the order the box was filled with.
    int selected = selectedIndex();
    if (!a.isEmpty()) {
        // An account can be saved without its password: with the keep box unchecked an empty text
        // takes its place, which also overwrites one saved earlier.
        const QString q = k ? passwordSTF_->text() : QString();
        const int at = static_cast<int>(accountList_.indexOf(a));
        if (accountList_.isEmpty()) {
            accountList_.append(a);
            passwordList_.append(q);
        } else if (at < 0) {
            // A new account goes to the front, where the dial-up takes it from. Every old index is
            // now off by one and no move is needed, so the selection is dropped.
            accountList_.prepend(a);
            passwordList_.prepend(q);
            selected = -1;
        } else {
            // A known account keeps its position here and only has its password replaced.
            passwordList_[at] = q;
        }
    }
    QVariantMap d;
    // With no account left both options are stored as off, whatever the boxes show.
    d["KeepPassword"] = k && !accountList_.isEmpty();
    d["Active"] = activeCB_->isChecked() && !accountList_.isEmpty();
    // The dial-up uses the first account: the chosen one goes first.
    if (accountList_.size() == passwordList_.size() && accountList_.size() > 1 && selected > 0 &&
        selected < accountList_.size()) {
        // Moving keeps the order of the others: {a, b, c} with 2 selected becomes {c, a, b}. The
        // passwords make the same move to stay paired.
        accountList_.move(selected, 0);
        passwordList_.move(selected, 0);
    }
    d["Account"] = variants(accountList_);
    d["Password"] = variants(passwordList_);
    postUpdated(d);
}

// ---- LMWiFiAccountSetting ----

LMWiFiAccountSetting::LMWiFiAccountSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_WIFI_"),
                       QStringLiteral("_INFO_UPDATE_WIFI_"), QStringLiteral("NetworkProfile.WiFi"),
                       services) {
    accountTF_ = control<QLineEdit>("accountTF");
    passwordSTF_ = control<QLineEdit>("passwordSTF");
    keepPasswordCB_ = control<QCheckBox>("keepPasswordCB");
    activeInternationalRoamCB_ = control<QCheckBox>("activeInternationalRoamCB");
    dialAsDSLFormCB_ = control<QCheckBox>("dialAsDSLFormCB");
    provinceCb_ = control<QComboBox>("provinceCb");
    buttonGetAccount_ = control<QPushButton>("buttonGetAccount");
    buttonGetPassword_ = control<QPushButton>("buttonGetPassword");
    // A different account makes the password and its options meaningless, so they are dropped. The
    // password request is enabled again for the new number, and the province follows it as far as
    // the number is known to the province table.
    connect(accountTF_, &QLineEdit::textEdited, this, [this](const QString& t) {
        keepPasswordCB_->setChecked(false);
        activeInternationalRoamCB_->setChecked(false);
        dialAsDSLFormCB_->setChecked(false);
        passwordSTF_->clear();
        buttonGetPassword_->setEnabled(true);
        selectProvince(services_.provinces().provinceNameForNumber(t));
    });
    // Typing a password checks the keep box; emptying it unchecks that box and the two login
    // options as well.
    connect(passwordSTF_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (!t.isEmpty()) {
            keepPasswordCB_->setChecked(true);
            return;
        }
        keepPasswordCB_->setChecked(false);
        activeInternationalRoamCB_->setChecked(false);
        dialAsDSLFormCB_->setChecked(false);
    });
    connect(buttonGetAccount_, &QPushButton::clicked, this, &LMWiFiAccountSetting::applyAccount);
    connect(buttonGetPassword_, &QPushButton::clicked, this, &LMWiFiAccountSetting::applyPassword);
    connect(control<QPushButton>("deleteInfo"), &QPushButton::clicked, this,
            &LMWiFiAccountSetting::deleteInfo);
    // Brings the outcome of the requests made by applyAccount() and applyPassword(). It is
    // registered here because the base class handles just the show and collect messages.
    NotificationCenter::defaultCenter().addObserver(
        this, prefs::kUpdateWiFiAccount, {},
        [this](const Notification& n) { updateWiFiAccount(n); });
}

LMWiFiAccountSetting::~LMWiFiAccountSetting() = default;

// A name that is not in the list, such as the empty one of a failed lookup, leaves the present
// province selected.
void LMWiFiAccountSetting::selectProvince(const QString& name) {
    const int i = provinceCb_->findText(name);
    if (i >= 0)
        provinceCb_->setCurrentIndex(i);
}

// Shows the stored account and refills the province list. The list and the account button are
// brought up to date even when nothing is stored.
void LMWiFiAccountSetting::setDataForView(const QVariantMap& info) {
    QString code;
    if (!info.isEmpty()) {
        accountTF_->setText(text(info.value("UserName")));
        passwordSTF_->setText(text(info.value("Password")));
        keepPasswordCB_->setChecked(flag(info.value("KeepPassword")));
        activeInternationalRoamCB_->setChecked(flag(info.value("InterntionalRoaming")));
        dialAsDSLFormCB_->setChecked(flag(info.value("ExtensiveLoginMode")));
        // The stored province counts only together with an account; without one the lookup below
        // gets an empty code.
        code = accountTF_->text().isEmpty() ? QString() : text(info.value("Province"));
    }
    const auto& provinces = services_.provinces();
    // The items have to be in place before selectProvince() runs, because it searches those
    // present. Clearing first keeps a second showing from doubling the list.
    provinceCb_->clear();
    provinceCb_->addItems(provinces.getProvinces());
    if (!info.isEmpty())
        selectProvince(provinces.provinceNameForCode(code));
    // Requesting an account depends on the card, so the button is off while there is none.
    buttonGetAccount_->setEnabled(services_.card() != nullptr);
}

void LMWiFiAccountSetting::enableControls(bool enable) {
    buttonGetAccount_->setEnabled(enable);
    buttonGetPassword_->setEnabled(enable);
}

// Asks for an account by posting the key of an address. Both buttons are disabled first: an answer
// that arrives while the post is still running enables them again, and the other order would then
// leave them off.
void LMWiFiAccountSetting::applyAccount() {
    enableControls(false);
    NotificationCenter::defaultCenter().post(prefs::kOpenUrl, QStringLiteral("WiFi_GetAccountUrl"));
}

// Like applyAccount(), but it sends the account in the field along, since the password is
// requested for that number.
void LMWiFiAccountSetting::applyPassword() {
    enableControls(false);
    NotificationCenter::defaultCenter().post(prefs::kOpenUrl,
                                             QStringLiteral("WiFi_GetPasswordUrl1"),
                                             {{QStringLiteral("account"), accountTF_->text()}});
}

// Ends a request, successful or not: the buttons come back in either case, and the fields change
// only when the notification carries an account.
void LMWiFiAccountSetting::updateWiFiAccount(const Notification& n) {
    enableControls(true);
    // enableControls() has just enabled both buttons; this one is taken back when there is no
    // card.
    buttonGetAccount_->setEnabled(services_.card() != nullptr);
    const QString account = n.object.text();
    if (!account.isEmpty()) {
        // setText() does not send textEdited, so the handler that clears the password and the
        // boxes does not run for an account filled in here.
        accountTF_->setText(account);
        selectProvince(services_.provinces().provinceNameForNumber(account));
    }
}

// Empties the form at once and passes the deletion on to the service. The account is copied first
// because the field is empty by the time the service needs it.
void LMWiFiAccountSetting::deleteInfo() {
    const QString account = accountTF_->text();
    accountTF_->clear();
    passwordSTF_->clear();
    keepPasswordCB_->setChecked(false);
    activeInternationalRoamCB_->setChecked(false);
    dialAsDSLFormCB_->setChecked(false);
    selectProvince(services_.provinces().provinceNameForNumber(QString()));
    // An empty field has nothing to delete, and the service may be unset; either way just the form
    // is cleared.
    if (!account.isEmpty() && services_.deleteWiFiAccount)
        services_.deleteWiFiAccount(account);
}

void LMWiFiAccountSetting::updateSetting() {
    // Clearing the keep box here also decides the password below: it is stored only when both
    // fields are filled and the box is checked.
    if (accountTF_->text().isEmpty() || passwordSTF_->text().isEmpty()) {
        keepPasswordCB_->setChecked(false);
        activeInternationalRoamCB_->setChecked(false);
        dialAsDSLFormCB_->setChecked(false);
    }
    QVariantMap d;
    d["UserName"] = accountTF_->text();
    d["Password"] = keepPasswordCB_->isChecked() ? passwordSTF_->text() : QString();
    d["KeepPassword"] = keepPasswordCB_->isChecked();
    // setDataForView() reads the key in this same spelling. Changing it in one place alone would
    // lose the stored option.
    d["InterntionalRoaming"] = activeInternationalRoamCB_->isChecked();
    d["ExtensiveLoginMode"] = dialAsDSLFormCB_->isChecked();
    // The list shows names but the dictionary holds the code, which setDataForView() turns back
    // into a name.
    d["Province"] = services_.provinces().provinceCodeForName(provinceCb_->currentText());
    postUpdated(d);
}

// ---- LMWirelessSetting ----

LMWirelessSetting::LMWirelessSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_WLAN_"),
                       QStringLiteral("_INFO_UPDATE_WLAN_"),
                       QStringLiteral("NetworkProfile.Wireless"), services) {
    networkListTV_ = control<QListWidget>("networkListTV");
    wirelessPasswordSTF_ = control<QLineEdit>("wirelessPasswordSTF");
    accountTF_ = control<QLineEdit>("accountTF");
    passwordSTF_ = control<QLineEdit>("passwordSTF");
    keepPasswordCB_ = control<QCheckBox>("keepPasswordCB");
    keepWirelessPasswordCB_ = control<QCheckBox>("keepWirelessPasswordCB");
    indicatorPI_ = control<QProgressBar>("indicatorPI");
    indicatorPI_->hide();
    // Refilling the list changes its selection too. filling_ tells that from a click, so
    // rowSelected() does not overwrite the fields during a refill.
    connect(networkListTV_, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_)
            rowSelected();
    });
    connect(accountTF_, &QLineEdit::textEdited, this, [this] {
        passwordSTF_->clear();
        keepPasswordCB_->setChecked(false);
    });
    connect(passwordSTF_, &QLineEdit::textEdited, this,
            [this](const QString& t) { keepPasswordCB_->setChecked(!t.isEmpty()); });
    connect(wirelessPasswordSTF_, &QLineEdit::textEdited, this,
            [this](const QString& t) { keepWirelessPasswordCB_->setChecked(!t.isEmpty()); });
    // Sent when the field is left or Return is pressed. It also covers an account emptied by code,
    // for which textEdited is not sent.
    connect(accountTF_, &QLineEdit::editingFinished, this, [this] {
        if (accountTF_->text().isEmpty()) {
            keepPasswordCB_->setChecked(false);
            passwordSTF_->clear();
        }
    });
    connect(passwordSTF_, &QLineEdit::editingFinished, this, [this] {
        if (passwordSTF_->text().isEmpty())
            keepPasswordCB_->setChecked(false);
    });
    connect(wirelessPasswordSTF_, &QLineEdit::editingFinished, this, [this] {
        keepWirelessPasswordCB_->setChecked(!wirelessPasswordSTF_->text().isEmpty());
    });
    connect(control<QPushButton>("refreshNetworkList"), &QPushButton::clicked, this,
            &LMWirelessSetting::refreshNetworkList);
    connect(control<QPushButton>("deleteInfo"), &QPushButton::clicked, this,
            &LMWirelessSetting::deleteInfo);
    NotificationCenter::defaultCenter().addObserver(
        this, prefs::kWlanList, {}, [this](const Notification& n) { networkListOfWLAN(n); });
}

LMWirelessSetting::~LMWirelessSetting() = default;

// Keeps the stored record in ssidOfRecord_, networkKey_, dslAccount_ and dslPassword_, from which
// rowSelected() restores the form, and fills the fields. It then asks for a fresh network list,
// with or without a record.
void LMWirelessSetting::setDataForView(const QVariantMap& info) {
    if (!info.isEmpty()) {
        ssidOfRecord_ = text(info.value("NetworkSSID"));
        dslAccount_ = text(info.value("UserName"));
        networkKey_ = text(info.value("NetworkKey"));
        // An empty stored password does not replace the one held, and the field below is left
        // alone in the same case.
        if (!text(info.value("Password")).isEmpty())
            dslPassword_ = text(info.value("Password"));
        wirelessPasswordSTF_->setText(networkKey_);
        // Stricter than flag(): a text is never taken as a number here, so "1" leaves the box
        // unchecked while 1 or true checks it.
        auto number = [&](const char* key) {
            const QVariant v = info.value(QLatin1String(key));
            return v.typeId() != QMetaType::QString && flag(v);
        };
        keepPasswordCB_->setChecked(number("KeepPassword"));
        keepWirelessPasswordCB_->setChecked(number("KeepKey"));
        if (!text(info.value("Password")).isEmpty())
            passwordSTF_->setText(text(info.value("Password")));
        // A dictionary without a user name leaves the account field as it is.
        if (info.value("UserName").typeId() == QMetaType::QString)
            accountTF_->setText(text(info.value("UserName")));
    }
    refreshNetworkList();
}

// Posts a request that networkListOfWLAN() answers. The bar is shown first: if the answer comes
// while the post is still running, it hides the bar, and showing it afterwards would leave it
// running for good.
void LMWirelessSetting::refreshNetworkList() {
    indicatorPI_->show();
    NotificationCenter::defaultCenter().post(prefs::kGetWlanList);
}

// Takes the found networks. The notification's object names the key under which its user info
// holds the list; a missing key gives an empty list and clears the table. The stored network is
// selected again if it is among them.
void LMWirelessSetting::networkListOfWLAN(const Notification& n) {
    networkList_ = texts(n.userInfo.value(n.object.text()));
    {
        // The flag is restored when this block ends, on every way out. Without it, selecting the
        // stored network below would run rowSelected() and replace what the user has typed with
        // the record.
        const QScopedValueRollback fill(filling_, true);
        networkListTV_->clear();
        networkListTV_->addItems(networkList_);
        // Not found gives -1: the stored network may be out of range. Nothing is selected then,
        // and updateSetting() falls back to the stored name.
        const int at = static_cast<int>(networkList_.indexOf(ssidOfRecord_));
        if (!ssidOfRecord_.isEmpty() && at >= 0) {
            networkListTV_->setCurrentRow(at);
            selectedNetwork_ = ssidOfRecord_;
        } else {
            selectedNetwork_.clear();
        }
    }
    indicatorPI_->hide();
}

// Choosing the stored network brings back its saved key and account. Any other network starts with
// empty fields, so one network's secrets are not saved under another's name.
void LMWirelessSetting::rowSelected() {
    const auto items = networkListTV_->selectedItems();
    // A cleared selection is reported as well; the form keeps its content then.
    if (items.isEmpty())
        return;
    selectedNetwork_ = items.first()->text();
    if (selectedNetwork_ == ssidOfRecord_) {
        wirelessPasswordSTF_->setText(networkKey_);
        accountTF_->setText(dslAccount_);
        passwordSTF_->setText(dslPassword_);
        keepWirelessPasswordCB_->setChecked(!networkKey_.isEmpty());
        // The key needs only itself to be kept, but a password without an account is not worth
        // keeping, so both have to be present.
        keepPasswordCB_->setChecked(!dslAccount_.isEmpty() && !dslPassword_.isEmpty());
        return;
    }
    wirelessPasswordSTF_->clear();
    accountTF_->clear();
    passwordSTF_->clear();
    keepWirelessPasswordCB_->setChecked(false);
    keepPasswordCB_->setChecked(false);
}

// Forgets the record and posts the emptied dictionary right away, without waiting for the collect
// message. The four copies are cleared too, or choosing the network again would bring the deleted
// values back from them.
void LMWirelessSetting::deleteInfo() {
    ssidOfRecord_.clear();
    networkKey_.clear();
    dslAccount_.clear();
    dslPassword_.clear();
    wirelessPasswordSTF_->clear();
    accountTF_->clear();
    passwordSTF_->clear();
    keepPasswordCB_->setChecked(false);
    keepWirelessPasswordCB_->setChecked(false);
    postUpdated({{"UserName", QString()},
                 {"Password", QString()},
                 {"NetworkSSID", QString()},
                 {"NetworkKey", QString()},
                 {"KeepPassword", false},
                 {"KeepKey", false}});
}

// Takes the form over into the copies rowSelected() restores from, then posts it. A secret whose
// box is unchecked becomes an empty text in both places.
void LMWirelessSetting::updateSetting() {
    dslAccount_ = accountTF_->text();
    dslPassword_ = keepPasswordCB_->isChecked() ? passwordSTF_->text() : QString();
    networkKey_ = keepWirelessPasswordCB_->isChecked() ? wirelessPasswordSTF_->text() : QString();
    QVariantMap d;
    // With no row selected, the values go to the network stored before, and the options follow
    // from whether a secret is left: a checked box over an empty field stores false. With a row
    // selected, the boxes are stored as they stand.
    if (networkListTV_->selectedItems().isEmpty()) {
        d["UserName"] = dslAccount_;
        d["Password"] = dslPassword_;
        d["NetworkSSID"] = ssidOfRecord_;
        d["NetworkKey"] = networkKey_;
        d["KeepPassword"] = !dslPassword_.isEmpty();
        d["KeepKey"] = !networkKey_.isEmpty();
    } else {
        d["KeepPassword"] = keepPasswordCB_->isChecked();
        d["KeepKey"] = keepWirelessPasswordCB_->isChecked();
        d["UserName"] = dslAccount_;
        d["Password"] = dslPassword_;
        d["NetworkKey"] = networkKey_;
        // The selected row names the network; the stored name serves only when no choice was
        // noted.
        d["NetworkSSID"] = selectedNetwork_.isEmpty() ? ssidOfRecord_ : selectedNetwork_;
    }
    postUpdated(d);
}

// ---- LMPassportSetting ----

LMPassportSetting::LMPassportSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_PASSPORT_"),
                       QStringLiteral("_INFO_UPDATE_PASSPORT_"), QStringLiteral("PassportProfile"),
                       services) {
    keepAccountCB_ = control<QCheckBox>("keepAccountCB");
    keepPasswordCB_ = control<QCheckBox>("keepPasswordCB");
    autoLoginCB_ = control<QCheckBox>("autoLoginCB");
    accountListCB_ = control<QComboBox>("accountListCB");
    passwordSTF_ = control<QLineEdit>("passwordSTF");
    // clicked is sent for the user's clicks alone, so the setChecked() calls in checkBoxState() do
    // not start it again.
    for (QCheckBox* box : {keepAccountCB_, keepPasswordCB_, autoLoginCB_})
        connect(box, &QCheckBox::clicked, this, [this, box] { checkBoxState(box); });
    connect(accountListCB_, &QComboBox::activated, this, &LMPassportSetting::accountChosen);
    connect(accountListCB_->lineEdit(), &QLineEdit::textEdited, this,
            &LMPassportSetting::accountTyped);
    connect(passwordSTF_, &QLineEdit::textEdited, this, &LMPassportSetting::passwordTyped);
    connect(control<QPushButton>("deleteInfo"), &QPushButton::clicked, this,
            &LMPassportSetting::deleteInfo);
    connect(control<QPushButton>("registerPassport"), &QPushButton::clicked, this,
            &LMPassportSetting::registerPassport);
    connect(control<QPushButton>("retrievePassport"), &QPushButton::clicked, this,
            &LMPassportSetting::retrievePassport);
    connect(control<QPushButton>("retrievePassword"), &QPushButton::clicked, this,
            &LMPassportSetting::retrievePassword);
    connect(control<QPushButton>("aboutPassport"), &QPushButton::clicked, this,
            &LMPassportSetting::aboutPassport);
}

int LMPassportSetting::selectedIndex() const {
    return comboSelection(accountListCB_);
}

// Shows the stored account. The lists are taken from the dictionary once and are the page's own
// afterwards, so changes made here survive a later show message.
void LMPassportSetting::setDataForView(const QVariantMap& info) {
    if (info.isEmpty()) {
        // Nothing stored still counts as loaded, with empty lists. Accounts stored later by others
        // come in through the merge in updateSetting().
        haveLists_ = true;
        keepAccountCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        autoLoginCB_->setChecked(false);
        return;
    }
    keepAccountCB_->setChecked(flag(info.value("KeepUserName")));
    keepPasswordCB_->setChecked(flag(info.value("KeepPassword")));
    autoLoginCB_->setChecked(flag(info.value("AutoLogin")));
    if (!haveLists_) {
        accountList_ = texts(info.value("Account"));
        passwordList_ = texts(info.value("Password"));
        alignPasswords(accountList_, passwordList_);
        // Remembers which accounts came from the store. updateSetting() needs this to tell an
        // account added by someone else from one this page knew and has since removed.
        loaded_ = QSet<QString>(accountList_.begin(), accountList_.end());
        haveLists_ = true;
    }
    int m = -1;
    if (!accountList_.isEmpty()) {
        const QString user = text(info.value("UserName"));
        // A user name that is missing or not in the list leaves -1, and the first account is shown
        // instead.
        if (!user.isEmpty())
            m = static_cast<int>(accountList_.indexOf(user));
        setItems(accountListCB_, accountList_, std::max(m, 0));
        selected_ = std::max(m, 0);
        // A listed account is by definition a kept one, so this overrides the stored option read
        // above.
        keepAccountCB_->setChecked(true);
    } else {
        keepAccountCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        autoLoginCB_->setChecked(false);
        setItems(accountListCB_, {}, -1);
        passwordSTF_->clear();
    }
    passwordSTF_->setText(passwordList_.isEmpty() ? QString()
                                                  : passwordList_.value(std::max(m, 0)));
    // The password found decides over the stored options: none means nothing to keep and no
    // automatic login, while a saved one checks the keep box. Automatic login keeps its stored
    // value in that case.
    if (passwordSTF_->text().isEmpty()) {
        keepPasswordCB_->setChecked(false);
        autoLoginCB_->setChecked(false);
    } else {
        keepPasswordCB_->setChecked(true);
    }
}

// Holds a chain of needs: automatic login needs a kept password, which needs a kept account.
// Checking a box checks those it needs, and unchecking one unchecks those that need it. Unchecking
// automatic login alone changes nothing else.
void LMPassportSetting::checkBoxState(QCheckBox* box) {
    const bool on = box->isChecked();
    if (box == autoLoginCB_ && on) {
        keepAccountCB_->setChecked(true);
        keepPasswordCB_->setChecked(true);
    } else if (box == keepAccountCB_ && !on) {
        autoLoginCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
    } else if (box == keepPasswordCB_ && on) {
        keepAccountCB_->setChecked(true);
    } else if (box == keepPasswordCB_ && !on) {
        autoLoginCB_->setChecked(false);
    }
}

// Shows the saved password of the account picked and checks the keep boxes to match; an index
// outside the list empties the form.
void LMPassportSetting::accountChosen(int index) {
    if (index < 0 || index >= passwordList_.size()) {
        keepAccountCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        passwordSTF_->clear();
    } else {
        passwordSTF_->setText(passwordList_.at(index));
        keepAccountCB_->setChecked(true);
        keepPasswordCB_->setChecked(!passwordList_.at(index).isEmpty());
    }
    // The last pick is remembered so that deleteInfo() can return to it after other text was
    // typed.
    selected_ = index;
}

// Looks up the typed name as it grows. Any text checks the keep account box; the password and its
// options appear only for an exact match with a saved account.
void LMPassportSetting::accountTyped(const QString& t) {
    if (t.isEmpty()) {
        passwordSTF_->clear();
        keepAccountCB_->setChecked(false);
        autoLoginCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        return;
    }
    keepAccountCB_->setChecked(true);
    const int at = static_cast<int>(accountList_.indexOf(t));
    const QString pw = at >= 0 ? passwordList_.value(at) : QString();
    passwordSTF_->setText(pw);
    keepPasswordCB_->setChecked(!pw.isEmpty());
    if (pw.isEmpty())
        autoLoginCB_->setChecked(false);
}

void LMPassportSetting::passwordTyped(const QString& t) {
    if (t.isEmpty()) {
        autoLoginCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        return;
    }
    // A password is kept only with an account, so typing one beside an empty account field leaves
    // the box unchecked.
    keepPasswordCB_->setChecked(!accountListCB_->currentText().isEmpty());
}

// Deletes the selected account from the lists and shows a neighbour. When the field holds a typed
// name instead, the first effect is to undo the typing, and no account is deleted.
void LMPassportSetting::deleteInfo() {
    const int a = selectedIndex();
    if (a < 0) {
        // The typed text is replaced by the item picked last. Only when there is no such item are
        // the fields emptied.
        if (selected_ >= 0 && selected_ < accountListCB_->count()) {
            accountListCB_->setCurrentIndex(static_cast<int>(selected_));
            return;
        }
        accountListCB_->setEditText(QString());
        passwordSTF_->clear();
        keepAccountCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        autoLoginCB_->setChecked(false);
        return;
    }
    if (a >= accountList_.size() || a >= passwordList_.size())
        return;
    // The store still holds the account until the next collect. Without this note, updateSetting()
    // could take it for one saved by someone else and bring it back.
    deleted_.insert(accountList_.at(a));
    accountList_.removeAt(a);
    passwordList_.removeAt(a);
    int select = -1;
    if (!accountList_.isEmpty()) {
        keepAccountCB_->setChecked(true);
        // Deleting index 3 selects 2; deleting index 0 selects 0, the former second account.
        select = std::max(0, a - 1);
    } else {
        keepAccountCB_->setChecked(false);
        keepPasswordCB_->setChecked(false);
        autoLoginCB_->setChecked(false);
    }
    setItems(accountListCB_, accountList_, select);
    // The positions have shifted, so the remembered pick has to follow the new list.
    selected_ = select;
    const QString pw = select >= 0 ? passwordList_.at(select) : QString();
    passwordSTF_->setText(pw);
    keepPasswordCB_->setChecked(!pw.isEmpty());
    if (pw.isEmpty())
        autoLoginCB_->setChecked(false);
}

// Works in three steps: the form goes into the lists, accounts stored by others are added, and the
// options are derived from the result. The merge has to come after the form, since it checks
// against the updated lists and deletions.
void LMPassportSetting::updateSetting() {
    const QString a = accountListCB_->currentText();
    const QString p = passwordSTF_->text();
    if (!a.isEmpty() && keepAccountCB_->isChecked()) {
        // A password that is not to be kept is saved as an empty text, so the account still has
        // its entry in the password list.
        const QString q = keepPasswordCB_->isChecked() && !p.isEmpty() ? p : QString();
        const int at = static_cast<int>(accountList_.indexOf(a));
        if (accountList_.isEmpty()) {
            accountList_.append(a);
            passwordList_.append(q);
        } else if (at < 0) {
            // A new account goes to the front: "cy" added to {ann, bob} gives {cy, ann, bob}, with
            // its password first as well.
            accountList_.prepend(a);
            passwordList_.prepend(q);
        } else {
            passwordList_[at] = q;
        }
        // Saving an account again lifts an earlier deletion of it.
        deleted_.remove(a);
    }
    // Unchecking the keep account box removes the account shown, with its password. It is noted as
    // deleted so that the merge below does not restore it from the store. Other accounts stay.
    if (!keepAccountCB_->isChecked()) {
        const int at = static_cast<int>(accountList_.indexOf(a));
        if (!a.isEmpty() && at >= 0) {
            accountList_.removeAt(at);
            passwordList_.removeAt(at);
            deleted_.insert(a);
        }
    }
    // Accounts saved meanwhile by someone else (the account plug-in registers one from this
    // page's own button) are kept with their passwords: the page owns only what it loaded.
    if (services_.config) {
        const QVariant stored = services_.config().value(u"PassportProfile");
        const QVariantMap m = stored.toMap();
        const QStringList accounts = texts(m.value("Account"));
        QStringList passwords = texts(m.value("Password"));
        // The stored lists may differ in length; once aligned, the password index used in the loop
        // is always valid.
        alignPasswords(accounts, passwords);
        for (int i = 0; i < accounts.size(); ++i) {
            const QString& acc = accounts.at(i);
            // With {ann} loaded and {ann, bob} stored, "bob" is added and "ann" is skipped as
            // already known. Had the page deleted "ann", it would be skipped just the same, so the
            // deletion holds.
            if (acc.isEmpty() || loaded_.contains(acc) || deleted_.contains(acc) ||
                accountList_.contains(acc))
                continue;
            accountList_.append(acc);
            passwordList_.append(passwords.at(i));
            // From now on it counts as one of the page's own, and it is not merged a second time
            // if it leaves the list.
            loaded_.insert(acc);
        }
    }
    const bool any = !accountList_.isEmpty();
    // While accounts are listed, the two keep options describe the lists, not the boxes: the
    // account option is on, and the password option is on when every account has an entry. The
    // boxes count only for an empty list.
    const bool keepUser = any ? true : keepAccountCB_->isChecked();
    const bool keepPassword =
        any ? accountList_.size() == passwordList_.size() : keepPasswordCB_->isChecked();
    const bool autoLogin = autoLoginCB_->isChecked();
    QVariantMap d;
    d["KeepUserName"] = keepUser;
    d["KeepPassword"] = keepPassword;
    d["AutoLogin"] = autoLogin;
    d["Account"] = variants(accountList_);
    d["Password"] = variants(passwordList_);
    // The text in the field wins. An empty field falls back to the first account, which exists
    // because the condition then requires a non-empty list. With neither, the key is left out.
    if ((keepUser || keepPassword || autoLogin) && (!a.isEmpty() || any))
        d["UserName"] = !a.isEmpty() ? a : accountList_.first();
    postUpdated(d);
}

namespace {
// The account plug-in answers these; queued "now" like its other callers' requests.
void postPassportOperation(const QString& operation) {
    lumora::NotificationQueue::defaultQueue().enqueue(
        Notification{prefs::kPassportOperation, {}, {{QStringLiteral("Operation"), operation}}},
        lumora::NotificationQueue::PostingStyle::Now);
}
}  // namespace

void LMPassportSetting::registerPassport() {
    postPassportOperation(QStringLiteral("PassportReg"));
}

void LMPassportSetting::retrievePassport() {
    postPassportOperation(QStringLiteral("PassportGetName"));
}

void LMPassportSetting::retrievePassword() {
    postPassportOperation(QStringLiteral("PassportRetrievePassword"));
}

// Asks for a page by its key in the address table, not through the account plug-in as the other
// buttons do.
void LMPassportSetting::aboutPassport() {
    NotificationCenter::defaultCenter().post(prefs::kOpenUrl, QStringLiteral("Passport_About"));
}

// ---- LMPinSetting ----

LMPinSetting::LMPinSetting(QWidget* view, const prefs::PreferenceServices& services)
    : LMPreferencePage(view, QStringLiteral("_INFO_INIT_PIN_"), QStringLiteral("_INFO_UPDATE_PIN_"),
                       QStringLiteral("PINCodeManagement"), services, false) {
    usePinSc_ = control<QWidget>("usePinSc");
    buttonModify_ = control<QPushButton>("buttonModify");
    buttonVerify_ = control<QPushButton>("buttonVerify");
    buttonUnlock_ = control<QPushButton>("buttonUnlock");
    segments_ = new QButtonGroup(this);
    // The ids are what enablePin() receives: 0 to switch the PIN on, 1 to switch it off.
    segments_->addButton(control<QPushButton>("usePinOn"), 0);
    segments_->addButton(control<QPushButton>("usePinOff"), 1);
    // Sent for clicks only, so showPinState() can move the switch to the card's state without
    // opening a dialog.
    connect(segments_, &QButtonGroup::idClicked, this, &LMPinSetting::enablePin);
    connect(buttonModify_, &QPushButton::clicked, this, &LMPinSetting::modifyPINCode);
    connect(buttonVerify_, &QPushButton::clicked, this, &LMPinSetting::confirmPINCode);
    connect(buttonUnlock_, &QPushButton::clicked, this, &LMPinSetting::unlockByPUKCode);
    // Card events come from the device manager's threads; the page refreshes on the main thread
    // and not at all once its view is gone.
    QPointer<QWidget> v(view);
    NotificationCenter::defaultCenter().addObserver(
        this, prefs::kDeviceNotification, {}, [this, v](const Notification&) {
            lumora::runOnMain(v.data(), [this] { updatePinState(); });
        });
    // No show message reaches this page, so the first reading is started here; later ones follow
    // card events and dialogs.
    updatePinState();
}

LMPinSetting::~LMPinSetting() = default;

// Reads the card's PIN state on a worker and passes it to `then` back in the page. Without a card
// `then` is not called at all, so a caller that has disabled the controls must not count on it to
// enable them.
void LMPinSetting::readPinState(std::function<void(const PinRead&, bool latest)> then) {
    LMStandardAT* card = services_.card ? services_.card() : nullptr;
    if (!card)
        return;
    // The card answers over the serial link: read on a worker. Reads may overlap (a card
    // event during a click); none reaches a page that has gone.
    const quint64 read = ++reads_;
    // Raised for each read started and lowered when its result arrives.
    ++pending_;
    lumora::runAsync(
        this,
        [card] {
            // This part runs on the worker and touches only the card, not the page. Each early
            // return hands back a result that is not marked ok.
            PinRead r;
            if (!card->IsLoaded())
                return r;
            _PIN_INFO info{};
            info.uiSize = 20;
            if (card->getPinStateInfo(&info) != 0)
                return r;
            r.ok = true;
            r.state = static_cast<int>(info.eStatePin);
            r.mode = static_cast<int>(info.eModePin);
            return r;
        },
        [this, read, then = std::move(then)](const PinRead& r) {
            --pending_;
            // Each read has its own number: when 4 and 5 overlap, the result of 4 arrives with
            // reads_ at 5 and is passed on as not the latest. `then` runs for both and decides for
            // itself.
            then(r, read == reads_);
        });
}

void LMPinSetting::disableControls() {
    usePinSc_->setEnabled(false);
    buttonModify_->setEnabled(false);
    buttonVerify_->setEnabled(false);
    buttonUnlock_->setEnabled(false);
}

// Everything is disabled before the read, and showPinState() enables only what the state allows.
// With no card or a failed read the controls therefore stay disabled.
void LMPinSetting::updatePinState() {
    disableControls();
    readPinState([this](const PinRead& r, bool latest) {
        // An older read than the last one started would show a stale state.
        if (latest)
            showPinState(r);
    });
}

// Expects all controls to be disabled, as updatePinState() leaves them: it enables what fits the
// state and does not switch off buttons left over from an earlier one.
void LMPinSetting::showPinState(const PinRead& r) {
    if (!r.ok)
        return;
    usePinSc_->setEnabled(true);
    switch (r.state) {
        // The switch stands at off and stays usable; there is nothing to modify, verify or unlock.
        case 2:
            segments_->button(1)->setChecked(true);
            break;
        // The switch stands at on. A mode other than 0 demands verification first: only that
        // button works and the switch is locked. With mode 0 both the switch and the modify button
        // work.
        case 3:
            segments_->button(0)->setChecked(true);
            if (r.mode) {
                usePinSc_->setEnabled(false);
                buttonVerify_->setEnabled(true);
            } else {
                buttonModify_->setEnabled(true);
            }
            break;
        // Only unlocking is offered; the switch keeps the position it had.
        case 4:
            usePinSc_->setEnabled(false);
            buttonUnlock_->setEnabled(true);
            break;
        // For any other state the switch enabled above is taken back, leaving the whole page
        // disabled.
        default:
            usePinSc_->setEnabled(false);
            break;
    }
}

void LMPinSetting::runDialog(const std::function<void()>& dialog) {
    // The dialog runs modally; whatever ends the window meanwhile takes this page with it. A
    // copy, since the window's services go with it too.
    const std::function<void()> run = dialog;
    // Turns null if the page is destroyed while the dialog runs, so the refresh below does not
    // touch a page that is gone.
    QPointer<LMPinSetting> alive(this);
    if (run)
        run();
    // Whatever the dialog did, or if there was none to run, the state is read from the card again
    // rather than assumed.
    if (alive)
        updatePinState();
}

// Handles a click on the switch: the card is read afresh and the dialog is opened only if its
// state still differs from what was clicked.
void LMPinSetting::enablePin(int segment) {
    // Has to come before the controls are disabled: without a card no result would arrive to
    // enable them again.
    if (!services_.card || !services_.card())
        return;
    // The controls stay disabled until the state is read and the dialog has ended.
    disableControls();
    // The flag for the latest read is ignored, since the click needs an answer even if a card
    // event has started another read. State 2 with segment 0 opens the enabling dialog and state 3
    // with segment 1 the disabling one. State 3 with segment 0, or a failed read, only refreshes
    // the page, because the click has already moved the switch.
    readPinState([this, segment](const PinRead& r, bool) {
        if (r.ok && segment == 0 && r.state >= 0 && r.state <= 2)
            runDialog(services_.enablePinProtect);
        else if (r.ok && segment == 1 && r.state != 2)
            runDialog(services_.disablePinProtect);
        else
            updatePinState();
    });
}

// Announces the change before the dialog opens; the post comes first because runDialog() returns
// only after the dialog has closed.
void LMPinSetting::modifyPINCode() {
    NotificationCenter::defaultCenter().post(QStringLiteral("_ACTION_PIN_MODIFY_PIN_"));
    runDialog(services_.modifyPin);
}

// The state is read again after the dialog, so a successful verification shows up as the modify
// button and the switch becoming usable.
void LMPinSetting::confirmPINCode() {
    runDialog(services_.verifyPin);
}

void LMPinSetting::unlockByPUKCode() {
    runDialog(services_.unlockPin);
}
