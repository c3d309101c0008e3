/*
 * Fills the hotspot account dialog from the stored "NetworkProfile.WiFi" record, collects the
 * account a login is to use and runs the two account-service requests behind its buttons. A
 * request begins with setRequestButtons(false); its answer is passed to the main thread and ends
 * in accountResult() or passwordResult(), which turn the buttons back on and then touch the form
 * only while the dialog is visible. Login ends the modal session with 1 after filling userInfo_;
 * Cancel and reject() cancel both requests and end it with 0. What was typed is not written to the
 * configuration here: the caller takes it from userInfo().
 */
#include "LMNetMgr/LMWiFiAccountUI.h"

#include <QCompleter>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMProvinceMgr.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/Alerts.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_WiFiLoginUI.h"

namespace {
using lmnet::account::kAccountLength;
using lmnet::account::kKeepPassword;
using lmnet::account::kPassword;
using lmnet::account::kProvince;
using lmnet::account::kUserName;
// Province code that load() selects when no user name is stored.
const QString kNationalCentre = QStringLiteral("zx");
}  // namespace

// The dialog and its request objects get the same data centre; the null provinces and the empty
// card function fall back to the shared instances at each use.
LMWiFiAccountUI::LMWiFiAccountUI(LMDataCenter& dataCenter, QWidget* parent)
    : LMWiFiAccountUI(Options{&dataCenter, nullptr, {}, {&dataCenter, {}, {}}}, parent) {}

LMWiFiAccountUI::LMWiFiAccountUI(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)), ui_(std::make_unique<Ui::WiFiLoginUI>()) {
    LUMORA_ASSERT_MAIN_THREAD();
    // Creates the widgets, so it comes before every other use of ui_, load() included.
    ui_->setupUi(this);
    ui_->textFieldPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                Qt::ImhNoPredictiveText);
    // A caller that set only the dialog's own data centre gets requests that work on that same
    // configuration.
    if (!options_.helper.dataCenter)
        options_.helper.dataCenter = options_.dataCenter;

    connect(ui_->onLoginAction, &QPushButton::clicked, this, [this] { onLoginAction(); });
    connect(ui_->onCancelAction, &QPushButton::clicked, this, [this] { onCancelAction(); });
    connect(ui_->onDeleteAction, &QPushButton::clicked, this, [this] { onDeleteAction(); });
    connect(ui_->buttonGetAccount, &QPushButton::clicked, this, [this] { onGetAccountAction(); });
    connect(ui_->buttonGetPassword, &QPushButton::clicked, this, [this] { onGetPasswordAction(); });
    // textEdited fires for typing, not for setText(), so load() and accountResult() have to choose
    // the province themselves. While the digits typed so far match no province, the current choice
    // stays.
    connect(ui_->textFieldUserName, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString name = provinces().provinceNameForNumber(text);
        if (!name.isEmpty())
            selectProvince(name);
    });
    // Typing a password turns keeping on; the stored one that load() fills in does not, so the
    // stored choice survives the opening of the dialog.
    connect(ui_->textFieldPassword, &QLineEdit::textEdited, this,
            [this] { ui_->buttonKeepPassword->setChecked(true); });
    load();
}

LMWiFiAccountUI::~LMWiFiAccountUI() {
    // Their answers reach this window only through runOnMain with it as context; releasing
    // them cancels them (nothing waits for their work).
    getAccountHelper_.reset();
    getPasswordHelper_.reset();
}

LMDataCenter& LMWiFiAccountUI::dataCenter() const {
    return options_.dataCenter ? *options_.dataCenter : LMDataCenter::defaultCenter();
}

LMProvinceMgr& LMWiFiAccountUI::provinces() const {
    return options_.provinces ? *options_.provinces : LMProvinceMgr::defaultProvinceMgr();
}

