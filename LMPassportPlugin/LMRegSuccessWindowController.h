#pragma once
// The window that announces a registered account: its name and password, a save button, and
// two links (modify password, set alias). Its modal run always ends with 0. Each action runs
// its callback, then closes the window.
//
// Main thread only; run it with Prompter::current().runModal().
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QLabel;

namespace Ui {
class LMRegSuccessWindowController;
}

class LMRegSuccessWindowController final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kExitCode = 0;

    struct Actions {
        std::function<void()> saveAccount;
        std::function<void()> modifyPassword;
        std::function<void()> setAlias;
    };

    // `userName` is the registered name as the SMS gives it, with "@" and the mail domain.
    LMRegSuccessWindowController(const QString& userName, const QString& password, Actions actions,
                                 QWidget* parent = nullptr);
    ~LMRegSuccessWindowController() override;

    QLabel* textFieldTip() const;
    QLabel* textFieldModifyPassword() const;
    QLabel* textFieldSetAlias() const;

    void saveAccountEvent();
    void onOKEvent();
    void onModifyPasswordEvent();
    void onSetAliasEvent();
    // Closing ends the modal run with kExitCode.
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<Ui::LMRegSuccessWindowController> ui_;
    Actions actions_;
};
