#pragma once
// LMWiFiAccountUI: the WiFi hotspot account dialog, layout "WiFiLoginUI". Outlets:
// textFieldUserName, textFieldPassword (a password field), comboBoxProvince (typing completes
// to a name that contains the text), buttonKeepPassword, buttonGetAccount, buttonGetPassword;
// the other buttons are named after their actions: onLoginAction, onCancelAction,
// onDeleteAction.
//
// Run it in a modal session (Prompter::runModal): 1 on Login (userInfo() then holds
// "UserName", "Password", "Province" (the code) and "KeepPassword" 0/1), 0 on Cancel. It shows
// the stored "NetworkProfile.WiFi" account (the national centre "zx" when none). "获取帐号"
// asks the account service for the card's number (disabled without a data-card object),
// "获取密码" for the password of an 11-character account by SMS; both buttons stay off while a
// request runs, and its result arrives on the main thread (dropped once the dialog is gone).
// Alerts are sheets on the dialog.
//
// Main thread only. The owner deletes the dialog after its session; the destructor cancels
// and releases both requests without waiting for their work.
#include <QDialog>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "LMNetMgr/LMWiFiAccountHelper.h"

class LMDataCenter;
class LMProvinceMgr;
class LMStandardAT;

namespace Ui {
class WiFiLoginUI;
}

class LMWiFiAccountUI final : public QDialog {
  public:
    struct Options {
        LMDataCenter* dataCenter = nullptr;  // LMDataCenter::defaultCenter()
        LMProvinceMgr* provinces = nullptr;  // LMProvinceMgr::defaultProvinceMgr()
        // The data-card object (LMDeviceMgr::defaultDeviceMgr().cdmaObj()); null: no card.
        std::function<LMStandardAT*()> card;
        // For the request objects.
        LMWiFiAccountHelper::Options helper;
    };

    explicit LMWiFiAccountUI(LMDataCenter& dataCenter, QWidget* parent = nullptr);
    explicit LMWiFiAccountUI(Options options, QWidget* parent = nullptr);
    ~LMWiFiAccountUI() override;

    QVariantMap userInfo() const { return userInfo_; }
    QStringList arrProvinces() const { return arrProvinces_; }
    // The stored account's user name when the dialog opened.
    QString strUserName() const { return strUserName_; }

    void onLoginAction();
    void onCancelAction();
    void onGetAccountAction();
    void onGetPasswordAction();
    void onDeleteAction();

  protected:
    void reject() override;

  private:
    void load();
    void selectProvince(const QString& name);
    void setRequestButtons(bool enabled);
    void sheet(const QString& text);
    void accountResult(const QVariantMap& result);
    void passwordResult(const QVariantMap& result);
    LMDataCenter& dataCenter() const;
    LMProvinceMgr& provinces() const;

    Options options_;
    std::unique_ptr<Ui::WiFiLoginUI> ui_;
    QStringList arrProvinces_;
    QVariantMap userInfo_;
    QString strUserName_;
    std::unique_ptr<LMWiFiAccountHelper> getAccountHelper_;
    std::unique_ptr<LMWiFiAccountHelper> getPasswordHelper_;
};