// Runs once, from the constructor. The list has to be in the combo box before selectProvince() can
// find a name in it.
void LMWiFiAccountUI::load() {
    arrProvinces_ = provinces().getProvinces();
    ui_->comboBoxProvince->addItems(arrProvinces_);
    auto* completer = new QCompleter(arrProvinces_, ui_->comboBoxProvince);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    ui_->comboBoxProvince->setCompleter(completer);

    const QVariantMap stored =
        dataCenter().configTable().configDictionary().value(u"NetworkProfile.WiFi").toMap();
    const QString user = stored.value(kUserName).toString();
    ui_->textFieldUserName->setText(user);
    ui_->textFieldPassword->setText(stored.value(kPassword).toString());
    // The stored province counts only together with a user name: a record blanked by the delete
    // button has neither, and the dialog then opens on kNationalCentre with strUserName_ empty.
    if (!user.isEmpty()) {
        selectProvince(provinces().provinceNameForCode(stored.value(kProvince).toString()));
        strUserName_ = user;
    } else {
        selectProvince(provinces().provinceNameForCode(kNationalCentre));
    }
    // A missing value converts to 0, so without a stored record the box starts unticked.
    ui_->buttonKeepPassword->setChecked(stored.value(kKeepPassword).toLongLong() != 0);
    LMStandardAT* card =
        options_.card ? options_.card() : LMDeviceMgr::defaultDeviceMgr().cdmaObj();
    ui_->buttonGetAccount->setEnabled(card != nullptr);
    lumora::ui::centerWindow(this);
}

// A name that is not in the list leaves the current choice alone, since findText() then gives -1.
void LMWiFiAccountUI::selectProvince(const QString& name) {
    const int index = ui_->comboBoxProvince->findText(name);
    if (index >= 0)
        ui_->comboBoxProvince->setCurrentIndex(index);
}

// The card is looked up again at each call instead of being remembered from load(), so the account
// button stays off if there is no card object by the time a request ends.
void LMWiFiAccountUI::setRequestButtons(bool enabled) {
    LMStandardAT* card =
        options_.card ? options_.card() : LMDeviceMgr::defaultDeviceMgr().cdmaObj();
    ui_->buttonGetAccount->setEnabled(enabled && card != nullptr);
    ui_->buttonGetPassword->setEnabled(enabled);
}

void LMWiFiAccountUI::sheet(const QString& text) {
    lumora::ui::Prompter::current().beginSheet(this, lmnet::localizedNotice(text), {});
}

void LMWiFiAccountUI::onLoginAction() {
    const QString user = ui_->textFieldUserName->text();
    const QString password = ui_->textFieldPassword->text();
    // The session goes on after this notice, with userInfo_ untouched.
    if (user.isEmpty() || password.isEmpty()) {
        sheet(QStringLiteral("用户名或密码不能为空！"));
        return;
    }
    // Has to be filled before stopModal(), because the caller reads userInfo() as soon as the
    // session returns 1. The province is kept as its code and the tick as 1 or 0, the forms load()
    // reads back.
    userInfo_ = {{kUserName, user},
                 {kPassword, password},
                 {kProvince, provinces().provinceCodeForName(ui_->comboBoxProvince->currentText())},
                 {kKeepPassword, ui_->buttonKeepPassword->isChecked() ? 1 : 0}};
    lumora::ui::Prompter::current().stopModal(this, 1);
    close();
}

void LMWiFiAccountUI::onCancelAction() {
    if (getAccountHelper_)
        getAccountHelper_->cancel();
    if (getPasswordHelper_)
        getPasswordHelper_->cancel();
    lumora::ui::Prompter::current().stopModal(this, 0);
    close();
}

// Escape closes a QDialog through here rather than through the Cancel button, so the requests and
// the modal session are ended in the same way.
void LMWiFiAccountUI::reject() {
    if (getAccountHelper_)
        getAccountHelper_->cancel();
    if (getPasswordHelper_)
        getPasswordHelper_->cancel();
    lumora::ui::Prompter::current().stopModal(this, 0);
    QDialog::reject();
}

