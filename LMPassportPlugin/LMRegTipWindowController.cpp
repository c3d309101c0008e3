/*
 * Shows one message under a title with a single button. The button and closing the window both end
 * the modal run with kExitCode, so the caller cannot tell them apart.
 */
#include "LMPassportPlugin/LMRegTipWindowController.h"

#include <QPushButton>

#include "platform/ui/Windows.h"
#include "ui_LMRegTipWindowController.h"

LMRegTipWindowController::LMRegTipWindowController(QWidget* parent)
    : LMRegTipWindowController(QString(), QString(), parent) {}

LMRegTipWindowController::LMRegTipWindowController(const QString& titleString,
                                                   const QString& tipString, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::LMRegTipWindowController>()),
      titleString_(titleString),
      tipString_(tipString) {
    ui_->setupUi(this);
    setWindowTitle(titleString_);
    ui_->textFieldTip->setText(tipString_);
    connect(ui_->onOKEvent, &QPushButton::clicked, this, [this] { done(kExitCode); });
    // Must come after the text is set and before centring: the text decides the size, and the size
    // decides where the centred window starts.
    adjustSize();
    lumora::ui::centerWindow(this);
}

LMRegTipWindowController::~LMRegTipWindowController() = default;

void LMRegTipWindowController::reject() {
    done(kExitCode);
}
