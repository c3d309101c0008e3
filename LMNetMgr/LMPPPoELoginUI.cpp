/*
 * Lets the user enter a wired PPPoE account, starting from the stored one. userInfo_ is a working
 * copy: the constructor fills it and the fields from the configuration, and only okEvent()
 * replaces it with what the fields hold. Nothing is written back to the configuration here; the
 * caller reads userInfo() once the modal session has ended with 1.
 */
#include "LMNetMgr/LMPPPoELoginUI.h"

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/Alerts.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_LMPPPoELoginUI.h"

namespace {
using lmnet::account::kKeepPassword;
using lmnet::account::kPassword;
using lmnet::account::kUserName;
const QString kAutoDial = QStringLiteral("AutoDial");
}  // namespace

LMPPPoELoginUI::LMPPPoELoginUI(LMDataCenter& dataCenter, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::LMPPPoELoginUI>()) {
    LUMORA_ASSERT_MAIN_THREAD();
    ui_->setupUi(this);
    ui_->textFieldPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                Qt::ImhNoPredictiveText);

    const QVariantMap stored =
        dataCenter.configTable().configDictionary().value(u"NetworkProfile.ADSL").toMap();
    // Keys the profile lacks are left out of userInfo_ too, so before OK the map can be empty or
    // partial.
    if (stored.contains(kUserName)) {
        userInfo_.insert(kUserName, stored.value(kUserName));
        ui_->textFieldUserName->setText(stored.value(kUserName).toString());
    }
    if (stored.contains(kPassword)) {
        userInfo_.insert(kPassword, stored.value(kPassword));
        ui_->textFieldPassword->setText(stored.value(kPassword).toString());
    }
    if (stored.contains(kKeepPassword)) {
        userInfo_.insert(kKeepPassword, stored.value(kKeepPassword));
        ui_->buttonSavePassword->setChecked(stored.value(kKeepPassword).toLongLong() != 0);
    }
    // With KeepPassword 0 and AutoDial 1 both boxes open unticked and userInfo_ gets no AutoDial
    // until OK: dialling unattended needs a stored password.
    if (stored.contains(kAutoDial) && stored.value(kKeepPassword).toLongLong() == 1) {
        userInfo_.insert(kAutoDial, stored.value(kAutoDial));
        ui_->buttonAutoDial->setChecked(stored.value(kAutoDial).toLongLong() != 0);
    }

    connect(ui_->okEvent, &QPushButton::clicked, this, [this] { okEvent(); });
    connect(ui_->cancelEvent, &QPushButton::clicked, this, [this] { cancelEvent(); });
    connect(ui_->buttonAutoDial, &QCheckBox::clicked, this, [this] { autoLoginEvent(); });
    // textEdited is emitted for the user's typing and not for setText(), so filling in the stored
    // password does not tick the save box.
    connect(ui_->textFieldPassword, &QLineEdit::textEdited, this,
            [this] { controlTextDidChange(); });
    adjustSize();
    lumora::ui::centerWindow(this);
}

LMPPPoELoginUI::~LMPPPoELoginUI() = default;

void LMPPPoELoginUI::okEvent() {
    const QString user = ui_->textFieldUserName->text();
    const QString password = ui_->textFieldPassword->text();
    // Only emptiness is tested: a blank inside either text passes here and is refused later by
    // connectProc() of LMSecurityPPPoEConn.
    if (user.isEmpty() || password.isEmpty()) {
        lumora::ui::Prompter::current().beginSheet(
            this, lmnet::localizedNotice(QStringLiteral("用户名或密码不能为空。")), {});
        return;
    }
    userInfo_.insert(kUserName, user);
    userInfo_.insert(kPassword, password);
    userInfo_.insert(kKeepPassword, ui_->buttonSavePassword->isChecked() ? 1 : 0);
    userInfo_.insert(kAutoDial, ui_->buttonAutoDial->isChecked() ? 1 : 0);
    lumora::ui::Prompter::current().stopModal(this, 1);
    close();
}

void LMPPPoELoginUI::cancelEvent() {
    lumora::ui::Prompter::current().stopModal(this, 0);
    close();
}

// Escape and the window's close button come here and not to cancelEvent(), so the modal session
// has to be ended here as well.
void LMPPPoELoginUI::reject() {
    lumora::ui::Prompter::current().stopModal(this, 0);
    QDialog::reject();
}

void LMPPPoELoginUI::autoLoginEvent() {
    if (ui_->buttonAutoDial->isChecked())
        ui_->buttonSavePassword->setChecked(true);
}

void LMPPPoELoginUI::controlTextDidChange() {
    ui_->buttonSavePassword->setChecked(true);
}
