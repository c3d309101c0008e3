/*
 * Asks the user to accept the service agreement and turns the answer into a dialog result. The
 * constructor fills in the texts and wires the buttons, and the agreement box enables the Agree
 * button. The agree, reject and close paths end in done() with exitCode_, which starts as rejected
 * and changes in onAgreeEvent().
 */
#include "LMPassportPlugin/LMLicenseWindowController.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>

#include "platform/ui/Windows.h"
#include "ui_LMLicenseWindowController.h"

LMLicenseWindowController::LMLicenseWindowController(const QString& mobile,
                                                     const QString& licensePath,
                                                     std::function<void(bool)> onNeverTip,
                                                     QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::LMLicenseWindowController>()),
      onNeverTip_(std::move(onNeverTip)) {
    ui_->setupUi(this);
    ui_->buttonNeverTip->setVisible(false);
    QFile file(licensePath);
    if (file.open(QIODevice::ReadOnly)) {
        // nullopt keeps the layout's text, while an empty file decodes to an empty string and
        // replaces it.
        if (const auto text = licenseText(file.readAll()))
            ui_->textFieldLicense->setPlainText(*text);
    }
    ui_->textFieldTip->setText(
        QStringLiteral("     您的上网卡Veltrana号码是%1，使用该号码注册Lumora帐号即可轻松使用客户端"
                       "短信功能；同时还可通过客户端一键进入742邮箱等应用")
            .arg(mobile));
    connect(ui_->buttonAgreeLicense, &QCheckBox::toggled, this,
            [this](bool on) { onAgreeOrRejectEvent(on); });
    // clicked, unlike toggled, is not emitted by setChecked(), so a state set from code does not
    // reach the callback.
    connect(ui_->buttonNeverTip, &QCheckBox::clicked, this,
            [this](bool on) { this->onNeverTip(on); });
    connect(ui_->buttonAgree, &QPushButton::clicked, this, [this] { onAgreeEvent(); });
    connect(ui_->onRejectEvent, &QPushButton::clicked, this, [this] { onRejectEvent(); });
    lumora::ui::centerWindow(this);
}

LMLicenseWindowController::~LMLicenseWindowController() = default;

std::optional<QString> LMLicenseWindowController::licenseText(const QByteArray& bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    bool little = false;
    qsizetype start = 0;
    if (bytes.startsWith("\xFF\xFE")) {
        little = true;
        start = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        start = 2;
    }
    QString text;
    text.reserve((bytes.size() - start) / 2);
    // Joins two bytes into one UTF-16 unit: after FF FE the bytes 41 00 give 0x0041, "A"; after FE
    // FF, or without a mark, 00 41 gives the same. A surrogate pair passes through as two units,
    // as QString stores it.
    for (qsizetype i = start; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        text += QChar(static_cast<char16_t>(little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1)));
    }
    return text;
}

void LMLicenseWindowController::setShowNeverTip(bool show) {
    showNeverTip_ = show;
    ui_->buttonNeverTip->setVisible(show);
}

void LMLicenseWindowController::onAgreeOrRejectEvent(bool ticked) {
    ui_->buttonAgree->setEnabled(ticked);
}

void LMLicenseWindowController::onNeverTip(bool ticked) {
    if (onNeverTip_)
        onNeverTip_(ticked);
}

void LMLicenseWindowController::onAgreeEvent() {
    exitCode_ = kAgreed;
    done(static_cast<int>(exitCode_));
}

void LMLicenseWindowController::onRejectEvent() {
    done(static_cast<int>(exitCode_));
}

// QDialog calls this for Escape and for closing a visible window, so both end with exitCode_ like
// the buttons.
void LMLicenseWindowController::reject() {
    done(static_cast<int>(exitCode_));
}
