/*
 * Shows the new account and turns each click into one of the caller's callbacks followed by the
 * end of the modal run. Buttons arrive through their clicked signals, while the two links are
 * plain labels without such a signal, so the window filters their mouse events instead. Each way
 * out ends with the same code, so the caller learns what the user chose from the callbacks and not
 * from the result. An empty callback is skipped and the window still closes.
 */
#include "LMPassportPlugin/LMRegSuccessWindowController.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "platform/ui/Windows.h"
#include "ui_LMRegSuccessWindowController.h"

namespace {

// A label that reads as a link: blue, underlined, the pointing hand over its whole text.
void makeLink(QLabel* label) {
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x00, 0x4E, 0xC8));
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
    label->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

LMRegSuccessWindowController::LMRegSuccessWindowController(const QString& userName,
                                                           const QString& password, Actions actions,
                                                           QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::LMRegSuccessWindowController>()),
      actions_(std::move(actions)) {
    ui_->setupUi(this);
    // The name from the SMS already ends with "@" and the mail domain; it is shown as it is.
    ui_->textFieldTip->setText(
        QStringLiteral("您的Lumora帐号已经注册成功，帐号是%1").arg(userName) +
        QStringLiteral("，密码是%1，请您保存并使用该Lumora帐号进行登录。").arg(password));
    for (QLabel* link : {ui_->textFieldModifyPassword, ui_->textFieldSetAlias}) {
        makeLink(link);
        link->installEventFilter(this);
    }
    connect(ui_->saveAccountEvent, &QPushButton::clicked, this, [this] { saveAccountEvent(); });
    connect(ui_->onOKEvent, &QPushButton::clicked, this, [this] { onOKEvent(); });
    lumora::ui::centerWindow(this);
}

// Defined here because the header only forward-declares the Ui class, and the unique_ptr needs the
// complete type to delete it.
LMRegSuccessWindowController::~LMRegSuccessWindowController() = default;

QLabel* LMRegSuccessWindowController::textFieldTip() const {
    return ui_->textFieldTip;
}
QLabel* LMRegSuccessWindowController::textFieldModifyPassword() const {
    return ui_->textFieldModifyPassword;
}
QLabel* LMRegSuccessWindowController::textFieldSetAlias() const {
    return ui_->textFieldSetAlias;
}

// Acts on the release of the left button over one of the links and returns true, which keeps the
// event from the label. Everything else, including other buttons, goes on to QDialog. The type
// test must stay in front of the cast, since only a mouse event may be read as a QMouseEvent.
bool LMRegSuccessWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ui_->textFieldModifyPassword) {
            onModifyPasswordEvent();
            return true;
        }
        if (watched == ui_->textFieldSetAlias) {
            onSetAliasEvent();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LMRegSuccessWindowController::saveAccountEvent() {
    // Saving may wait for the credential store in a nested loop: no second click meanwhile.
    ui_->saveAccountEvent->setEnabled(false);
    ui_->onOKEvent->setEnabled(false);
    // The nested loop may also destroy this window, so after the callback no member may be touched
    // before this pointer is checked.
    QPointer<LMRegSuccessWindowController> alive(this);
    if (actions_.saveAccount)
        actions_.saveAccount();
    if (alive)
        done(kExitCode);
}

void LMRegSuccessWindowController::onOKEvent() {
    done(kExitCode);
}

void LMRegSuccessWindowController::onModifyPasswordEvent() {
    if (actions_.modifyPassword)
        actions_.modifyPassword();
    done(kExitCode);
}

void LMRegSuccessWindowController::onSetAliasEvent() {
    if (actions_.setAlias)
        actions_.setAlias();
    done(kExitCode);
}

void LMRegSuccessWindowController::reject() {
    // The Escape key and the title bar's close button come here; no callback runs, so the account
    // is not saved on this way.
    done(kExitCode);
}
