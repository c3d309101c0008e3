/*
 * Runs the login window: it fills the form from the saved accounts, sends a login, evaluates the
 * answer and keeps the window, the saved profile and PassportAPI in step. loginEvent() binds the
 * module, gets the signed request from it and starts a transfer; the answer returns to the main
 * thread in onTransferEnd(), and LoginCallBack() either completes the login or passes to
 * endAttempt(). Each attempt has a number, so an answer that arrives after dropAttempt() is
 * recognised and ignored. attemptRunning_ and isPassportLogined_ decide what may start, and
 * filling_ marks changes to the form made by code, not by the user.
 */
#include "LumoraClient/PassportLogin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVariantList>
#include <QVariantMap>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMConfigTable.h"
#include "LumoraClient/ClientReplies.h"
#include "LumoraClient/LoginTransfer.h"
#include "LumoraClient/NotifyingDialog.h"
#include "LumoraClient/PassportAPI.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/http/Url.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_LMPassportLoginView.h"

namespace {

// Keys of the saved profile. "Account" and "Password" are parallel lists matched by index;
// "UserName" names the account shown first, and "AutoLogin" is read together with it.
const QString kProfile = QStringLiteral("PassportProfile");
const QString kAccount = QStringLiteral("Account");
const QString kPassword = QStringLiteral("Password");
const QString kUserName = QStringLiteral("UserName");
const QString kKeepPassword = QStringLiteral("KeepPassword");
const QString kAutoLogin = QStringLiteral("AutoLogin");

// Keeps order and length, so an index found in the result also fits the list it came from;
// saveAccounts() and deleteAccountEvent() rely on that.
QStringList texts(const QVariant& list) {
    QStringList out;
    for (const QVariant& v : list.toList())
        out << v.toString();
    return out;
}

// The empty text passes too, which is why loginEvent() tests for emptiness separately.
bool isAsciiText(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// Accepts the flag as a number, a bool or a text: 1, true and "true" count as set; 0, "0", "false"
// and a missing value do not.
bool numberIsSet(const QVariant& v) {
    return v.toInt() != 0 || v.toBool();
}

}  // namespace

struct PassportLogin::Ui {
    ::Ui::LMPassportLoginView form;
};

PassportLogin& PassportLogin::Instance() {
    static PassportLogin* login = [] {
        auto* l = new PassportLogin(PassportAPI::Instance(), PassportAPI::Instance().services());
        // The object is never deleted, so its destructor does not do this work at exit. The
        // attempt is dropped before the window is deleted, because dropAttempt() still touches the
        // form's buttons.
        lumora::ui::onQuit([l] {
            l->dropAttempt();
            delete l->window_.data();
        });
        return l;
    }();
    return *login;
}

PassportLogin::PassportLogin(PassportAPI& api, lumora::client::ClientServices services,
                             QObject* parent)
    : QObject(parent), api_(api), services_(std::move(services)) {}

PassportLogin::~PassportLogin() {
    releaseTransfer();
    delete window_.data();
}

// Leaves transfer_ empty at once, so a new transfer can be stored right after. It changes neither
// the attempt number nor attemptRunning_; that is up to dropAttempt().
void PassportLogin::releaseTransfer() {
    if (!transfer_)
        return;
    // Ending a transfer cancels it and joins its threads: on a worker, so the main thread never
    // waits for them. A completion that comes late is dropped by its attempt number, or finds
    // this object gone.
    std::shared_ptr<lumora::client::LoginTransfer> last(std::move(transfer_));
    lumora::runAsync([last]() mutable { last.reset(); });
}

void PassportLogin::log(const QString& line) const {
    if (services_.log)
        services_.log(line);
}

// ---- window ----

void PassportLogin::ensureWindow() {
    LUMORA_ASSERT_MAIN_THREAD();
    // The window is built once and reused: closing it only hides it, and the connections below are
    // made a single time.
    if (window_)
        return;
    auto* view = new lumora::client::NotifyingDialog;
    // Escape takes the same path as the close button, so a modal run ends with 0. Every close then
    // passes windowWillClose(), which asks for fresh contents at the next showing.
    view->onReject = [this] { closeEvent(); };
    view->onClose = [this] { windowWillClose(); };
    ui_ = std::make_unique<Ui>();
    ui_->form.setupUi(view);
    window_ = view;
    auto& f = ui_->form;
    // The combo box's own completer ignores case. Account names are matched exactly in
    // passwordFor(), so the completion must not offer a name that differs in case.
    f.cbbAccountList->completer()->setCaseSensitivity(Qt::CaseSensitive);
    f.cbbAccountList->completer()->setCompletionMode(QCompleter::InlineCompletion);

    connect(f.btnLogin, &QPushButton::clicked, this, [this] { loginEvent(); });
    connect(f.btnLogout, &QPushButton::clicked, this, [this] { logoutEvent(); });
    connect(f.btnCancel, &QPushButton::clicked, this, [this] { cancelEvent(); });
    connect(f.btnClose, &QPushButton::clicked, this, [this] { closeEvent(); });
    connect(f.btnDelete, &QPushButton::clicked, this, [this] { deleteAccountEvent(); });
    connect(f.registerEvent, &QPushButton::clicked, this, [this] { registerEvent(); });
    connect(f.getPasswordEvent, &QPushButton::clicked, this, [this] { getPasswordEvent(); });
    // clicked and textEdited are emitted for the user's actions and not for setChecked() or
    // setText(), so the handlers of the boxes and the password field need no filling_ guard.
    connect(f.checkBoxSaveAccount, &QCheckBox::clicked, this,
            [this] { saveInfoEvent(ui_->form.checkBoxSaveAccount); });
    connect(f.checkBoxSavePassword, &QCheckBox::clicked, this,
            [this] { saveInfoEvent(ui_->form.checkBoxSavePassword); });
    connect(f.checkBoxAutoLogin, &QCheckBox::clicked, this, [this] { autoLoginEvent(); });
    connect(f.cbbAccountList, &QComboBox::activated, this,
            [this](int index) { onAccountSelected(index); });
    // Unlike textEdited, this signal also comes when code changes the text, hence the filling_
    // test in its handler.
    connect(f.cbbAccountList, &QComboBox::editTextChanged, this,
            [this](const QString& text) { onAccountTextChanged(text); });
    connect(f.textFieldPassword, &QLineEdit::textEdited, this,
            [this](const QString& text) { onPasswordTextChanged(text); });

    // As the window loads.
    f.progressIndicator->hide();
    // The lists come first: setCurAccount() looks up the account and its password in them.
    loadAccountList();
    setCurAccount();
    f.btnLogout->setVisible(isPassportLogined_);
    f.btnLogin->setVisible(!isPassportLogined_);
    EnableControls(!isPassportLogined_);
    view->adjustSize();
    lumora::ui::centerWindow(view);
}

void PassportLogin::becomeKey() {
    // Reloads the saved accounts when the window comes back after a close. While an attempt runs
    // the form keeps what was typed, and the flag stays set for a later showing.
    if (isNeedUpdate_ && !attemptRunning_) {
        isNeedUpdate_ = false;
        loadAccountList();
        setCurAccount();
    }
}

void PassportLogin::windowWillClose() {
    isNeedUpdate_ = true;
}

void PassportLogin::showWindow() {
    ensureWindow();
    becomeKey();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

int PassportLogin::runModal() {
    ensureWindow();
    becomeKey();
    // Returns 1 when LoginCallBack() ended the run after a login and 0 when closeEvent() did.
    const int code = lumora::ui::Prompter::current().runModal(window_);
    // window_ is tested again because it may have been deleted during the modal run. A window
    // still visible is closed, which also marks its contents for a refresh.
    if (window_ && window_->isVisible())
        window_->close();
    return code;
}

void PassportLogin::alert(const QString& text) {
    // Without a window the sheet has nothing to attach to and the text is dropped.
    if (!window_)
        return;
    lumora::ui::Prompter::current().beginSheet(window_, lumora::ui::Alert::notice(text), {});
}

void PassportLogin::EnableControls(bool enable) {
    if (!ui_)
        return;
    auto& f = ui_->form;
    // The logout and close buttons are not in the list. loginEvent() disables the close button
    // itself for the time of an attempt, and each way an attempt ends enables it again.
    for (QWidget* w : std::initializer_list<QWidget*>{
             f.cbbAccountList, f.textFieldPassword, f.checkBoxSaveAccount, f.checkBoxSavePassword,
             f.checkBoxAutoLogin, f.btnLogin, f.btnCancel, f.btnDelete})
        w->setEnabled(enable);
    // Cancel and Close share one role: Cancel shows while the form can be edited, Close while it
    // is locked by a running attempt or a login.
    f.btnCancel->setVisible(enable);
    f.btnClose->setVisible(!enable);
}

// ---- saved accounts ----

void PassportLogin::loadAccountList() {
    if (!services_.configTable)
        return;
    const QVariantMap profile = services_.configTable().configDictionary().value(kProfile).toMap();
    // The lists are refreshed even without a window; only the form below needs one.
    arrAccount_ = texts(profile.value(kAccount));
    arrPassword_ = texts(profile.value(kPassword));
    if (!ui_)
        return;
    auto& f = ui_->form;
    // Clearing, adding items and setting the text all emit editTextChanged. Without the flag
    // onAccountTextChanged() would change the boxes and the password while the form is being
    // filled.
    filling_ = true;
    f.cbbAccountList->clear();
    f.cbbAccountList->setEditText(QString());
    f.textFieldPassword->clear();
    f.checkBoxSaveAccount->setChecked(false);
    f.checkBoxSavePassword->setChecked(false);
    f.checkBoxAutoLogin->setChecked(false);
    f.cbbAccountList->addItems(arrAccount_);
    // Adding items to an empty combo box selects the first one; this takes the selection back, so
    // that setCurAccount() makes the choice.
    f.cbbAccountList->setCurrentIndex(-1);
    f.cbbAccountList->setEditText(QString());
    filling_ = false;
}

// `saved` tells an account stored without a password from an unknown one, as both give the empty
// text. With accounts a, b and the one password x, "b" gives the empty text and true, "c" the
// empty text and false.
QString PassportLogin::passwordFor(const QString& account, bool* saved) const {
    const qsizetype i = arrAccount_.indexOf(account);
    if (saved)
        *saved = i >= 0;
    // "Password" may be shorter than "Account": a missing element is the empty text.
    return i >= 0 && i < arrPassword_.size() ? arrPassword_.at(i) : QString();
}

void PassportLogin::setCurAccount() {
    // During a login the form is left alone.
    if (isPassportLogined_ || !ui_)
        return;
    auto& f = ui_->form;
    const QVariantMap profile =
        services_.configTable ? services_.configTable().configDictionary().value(kProfile).toMap()
                              : QVariantMap();
    // The account of the last saved login comes first; without one the first of the list is shown.
    QString account = profile.value(kUserName).toString();
    if (account.isEmpty() && !arrAccount_.isEmpty())
        account = arrAccount_.first();
    // Guards the calls to setEditText() below, since onAccountTextChanged() ticks the save box for
    // any name that is not empty.
    filling_ = true;
    if (account.isEmpty()) {
        f.cbbAccountList->setEditText(QString());
        f.textFieldPassword->clear();
        f.checkBoxSaveAccount->setChecked(false);
        f.checkBoxSavePassword->setChecked(false);
        f.checkBoxAutoLogin->setChecked(false);
    } else if (const qsizetype i = arrAccount_.indexOf(account); i >= 0) {
        // A saved account is shown whole. The password box follows whether a password is stored,
        // so an account kept without one comes back unticked.
        const QString password = passwordFor(account);
        f.cbbAccountList->setCurrentIndex(int(i));
        f.cbbAccountList->setEditText(account);
        f.textFieldPassword->setText(password);
        f.checkBoxSaveAccount->setChecked(true);
        f.checkBoxSavePassword->setChecked(!password.isEmpty());
        f.checkBoxAutoLogin->setChecked(numberIsSet(profile.value(kAutoLogin)));
    } else {
        // The remembered name is not in the list, so there is no password to show; only the name
        // is filled in.
        f.cbbAccountList->setEditText(account);
        f.checkBoxSavePassword->setChecked(false);
    }
    filling_ = false;
}

QString PassportLogin::completedString(const QString& typed) const {
    // The first match in list order wins, and case counts: with User1, user2 and user3, typing
    // "us" gives user2. The empty text matches the first account.
    for (const QString& a : arrAccount_)
        if (a.size() >= typed.size() && a.startsWith(typed))
            return a;
    return {};
}

void PassportLogin::onAccountSelected(int index) {
    if (!ui_ || index < 0 || index >= arrAccount_.size())
        return;
    // Picking an entry sets the field even when no password is stored, whereas
    // onAccountTextChanged() then leaves the field as it is.
    const QString password = passwordFor(arrAccount_.at(index));
    filling_ = true;
    ui_->form.textFieldPassword->setText(password);
    ui_->form.checkBoxSavePassword->setChecked(!password.isEmpty());
    filling_ = false;
}

void PassportLogin::onAccountTextChanged(const QString& text) {
    if (filling_ || !ui_)
        return;
    auto& f = ui_->form;
    filling_ = true;
    if (text.isEmpty()) {
        f.checkBoxSaveAccount->setChecked(false);
    } else {
        bool saved = false;
        const QString password = passwordFor(text, &saved);
        // For a saved name the stored password is filled in, but an empty one does not wipe what
        // the user typed. An unknown name clears the field, so the password of another account
        // does not stay beside it.
        if (saved) {
            if (!password.isEmpty())
                f.textFieldPassword->setText(password);
            f.checkBoxSavePassword->setChecked(!password.isEmpty());
        } else {
            f.textFieldPassword->clear();
            f.checkBoxSavePassword->setChecked(false);
        }
        // Typing a name proposes to save it; emptying the name takes the proposal back.
        f.checkBoxSaveAccount->setChecked(true);
    }
    filling_ = false;
}

void PassportLogin::onPasswordTextChanged(const QString& text) {
    if (ui_)
        ui_->form.checkBoxSavePassword->setChecked(!text.isEmpty());
}

void PassportLogin::saveInfoEvent(QCheckBox* box) {
    if (!ui_ || !box)
        return;
    auto& f = ui_->form;
    // Keeps the boxes consistent: automatic login needs the password, and the password needs the
    // account. Unticking a box therefore unticks those that depend on it, and ticking the password
    // box ticks the account box.
    if (box == f.checkBoxSaveAccount && !box->isChecked()) {
        f.checkBoxSavePassword->setChecked(false);
        f.checkBoxAutoLogin->setChecked(false);
    } else if (box == f.checkBoxSavePassword) {
        if (box->isChecked())
            f.checkBoxSaveAccount->setChecked(true);
        else
            f.checkBoxAutoLogin->setChecked(false);
    }
}

void PassportLogin::autoLoginEvent() {
    // The other direction of the rule in saveInfoEvent(): automatic login pulls in both boxes it
    // depends on. Unticking it leaves them as they are.
    if (ui_ && ui_->form.checkBoxAutoLogin->isChecked()) {
        ui_->form.checkBoxSaveAccount->setChecked(true);
        ui_->form.checkBoxSavePassword->setChecked(true);
    }
}

void PassportLogin::deleteAccountEvent() {
    if (!ui_)
        return;
    auto& f = ui_->form;
    const QString account = f.cbbAccountList->currentText();
    // The name is read before the item goes, because removing the current item changes the edit
    // text.
    if (const int item = f.cbbAccountList->findText(account, Qt::MatchExactly); item >= 0) {
        filling_ = true;
        f.cbbAccountList->removeItem(item);
        filling_ = false;
    }
    if (services_.configTable) {
        LMConfigTable& table = services_.configTable();
        bool clearBoxes = false;
        {
            // The lock covers reading, changing and storing the profile, so a change made by
            // another thread in between is not lost. It ends with this block, before the table is
            // saved.
            auto config = table.configDictionary().lock();
            QVariantMap profile = config->value(kProfile).toMap();
            QVariantList accounts = profile.value(kAccount).toList();
            QVariantList passwords = profile.value(kPassword).toList();
            const qsizetype i = texts(accounts).indexOf(account);
            if (i >= 0) {
                // The same index goes from both lists to keep them parallel; the password list may
                // be too short to have one.
                accounts.removeAt(i);
                if (i < passwords.size())
                    passwords.removeAt(i);
                profile.insert(kAccount, accounts);
                profile.insert(kPassword, passwords);
            }
            // The remembered name goes too; otherwise setCurAccount() would put the deleted
            // account back into the form.
            if (profile.value(kUserName).toString() == account) {
                profile.insert(kUserName, QString());
                clearBoxes = true;
            }
            (*config)[kProfile] = profile;
            arrAccount_ = texts(accounts);
            arrPassword_ = texts(passwords);
        }
        table.save();
        (void)clearBoxes;  // the boxes are all unchecked below either way
    }
    filling_ = true;
    f.cbbAccountList->setEditText(QString());
    f.textFieldPassword->clear();
    f.checkBoxSaveAccount->setChecked(false);
    f.checkBoxSavePassword->setChecked(false);
    f.checkBoxAutoLogin->setChecked(false);
    filling_ = false;
    // Offers the next account: after deleting a from a, b, with a also the remembered name, the
    // form shows b.
    setCurAccount();
}

void PassportLogin::saveAccounts() {
    if (!services_.configTable || !ui_)
        return;
    auto& f = ui_->form;
    // The boxes are read before the lock is taken, so it is held for the profile alone.
    const bool saveAccount = f.checkBoxSaveAccount->isChecked();
    const bool savePassword = f.checkBoxSavePassword->isChecked();
    const bool autoLogin = f.checkBoxAutoLogin->isChecked();
    LMConfigTable& table = services_.configTable();
    bool clearPasswordField = false;
    {
        // One read-change-write under the lock: the account plug-in appends from its thread.
        auto config = table.configDictionary().lock();
        QVariantMap profile = config->value(kProfile).toMap();
        QVariantList accounts = profile.value(kAccount).toList();
        QVariantList passwords = profile.value(kPassword).toList();
        // Works with strUserName_ and strPassword_ as they were sent, not with the fields, which
        // may have changed during the attempt. LoginCallBack() must therefore call this before it
        // clears the password.
        const qsizetype i = texts(accounts).indexOf(strUserName_);
        if (saveAccount) {
            profile.insert(kUserName, strUserName_);
            profile.insert(kKeepPassword, savePassword);
            profile.insert(kAutoLogin, autoLogin);
            if (i < 0) {
                // A new account goes to the front of both lists, which keeps the older pairs
                // matched: accounts a, b with passwords x, y become c, a, b with z, x, y. When the
                // password is not to be saved, an empty text holds its place.
                accounts.insert(0, strUserName_);
                passwords.insert(0, savePassword ? strPassword_ : QString());
            } else {
                // Pads a short password list so that index i exists. With accounts a, b and the
                // one password x, saving b (i = 1) first gives x and an empty text, then fills the
                // second place.
                while (passwords.size() <= i)
                    passwords.append(QString());
                passwords[i] = savePassword ? strPassword_ : QString();
                clearPasswordField = !savePassword;
            }
        } else if (i >= 0) {
            // An unticked save box removes an account that was stored before. "UserName" and the
            // two flags are not changed in this case.
            accounts.removeAt(i);
            if (i < passwords.size())
                passwords.removeAt(i);
        }
        profile.insert(kAccount, accounts);
        profile.insert(kPassword, passwords);
        (*config)[kProfile] = profile;
        arrAccount_ = texts(accounts);
        arrPassword_ = texts(passwords);
    }
    table.save();
    // Only for a stored account whose password is no longer to be kept; the widget is touched
    // after the lock is released.
    if (clearPasswordField)
        f.textFieldPassword->clear();
}

// ---- login ----

void PassportLogin::registerEvent() {
    // The window only announces the wish, with its kind under "Operation", and leaves the page to
    // whoever observes the notification. getPasswordEvent() does the same with another kind.
    lumora::NotificationQueue::defaultQueue().enqueue(
        {QStringLiteral("PassportOperationNotification"),
         {},
         {{QStringLiteral("Operation"), QStringLiteral("PassportReg")}}},
        lumora::NotificationQueue::PostingStyle::Now);
}

void PassportLogin::getPasswordEvent() {
    lumora::NotificationQueue::defaultQueue().enqueue(
        {QStringLiteral("PassportOperationNotification"),
         {},
         {{QStringLiteral("Operation"), QStringLiteral("PassportRetrievePassword")}}},
        lumora::NotificationQueue::PostingStyle::Now);
}

void PassportLogin::loginEvent() {
    LUMORA_ASSERT_MAIN_THREAD();
    ensureWindow();
    // One attempt at a time, and none while logged in. autoLogin() reaches this method without the
    // button, so disabling the button would not be enough.
    if (attemptRunning_ || isPassportLogined_)
        return;
    auto& f = ui_->form;
    if (!api_.loadAPIWithPath(services_.frameworksPath)) {
        moduleBound_ = false;
        alert(lumora::localized(QStringLiteral("Passport认证模块加载失败!")));
        return;
    }
    moduleBound_ = true;
    strUserName_ = f.cbbAccountList->currentText();
    strPassword_ = f.textFieldPassword->text();
    // The module is already bound here, so a refused input must unload it again. The form is not
    // locked yet, so an alert is all the user needs.
    if (strUserName_.isEmpty() || strPassword_.isEmpty() || !isAsciiText(strUserName_) ||
        !isAsciiText(strPassword_)) {
        strPassword_.clear();
        api_.reloadAPI();
        moduleBound_ = false;
        alert(lumora::localized(QStringLiteral("帐号密码为空或格式不正确!")));
        return;
    }

    log(QStringLiteral("[LumoraClient] begin passport login account:%1").arg(strUserName_));
    EnableControls(false);
    f.btnClose->setEnabled(false);
    f.progressIndicator->show();
    attemptRunning_ = true;
    // The number goes with the transfer's answer. dropAttempt() also counts up: when attempt 1 is
    // dropped and a new login starts, the new one is 3, and a late answer carrying 1 is ignored.
    const quint64 attempt = ++attempt_;

    const QString loginAddress =
        lumora::client::urlForKey(services_, QStringLiteral("Passport_Login"));
    if (!lumora::http::isHttpsUrl(loginAddress.toStdString())) {
        // The request carries the account's password, however encrypted: never in the clear.
        log(QStringLiteral("[LumoraClient] passport login address is not https; nothing sent"));
        // The empty code is not "0", so LoginCallBack() takes its failure path, which unlocks the
        // form and unloads the module.
        LoginCallBack(QString());
        return;
    }
    if (!api_.loginWithUrl(loginAddress, strUserName_, strPassword_, loginInfoCallBack)) {
        endAttempt(QStringLiteral("-1"), lumora::localized(QStringLiteral("调用认证模块出错!")));
        return;
    }
    // The module has called back by the time loginWithUrl() returns, so the texts can be read at
    // once.
    const QString data = PassportAPI::loginData();
    const QString url = PassportAPI::loginURL();
    // The address to send to comes from the module, so it is checked for https separately from the
    // configured one.
    if (data.isEmpty() || url.isEmpty() || !lumora::http::isHttpsUrl(url.toStdString())) {
        log(QStringLiteral("[LumoraClient] passport login time out or network error"));
        LoginCallBack(QString());
        return;
    }
    // Only host and path are logged; the request data joins the address afterwards.
    log(QStringLiteral("[LumoraClient] passport login to %1")
            .arg(QString::fromStdString(lumora::http::hostAndPath(url.toStdString()))));

    lumora::client::LoginTransfer::Options options;
    options.url = (url + QLatin1Char('?') + data).toStdString();
    options.caFile = services_.caFile.toStdString();
    options.httpsOnly = true;
    // Assigning over an old transfer would destroy it here and make the main thread wait for its
    // threads.
    releaseTransfer();
    // The transfer's worker hands the result over; this object may be gone by then (the guard
    // is read on the main thread only).
    auto guard = std::make_shared<QPointer<PassportLogin>>(this);
    transfer_ = std::make_unique<lumora::client::LoginTransfer>(
        std::move(options), [guard, attempt](const lumora::client::LoginTransfer::Result& r) {
            // The result is captured by value because the reference ends with the worker's call.
            // The guard is shared, so copying the function on the worker does not copy the
            // QPointer.
            lumora::runOnMain([guard, attempt, r] {
                if (PassportLogin* self = *guard)
                    self->onTransferEnd(attempt, r.answered, r.status, r.body, r.errorCode);
            });
        });
    // Started only once it is stored in transfer_, so that releaseTransfer() can already reach it
    // when the answer comes.
    transfer_->start();
}

void PassportLogin::onTransferEnd(quint64 attempt, bool answered, long status,
                                  const std::string& body, int errorCode) {
    if (attempt != attempt_ || !attemptRunning_)
        return;  // dropped by a logout meanwhile
    // No answer arrived: the transfer's error number becomes the code, and LoginCallBack() looks
    // for a text for it.
    if (!answered) {
        lumora::consoleLine(QStringLiteral("______Error:%1").arg(errorCode));
        LoginCallBack(QString::number(errorCode));
        return;
    }
    // The HTTP status is only logged; whether the login succeeded is decided by the body.
    log(QStringLiteral("[LumoraClient] passport login answer status:%1").arg(status));
    const lumora::client::LoginReply reply = lumora::client::parseLoginReply(body);
    using Kind = lumora::client::LoginReply::Kind;
    switch (reply.kind) {
        case Kind::NotXml:
        case Kind::NoResult:
            // A reply without a result is no login either.
            LoginCallBack(QString());
            return;
        case Kind::Failure:
            lumora::consoleLine(
                QStringLiteral("______Login error message:%1(%2)")
                    .arg(QString::fromStdString(reply.errMsg), QString::fromStdString(reply.code)));
            LoginCallBack(QString::fromStdString(reply.code));
            return;
        case Kind::Success: {
            QVariantMap info;
            for (const auto& [key, value] : reply.values)
                info.insert(QString::fromStdString(key), QString::fromStdString(value));
            // The values must be stored before LoginCallBack("0"), which has PassportAPI announce
            // them.
            if (moduleBound_)
                api_.setUserInfo(info);
            LoginCallBack(QStringLiteral("0"));
            return;
        }
    }
}

// Takes "0" as success and any other code, the empty one included, as failure.
void PassportLogin::LoginCallBack(const QString& code) {
    attemptRunning_ = false;
    if (ui_) {
        ui_->form.btnClose->setEnabled(true);
        ui_->form.progressIndicator->hide();
    }
    log(QStringLiteral("[LumoraClient] passport login callback code:%1").arg(code));
    if (code != QStringLiteral("0")) {
        QString text = lumora::localized(
            QString::fromStdString(lumora::client::loginErrorKey(code.toStdString())));
        // A text equal to its key means that there is no translation for this code; the general
        // network error is shown instead of the bare key.
        if (text.isEmpty() ||
            text == QString::fromStdString(lumora::client::loginErrorKey(code.toStdString())))
            text = lumora::localized(QString::fromLatin1(lumora::client::kLoginNetErrorKey));
        endAttempt(code, text);
        return;
    }
    if (!moduleBound_ || !api_.isLoaded()) {
        // A success the module no longer backs (it was reset meanwhile) is no login.
        endAttempt(code, lumora::localized(QString::fromLatin1(lumora::client::kLoginNetErrorKey)));
        return;
    }
    // Set before initUserInfo() announces the login, so code that reacts to the announcement finds
    // the state already changed.
    isPassportLogined_ = true;
    if (ui_) {
        ui_->form.btnLogout->show();
        ui_->form.btnLogin->hide();
    }
    api_.initUserInfo();
    // Needs the password that was sent, so it stands before the clearing below.
    saveAccounts();
    strPassword_.clear();
    PassportAPI::dropLoginTexts();
    if (window_) {
        // A modal run is ended with 1 before the window closes, so runModal() reports the login to
        // its caller.
        if (lumora::ui::Prompter::current().isRunningModal(window_))
            lumora::ui::Prompter::current().stopModal(window_, 1);
        lumora::consoleLine(QStringLiteral("______Close window."));
        window_->close();
    }
}

// The common end of failed attempts, reached from LoginCallBack() or directly when the module
// cannot make the request. It forgets the password and the request texts, unloads the module and
// unlocks the form, so the next try starts again with loadAPIWithPath().
void PassportLogin::endAttempt(const QString& code, const QString& alertText) {
    Q_UNUSED(code);
    attemptRunning_ = false;
    isPassportLogined_ = false;
    if (ui_) {
        ui_->form.btnClose->setEnabled(true);
        ui_->form.progressIndicator->hide();
    }
    strPassword_.clear();
    PassportAPI::dropLoginTexts();
    // Logged out, the module is not kept bound.
    api_.reloadAPI();
    moduleBound_ = false;
    alert(alertText);
    EnableControls(true);
}

void PassportLogin::dropAttempt() {
    // Done even when no attempt runs, because a transfer that has delivered its answer stays in
    // transfer_ until it is released.
    releaseTransfer();
    if (!attemptRunning_)
        return;
    attemptRunning_ = false;
    // An answer may already be queued for the main thread; with the number changed it no longer
    // matches, even when a new attempt sets attemptRunning_ again.
    ++attempt_;
    strPassword_.clear();
    PassportAPI::dropLoginTexts();
    if (ui_) {
        ui_->form.btnClose->setEnabled(true);
        ui_->form.progressIndicator->hide();
    }
    // Ends quietly, without the alert of endAttempt(), and leaves unlocking the controls to the
    // caller.
    if (!isPassportLogined_) {
        api_.reloadAPI();
        moduleBound_ = false;
    }
}

void PassportLogin::logoutEvent() {
    logout(false);
}

void PassportLogin::cancelEvent() {
    closeEvent();
}

void PassportLogin::closeEvent() {
    if (!window_)
        return;
    // The modal run is ended with 0 before the window closes. A running attempt is not ended here:
    // its answer is still handled with the window hidden.
    if (lumora::ui::Prompter::current().isRunningModal(window_))
        lumora::ui::Prompter::current().stopModal(window_, 0);
    window_->close();
}

void PassportLogin::logout(bool reloginOnline) {
    LUMORA_ASSERT_MAIN_THREAD();
    // Cleared first and set again only after a real logout, so a call without a login leaves no
    // request to log in again.
    needReloadPassport_ = false;
    // A login still running ends here; its answer is dropped.
    dropAttempt();
    if (ui_) {
        ui_->form.btnLogin->show();
        ui_->form.btnLogout->hide();
        EnableControls(true);
    }
    if (window_)
        closeEvent();
    // Without a login nothing is announced; dropping the attempt and closing the window were
    // enough.
    if (!isPassportLogined_)
        return;
    isPassportLogined_ = false;
    api_.logout();
    moduleBound_ = false;
    // Remembered for the next autoLogin(), which then logs in even when the profile does not ask
    // for it.
    needReloadPassport_ = reloginOnline;
    PassportAPI::dropLoginTexts();
}

void PassportLogin::autoLogin() {
    LUMORA_ASSERT_MAIN_THREAD();
    autoLoginFlag_ = false;
    const QVariantMap profile =
        services_.configTable ? services_.configTable().configDictionary().value(kProfile).toMap()
                              : QVariantMap();
    // Either the saved flag or a logout that asked for it is enough, but a remembered account name
    // is needed in both cases.
    const bool wanted = numberIsSet(profile.value(kAutoLogin)) || needReloadPassport_;
    if (wanted && !isPassportLogined_ && !attemptRunning_ &&
        !profile.value(kUserName).toString().isEmpty()) {
        autoLoginFlag_ = true;
        // Fills the form loginEvent() reads from. When no password was saved the field is empty,
        // and the login ends in the alert for missing input.
        showWindow();
        // The window is up with the saved account; the login starts on the next pass of the
        // main loop, as if its button had been pressed.
        lumora::runOnMain(this, [this] {
            autoLoginFlag_ = false;
            // Checked again because the user may have pressed the login button before this call
            // runs.
            if (!isPassportLogined_ && !attemptRunning_)
                loginEvent();
        });
    }
    // The request to log in again holds for one call, whether or not it led to a login.
    needReloadPassport_ = false;
}
