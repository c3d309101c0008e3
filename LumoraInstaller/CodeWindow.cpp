/*
 * Runs the password dialog and catches its Return, Enter and Escape keys with an event filter on
 * the whole application. The caller hands in both actions through startKeyboardMonitor;
 * stopKeyboardMonitor or destruction drops them together with the filter.
 */
#include "LumoraInstaller/CodeWindow.h"

#include <QApplication>
#include <QKeyEvent>

#include "ui_CodeWindow.h"

namespace lumora::installer {

CodeWindow::CodeWindow(QWidget* parent) : QDialog(parent), ui_(new Ui::CodeWindow) {
    ui_->setupUi(this);
    ui_->codeSure->setDefault(false);
}

CodeWindow::~CodeWindow() {
    stopKeyboardMonitor();
}

QLineEdit* CodeWindow::user() const {
    return ui_->user;
}
QLineEdit* CodeWindow::userPSW() const {
    return ui_->userPSW;
}
QPushButton* CodeWindow::codeSure() const {
    return ui_->codeSure;
}
QPushButton* CodeWindow::codeCancel() const {
    return ui_->codeCancel;
}

void CodeWindow::startKeyboardMonitor(std::function<void()> onReturn,
                                      std::function<void()> onEscape) {
    onReturn_ = std::move(onReturn);
    onEscape_ = std::move(onEscape);
    // A second start only replaces the actions; the filter stays installed once.
    if (!monitor_)
        qApp->installEventFilter(this);
    monitor_ = true;
}

void CodeWindow::stopKeyboardMonitor() {
    if (monitor_ && qApp)
        qApp->removeEventFilter(this);
    monitor_ = false;
    onReturn_ = nullptr;
    onEscape_ = nullptr;
}

bool CodeWindow::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends a key press to the QWindow before the widget; skipping non-widgets keeps one press
    // from acting twice.
    if (!monitor_ || event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    // isAncestorOf stops at window borders, so keys typed in a dialog opened above this one are
    // left to it.
    if (target != this && !isAncestorOf(target))
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    std::function<void()> action;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        action = onReturn_;
    else if (key == Qt::Key_Escape)
        action = onEscape_;
    else
        return false;
    // The action may stop the monitor or close the window; it runs from a copy.
    if (action)
        action();
    // Swallowed even when no action is set, since QDialog would otherwise close itself on Escape.
    return true;
}

}  // namespace lumora::installer
