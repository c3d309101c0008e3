/*
 * Lets the user pick, type, delete or confirm a VPDN account in a modal dialog. The constructor
 * wires the widgets, fills the list and loads the first saved account; later edits pass through
 * controlTextDidChange(), and okEvent() or cancelEvent() ends the session. Names and passwords are
 * two parallel lists matched by index, so a removal must hit the same position in both. Confirming
 * only fills userInfo_; deletion is the one action here that writes the configuration.
 */
#include "LMNetMgr/LMVpdnLoginUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVariantList>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_VpdnLoginUI.h"

namespace {
using lmnet::account::kPassword;

const QString kProfilePath = QStringLiteral("NetworkProfile.VPDN");
const QString kAccount = QStringLiteral("Account");
const QString kKeep = QStringLiteral("KeepPassword");
const QString kActive = QStringLiteral("Active");

// An element that does not convert becomes an empty string instead of being skipped, so indexes
// still line up between the two lists. A value that is no list gives an empty result.
QStringList texts(const QVariant& list) {
    QStringList out;
    for (const QVariant& v : list.toList())
        out << v.toString();
    return out;
}

}  // namespace

LMVpdnLoginUI::LMVpdnLoginUI(LMDataCenter* dataCenter, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::VpdnLoginUI>()), dataCenter_(dataCenter) {
    ui_->setupUi(this);
    // The combo box's text field is the user-name outlet.
    userName_ = new QLineEdit(ui_->ccbBoxAccount);
    userName_->setObjectName(QStringLiteral("textFieldUserName"));
    // The combo box takes ownership of the line edit and becomes editable, so userName_ is a
    // borrowed pointer and must not be deleted here.
    ui_->ccbBoxAccount->setLineEdit(userName_);
    // These are hints to input methods against predicting, storing or capitalising the password.
    // They do not mask the field; that depends on its echo mode.
    ui_->textFieldPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);

    connect(ui_->okEvent, &QPushButton::clicked, this, [this] { okEvent(); });
    connect(ui_->cancelEvent, &QPushButton::clicked, this, [this] { cancelEvent(); });
    connect(ui_->deleteEvent, &QPushButton::clicked, this, [this] { deleteEvent(); });
    // textEdited fires for the user's typing but not for setText(), so the handlers can fill
    // fields without triggering themselves.
    connect(ui_->textFieldPassword, &QLineEdit::textEdited, this,
            [this] { controlTextDidChange(true); });
    connect(userName_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(false); });
    // Picking a saved account from the list counts as typing its name.
    connect(ui_->ccbBoxAccount, &QComboBox::textActivated, this,
            [this] { controlTextDidChange(false); });

    const QVariantMap vpdn = profile();
    ui_->ccbBoxAccount->addItems(texts(vpdn.value(kAccount)));
    // Only numeric or boolean values count: the integer 1 ticks the box, while the string "1" or a
    // missing value leaves it clear.
    const QVariant keep = vpdn.value(kKeep);
    const bool isNumber = keep.typeId() == QMetaType::Int || keep.typeId() == QMetaType::LongLong ||
                          keep.typeId() == QMetaType::Bool || keep.typeId() == QMetaType::Double ||
                          keep.typeId() == QMetaType::UInt || keep.typeId() == QMetaType::ULongLong;
    loadAccount(isNumber && keep.toInt() != 0);
    // Sized first, so that centring works with the final dimensions.
    adjustSize();
    lumora::ui::centerWindow(this);
}

// Defined here because unique_ptr needs the complete Ui::VpdnLoginUI type, which the header only
// declares.
LMVpdnLoginUI::~LMVpdnLoginUI() = default;

QComboBox* LMVpdnLoginUI::ccbBoxAccount() const {
    return ui_->ccbBoxAccount;
}
QLineEdit* LMVpdnLoginUI::textFieldUserName() const {
    return userName_;
}
QLineEdit* LMVpdnLoginUI::textFieldPassword() const {
    return ui_->textFieldPassword;
}
QCheckBox* LMVpdnLoginUI::checkSavePassword() const {
    return ui_->checkSavePassword;
}

LMDataCenter& LMVpdnLoginUI::dataCenter() const {
    return dataCenter_ ? *dataCenter_ : LMDataCenter::defaultCenter();
}

// The map is a copy; changing it does not alter the configuration. A missing profile gives an
// empty map.
QVariantMap LMVpdnLoginUI::profile() const {
    return dataCenter().configTable().configDictionary().value(kProfilePath).toMap();
}

