/*
 * Shows the home wireless networks in range and edits one account, handing the result back through
 * accountInfo_ and the modal session's return value. The account and the SSID to preselect have to
 * be set before the first show, because the fields are filled once, then. A refresh travels in a
 * circle: the button asks the refresh thread for a pass, its notification comes back to the main
 * thread, and the table is rebuilt from the list LMWireless holds. wirelessSSIDList_ and the table
 * rows are filled in the same order, so a row number is an index into both. OK copies the fields
 * into accountInfo_ and ends the session with 1; the caller stores the account, while Delete
 * writes to the configuration itself.
 */
#include "LMNetMgr/LMWirelessAccountUI.h"

#include <QShowEvent>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/Alerts.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Windows.h"
#include "ui_WirelessLoginUI.h"

namespace {
using lmnet::account::kKeepKey;
using lmnet::account::kKeepPassword;
using lmnet::account::kKey;
using lmnet::account::kPassword;
using lmnet::account::kSSID;
using lmnet::account::kUserName;

bool isText(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}
// Decides by the stored type, not by whether the value could be converted: the number 1 passes,
// the string "1" does not. A missing key gives an invalid QVariant and is refused as well.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return true;
        default:
            return false;
    }
}
}  // namespace

LMWirelessAccountUI::LMWirelessAccountUI(LMWireless& wireless, LMWirelessSet& set,
                                         LMDataCenter& dataCenter, QWidget* parent)
    : QDialog(parent),
      wireless_(wireless),
      set_(set),
      dataCenter_(dataCenter),
      ui_(std::make_unique<Ui::WirelessLoginUI>()) {
    LUMORA_ASSERT_MAIN_THREAD();
    ui_->setupUi(this);
    for (QLineEdit* f : {ui_->textFieldKey, ui_->textFieldPassword})
        f->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    connect(ui_->onOKAction, &QPushButton::clicked, this, [this] { onOKAction(); });
    connect(ui_->onCancelAction, &QPushButton::clicked, this, [this] { onCancelAction(); });
    connect(ui_->onRefreshAction, &QPushButton::clicked, this, [this] { onRefreshAction(); });
    connect(ui_->onDeleteAction, &QPushButton::clicked, this, [this] { onDeleteAction(); });
    // textEdited comes from the user's typing, not from setText() or clear(), so load() and
    // onDeleteAction() can fill or empty the fields without these handlers changing the check
    // boxes.
    connect(ui_->textFieldKey, &QLineEdit::textEdited, this,
            [this] { ui_->checkSaveKey->setChecked(true); });
    // Unlike the key's box, this one follows the content: typing a password ticks it, deleting the
    // last character unticks it.
    connect(ui_->textFieldPassword, &QLineEdit::textEdited, this,
            [this](const QString& text) { ui_->checkSavePwd->setChecked(!text.isEmpty()); });

    // The refresh thread posts; the list is the window's, so the work goes to the main thread
    // and is dropped once the window is gone (removeObserver waits for a delivery under way).
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kWirelessRefreshNotification), {},
        [this](const lumora::Notification&) {
            lumora::runOnMain(this, [this] { listRefreshed(); });
        });
}

LMWirelessAccountUI::~LMWirelessAccountUI() {
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

void LMWirelessAccountUI::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A dialog can be shown more than once; loading again would overwrite what the user has typed.
    if (!loaded_) {
        loaded_ = true;
        load();
    }
}

void LMWirelessAccountUI::showList(bool list) {
    // The scanning text and the list share one place: one of them shows.
    ui_->stackSSIDList->setCurrentWidget(list ? ui_->pageList : ui_->pageScanning);
}

// Copies an entry only when it has the expected type. For a missing or mistyped one the widget
// stays as the layout made it.
void LMWirelessAccountUI::load() {
    if (isText(accountInfo_.value(kKey)))
        ui_->textFieldKey->setText(accountInfo_.value(kKey).toString());
    if (isNumber(accountInfo_.value(kKeepKey)))
        ui_->checkSaveKey->setChecked(accountInfo_.value(kKeepKey).toLongLong() != 0);
    if (isText(accountInfo_.value(kUserName)))
        ui_->textFieldAccount->setText(accountInfo_.value(kUserName).toString());
    if (isText(accountInfo_.value(kPassword)))
        ui_->textFieldPassword->setText(accountInfo_.value(kPassword).toString());
    if (isNumber(accountInfo_.value(kKeepPassword)))
        ui_->checkSavePwd->setChecked(accountInfo_.value(kKeepPassword).toLongLong() != 0);
    // The observer is registered in the constructor, so a pass may have filled the list before the
    // first show; then no new scan is asked for.
    if (wirelessSSIDList_.isEmpty())
        onRefreshAction();
    lumora::ui::centerWindow(this);
}

// Returns before the scan is done. The scanning page stays up until listRefreshed() finds at least
// one home network; with none it stays and only its text changes.
void LMWirelessAccountUI::onRefreshAction() {
    ui_->textFieldScaning->setText(lumora::localized(QStringLiteral("正在搜索无线网络……")));
    showList(false);
    wireless_.refresh();
}

