#pragma once
// The password window of the install and reinstall/uninstall pages ("codeWindow"): the user's
// name, a password field, OK ("codeSure") and cancel ("codeCancel").
//
// Its key monitor, while installed, takes Return and Enter (as OK) and Escape (as cancel) for
// the whole window before any widget sees them, so a key press acts exactly once: no button is
// a default button, and nothing else reacts to these keys. Other keys go on as usual (the
// password field deletes one character per Backspace). Keys are never logged or forwarded.
//
// Main thread only.
#include <QDialog>
#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class CodeWindow;
}

namespace lumora::installer {

class CodeWindow final : public QDialog {
  public:
    explicit CodeWindow(QWidget* parent);
    ~CodeWindow() override;

    QLineEdit* user() const;
    QLineEdit* userPSW() const;
    QPushButton* codeSure() const;
    QPushButton* codeCancel() const;

    void startKeyboardMonitor(std::function<void()> onReturn, std::function<void()> onEscape);
    void stopKeyboardMonitor();
    bool keyboardMonitorInstalled() const { return monitor_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<Ui::CodeWindow> ui_;
    bool monitor_ = false;
    std::function<void()> onReturn_;
    std::function<void()> onEscape_;
};

}  // namespace lumora::installer