// The fields are cleared before the lists are checked, so the early return leaves them blank
// rather than showing an earlier account.
void LMVpdnLoginUI::loadAccount(bool keep) {
    userName_->clear();
    ui_->textFieldPassword->clear();
    ui_->checkSavePassword->setChecked(keep);
    const QVariantMap vpdn = profile();
    const QStringList accounts = texts(vpdn.value(kAccount));
    const QStringList passwords = texts(vpdn.value(kPassword));
    if (accounts.isEmpty() || passwords.isEmpty())
        return;
    ui_->ccbBoxAccount->setCurrentIndex(0);
    userName_->setText(accounts.first());
    if (keep)
        ui_->textFieldPassword->setText(passwords.first());
}

// The name must match a saved one exactly, otherwise the typed password stays. With accounts [a,
// b] and passwords [x], choosing b finds index 1 but no password there, so the field is left alone
// and the box is still ticked.
void LMVpdnLoginUI::controlTextDidChange(bool passwordField) {
    if (passwordField) {
        ui_->checkSavePassword->setChecked(true);
        return;
    }
    const QVariantMap vpdn = profile();
    const QStringList accounts = texts(vpdn.value(kAccount));
    const QStringList passwords = texts(vpdn.value(kPassword));
    const qsizetype i = accounts.indexOf(userName_->text());
    if (i < 0)
        return;
    if (i < passwords.size() && !passwords.at(i).isEmpty())
        ui_->textFieldPassword->setText(passwords.at(i));
    ui_->checkSavePassword->setChecked(true);
}

void LMVpdnLoginUI::okEvent() {
    const QString user = userName_->text();
    const QString password = ui_->textFieldPassword->text();
    // Returning without stopModal() keeps the session open, so the user can correct the entry.
    // Spaces are not trimmed and count as text.
    if (user.isEmpty() || password.isEmpty()) {
        lumora::ui::Alert alert;
        alert.message = lumora::localized(QStringLiteral("提示"));
        alert.informativeText = lumora::localized(QStringLiteral("用户名或密码不能为空。"));
        alert.buttons = {lumora::localized(QStringLiteral("确定"))};
        lumora::ui::Prompter::current().beginSheet(this, alert,
                                                   [this](int code) { alertDidEnd(code); });
        return;
    }
    // Filled before the session stops, because the caller reads userInfo() once the modal run is
    // over.
    userInfo_ = {{QStringLiteral("UserName"), user},
                 {QStringLiteral("Password"), password},
                 {kKeep, ui_->checkSavePassword->isChecked() ? 1 : 0}};
    lumora::ui::Prompter::current().stopModal(this, 1);
    close();
}

void LMVpdnLoginUI::cancelEvent() {
    lumora::ui::Prompter::current().stopModal(this, 0);
    close();
}

// Escape reaches a QDialog as reject(), so it takes the same path as the cancel button.
void LMVpdnLoginUI::reject() {
    cancelEvent();
}

void LMVpdnLoginUI::deleteEvent() {
    const QString user = userName_->text();
    if (user.isEmpty())
        return;
    const int item = ui_->ccbBoxAccount->findText(user);
    if (item >= 0)
        ui_->ccbBoxAccount->removeItem(item);
    // Starts true so that without a saved profile the reload at the end runs with the box cleared.
    bool listEmpty = true;
    bool hasProfile = false;
    LMConfigTable& table = dataCenter().configTable();
    {
        // The accessor lives only for this block, and `vpdn` points into the locked dictionary, so
        // neither may be used past it. loadAccount() reads the same dictionary again afterwards.
        auto config = table.configDictionary().lock();
        if (QVariantMap* vpdn = config.map(kProfilePath)) {
            hasProfile = true;
            QVariantList accounts = vpdn->value(kAccount).toList();
            QVariantList passwords = vpdn->value(kPassword).toList();
            // Removes the first match. Deleting b from accounts [a, b, c] with passwords [x, y]
            // leaves [a, c] and [x]; the size check covers a shorter password list.
            const qsizetype i = accounts.indexOf(user);
            if (i >= 0) {
                accounts.removeAt(i);
                if (i < passwords.size())
                    passwords.removeAt(i);
                vpdn->insert(kAccount, accounts);
                vpdn->insert(kPassword, passwords);
            }
            listEmpty = accounts.isEmpty();
            // With the last account gone, both flags are reset so they do not describe an account
            // that no longer exists.
            if (listEmpty) {
                vpdn->insert(kKeep, 0);
                vpdn->insert(kActive, 0);
            }
        }
    }
    if (hasProfile)
        table.save();
    // While accounts remain, the first is shown with its password and the box ticked, whatever
    // "KeepPassword" holds.
    loadAccount(!listEmpty);
}

void LMVpdnLoginUI::alertDidEnd(int /*returnCode*/) {}
