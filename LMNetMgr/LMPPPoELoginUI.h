#pragma once
// LMPPPoELoginUI: the wired PPPoE ("ADSL") login dialog, layout "LMPPPoELoginUI". Outlets:
// textFieldUserName, textFieldPassword (a password field), buttonSavePassword, buttonAutoDial;
// the buttons are named after their actions, okEvent and cancelEvent.
//
// Run it in a modal session (Prompter::runModal): 1 confirmed (userInfo() then holds
// "UserName", "Password", "KeepPassword" and "AutoDial"), 0 cancelled. It opens with what
// "NetworkProfile.ADSL" holds ("AutoDial" only with "KeepPassword" 1). OK with an empty user
// name or password shows the sheet "用户名或密码不能为空。" and the dialog stays. Ticking the
// auto-dial box ticks the save-password box; typing a password ticks it too.
//
// Main thread only.
#include <QDialog>
#include <QVariantMap>
#include <memory>

class LMDataCenter;

namespace Ui {
class LMPPPoELoginUI;
}

class LMPPPoELoginUI final : public QDialog {
  public:
    explicit LMPPPoELoginUI(LMDataCenter& dataCenter, QWidget* parent = nullptr);
    ~LMPPPoELoginUI() override;

    // The stored account's values as loaded, replaced by the fields' on OK.
    QVariantMap userInfo() const { return userInfo_; }

    void okEvent();
    void cancelEvent();
    void autoLoginEvent();
    void controlTextDidChange();

  protected:
    void reject() override;

  private:
    std::unique_ptr<Ui::LMPPPoELoginUI> ui_;
    QVariantMap userInfo_;
};