void LMWiFiAccountUI::onGetPasswordAction() {
    const QString user = ui_->textFieldUserName->text();
    // Only a text that is too short stops here. One that is too long passes and is turned away by
    // getPasswordWithAccount() below, with the same notice.
    if (user.size() < kAccountLength) {
        sheet(QStringLiteral("请输入正确有WiFi帐号!"));
        return;
    }
    setRequestButtons(false);
    // A new request object each time; releasing the old one ends its thread first.
    getPasswordHelper_ = std::make_unique<LMWiFiAccountHelper>(
        [this](const QVariantMap& r) { lumora::runOnMain(this, [this, r] { passwordResult(r); }); },
        options_.helper);
    if (!getPasswordHelper_->getPasswordWithAccount(user)) {
        // Refused at once (not an 11-character account, no address): no result will come.
        setRequestButtons(true);
        sheet(QStringLiteral("请输入正确有WiFi帐号!"));
    }
}

// Works in two stages: the card's IMSI is read on a worker, then the service is asked from the
// main thread. failed() serves both the missing card and a refused request, and turns the buttons
// back on because no accountResult() will follow.
void LMWiFiAccountUI::onGetAccountAction() {
    const auto failed = [this] {
        setRequestButtons(true);
        lumora::ui::Alert alert{lumora::ui::Alert::Style::Critical,
                                lumora::localized(QStringLiteral("获取WiFi帐号失败")),
                                lumora::localized(QStringLiteral("未检测到上网卡或UIM卡无效!")),
                                {lumora::localized(QStringLiteral("确定"))}};
        lumora::ui::Prompter::current().beginSheet(this, alert, {});
    };
    LMStandardAT* card =
        options_.card ? options_.card() : LMDeviceMgr::defaultDeviceMgr().cdmaObj();
    if (!card) {
        failed();
        return;
    }
    setRequestButtons(false);
    // The card answers over its serial link: on a worker, and on only while the dialog is
    // still up.
    lumora::runAsync(
        this, [card] { return card->getIMSI(); },
        [this, failed](const QString& imsi) {
            // The dialog was closed while the card was being read: no request is created, so none
            // is left running behind a hidden window.
            if (!isVisible()) {
                setRequestButtons(true);
                return;
            }
            getAccountHelper_ = std::make_unique<LMWiFiAccountHelper>(
                [this](const QVariantMap& r) {
                    lumora::runOnMain(this, [this, r] { accountResult(r); });
                },
                options_.helper);
            // Refused at once for an empty IMSI, as from a card that could not be read, or for a
            // missing service address.
            if (!getAccountHelper_->getAccountWithIMSI(imsi))
                failed();
        });
}

void LMWiFiAccountUI::accountResult(const QVariantMap& result) {
    setRequestButtons(true);
    if (!isVisible())
        return;
    // setText() does not fire textEdited, so the province is chosen here; the password field keeps
    // what it had.
    if (result.value(QStringLiteral("Result")).toInt() == 0) {
        const QString number = result.value(QStringLiteral("Value")).toString();
        ui_->textFieldUserName->setText(number);
        const QString name = provinces().provinceNameForNumber(number);
        if (!name.isEmpty())
            selectProvince(name);
        return;
    }
    sheet(result.value(QStringLiteral("Description")).toString());
}

void LMWiFiAccountUI::passwordResult(const QVariantMap& result) {
    setRequestButtons(true);
    if (!isVisible())
        return;
    // Only the code goes to the console, not the account. The notice below is shown for success as
    // well, where the description carries the masked account.
    lumora::consoleLine(QStringLiteral("getwifi password return code:%1")
                            .arg(result.value(QStringLiteral("Result")).toInt()));
    sheet(result.value(QStringLiteral("Description")).toString());
}

void LMWiFiAccountUI::onDeleteAction() {
    // Taken before the field is cleared, since the last step still chooses the province of the
    // deleted number. strUserName_ keeps the name the dialog opened with.
    const QString former = ui_->textFieldUserName->text();
    LMWiFiAccountHelper::DeleteWiFiAccount(&dataCenter());
    ui_->textFieldUserName->clear();
    ui_->textFieldPassword->clear();
    ui_->buttonKeepPassword->setChecked(false);
    selectProvince(provinces().provinceNameForNumber(former));
}