void LMWirelessAccountUI::listRefreshed() {
    // The refresh thread has scanned: this reads its list without scanning again.
    QTableWidget* table = ui_->tableViewSSIDList;
    // A later refresh keeps the user's choice when that network is still listed.
    const auto selected = table->selectionModel()->selectedRows();
    // Read before the list is replaced, since the row counts in the old list: a network at row 2
    // may be at row 0 after the scan.
    const QString chosen =
        selected.isEmpty() ? QString() : wirelessSSIDList_.value(selected.first().row());
    wirelessSSIDList_ = set_.getWlanHomeSSIDList(wireless_.ssidList());
    // Deletes the old items and drops the selection too, which is why a row is selected again
    // below. The table owns the new items.
    table->clearContents();
    table->setRowCount(static_cast<int>(wirelessSSIDList_.size()));
    for (int row = 0; row < wirelessSSIDList_.size(); ++row)
        table->setItem(row, 0, new QTableWidgetItem(wirelessSSIDList_.at(row)));
    if (!wirelessSSIDList_.isEmpty()) {
        showList(true);
    } else {
        ui_->textFieldScaning->setText(lumora::localized(QStringLiteral("未检测到无线网络...")));
    }
    // The SSID given by setCurSSID() goes before the user's row. It is cleared at the end, so from
    // the next list on the selected row decides.
    const QString wanted = curSSID_.isEmpty() ? chosen : curSSID_;
    const int row = static_cast<int>(wirelessSSIDList_.indexOf(wanted));
    if (!wanted.isEmpty() && row >= 0)
        table->selectRow(row);
    curSSID_.clear();
}

void LMWirelessAccountUI::sheet(const QString& text) {
    lumora::ui::Prompter::current().beginSheet(this, lmnet::localizedNotice(text), {});
}

void LMWirelessAccountUI::onOKAction() {
    const auto selected = ui_->tableViewSSIDList->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    if (row < 0 || row >= wirelessSSIDList_.size()) {
        sheet(QStringLiteral("请选择一个无线网络。"));
        return;
    }
    const QString ssid = wirelessSSIDList_.at(row);
    // A key that was typed is accepted without a scan; whether it is right shows when the network
    // is joined.
    if (!ui_->textFieldKey->text().isEmpty()) {
        acceptNetwork(ssid);
        return;
    }
    // A scan may block on the interface: on a worker, with the dialog's controls off meanwhile,
    // and on only while the dialog is still up. A check that failed has not shown the network
    // open: the user is asked for the key, as for a network that needs one.
    setEnabled(false);
    // The worker gets this pointer and a copy of the SSID instead of the dialog, so the scan
    // touches no window member off the main thread.
    LMWireless* wireless = &wireless_;
    const auto answered = [this, ssid](bool needsKey) {
        // Enabled again before the visibility test, so a dialog closed during the scan is not left
        // disabled. It then gets neither a sheet nor a result.
        setEnabled(true);
        if (!isVisible())
            return;
        if (needsKey) {
            sheet(QStringLiteral("该网络需要认证，请输入无线网络密钥。"));
            return;
        }
        acceptNetwork(ssid);
    };
    lumora::runAsync(
        this, [wireless, ssid] { return wireless->needAuthentication(ssid); },
        lumora::withFailure(answered, [answered](const lumora::AsyncFailure&) { answered(true); }));
}

// Key and password go in even when their boxes are not ticked, since the coming connection needs
// them; the boxes travel along as 1 or 0. Other entries of accountInfo_ stay.
void LMWirelessAccountUI::acceptNetwork(const QString& ssid) {
    accountInfo_.insert(kSSID, ssid);
    accountInfo_.insert(kKey, ui_->textFieldKey->text());
    accountInfo_.insert(kKeepKey, ui_->checkSaveKey->isChecked() ? 1 : 0);
    accountInfo_.insert(kUserName, ui_->textFieldAccount->text());
    accountInfo_.insert(kPassword, ui_->textFieldPassword->text());
    accountInfo_.insert(kKeepPassword, ui_->checkSavePwd->isChecked() ? 1 : 0);
    // The 1 is given before close(): closing a visible QDialog runs reject(), which calls
    // stopModal() with 0.
    lumora::ui::Prompter::current().stopModal(this, 1);
    close();
}

void LMWirelessAccountUI::onCancelAction() {
    lumora::ui::Prompter::current().stopModal(this, 0);
    close();
}

// Escape and the window's close button arrive here without passing onCancelAction(), so the
// session is ended with 0 here too.
void LMWirelessAccountUI::reject() {
    lumora::ui::Prompter::current().stopModal(this, 0);
    QDialog::reject();
}

void LMWirelessAccountUI::onDeleteAction() {
    LMConfigTable& table = dataCenter_.configTable();
    {
        auto access = table.configDictionary().lock();
        QVariantMap account = access.value(u"NetworkProfile.Wireless").toMap();
        // The entries are emptied, not removed, and others in the stored account are kept.
        for (const QString& k : {kSSID, kKey, kUserName, kPassword})
            account.insert(k, QString());
        account.insert(kKeepKey, 0);
        account.insert(kKeepPassword, 0);
        // The subscript creates a missing entry. Anything that is not a map is replaced by an
        // empty one, so the path below has a map to go into.
        QVariant& profile = (*access)[QStringLiteral("NetworkProfile")];
        if (profile.typeId() != QMetaType::QVariantMap)
            profile = QVariantMap();
        access.setValue(u"NetworkProfile.Wireless", account);
    }
    table.save();
    for (QLineEdit* f : {ui_->textFieldKey, ui_->textFieldAccount, ui_->textFieldPassword})
        f->clear();
    // clear() does not emit textEdited, so the boxes are reset by hand.
    ui_->checkSaveKey->setChecked(false);
    ui_->checkSavePwd->setChecked(false);
}
