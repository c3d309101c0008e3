#pragma once
// LMWirelessAccountUI: the campus or home wireless account dialog, layout "WirelessLoginUI".
// Outlets: tableViewSSIDList (the home networks in range), textFieldKey (a password field),
// textFieldScaning (the scanning text), checkSaveKey, textFieldAccount, textFieldPassword (a
// password field), checkSavePwd; the buttons are named after their actions: onOKAction,
// onCancelAction, onRefreshAction, onDeleteAction.
//
// Run it in a modal session (Prompter::runModal) after setUserInfo() and setCurSSID(): 1 on OK
// (userInfo() then holds "NetworkSSID", "NetworkKey", "KeepKey", "UserName", "Password",
// "KeepPassword"), 0 on Cancel. When first shown it fills the fields from the account and asks
// LMWireless for a refresh; the list follows each "WirelessRefreshNotification" (handed to the
// main thread with the dialog as context) and preselects the SSID given once. OK without a row
// or without a key for a network that needs one shows a sheet and the dialog stays; whether it
// needs one is a scan, run on a worker with the dialog's controls off meanwhile. Delete
// empties the stored "NetworkProfile.Wireless" account and the fields.
//
// Main thread only. The owner deletes the dialog after its session.
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class LMDataCenter;
class LMWireless;
class LMWirelessSet;

namespace Ui {
class WirelessLoginUI;
}

class LMWirelessAccountUI final : public QDialog {
  public:
    LMWirelessAccountUI(LMWireless& wireless, LMWirelessSet& set, LMDataCenter& dataCenter,
                        QWidget* parent = nullptr);
    ~LMWirelessAccountUI() override;

    // Takes a copy of the account shown.
    void setUserInfo(const QVariantMap& info) { accountInfo_ = info; }
    QVariantMap userInfo() const { return accountInfo_; }
    // The SSID to select once it is in the list.
    void setCurSSID(const QString& ssid) { curSSID_ = ssid; }
    // The home SSIDs shown.
    QStringList wirelessSSIDList() const { return wirelessSSIDList_; }

    void onOKAction();
    void onCancelAction();
    void onRefreshAction();
    void onDeleteAction();

  protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

  private:
    void load();
    void showList(bool list);
    void listRefreshed();
    void sheet(const QString& text);
    // OK with `ssid` chosen: the account taken from the fields, the session ends with 1.
    void acceptNetwork(const QString& ssid);

    LMWireless& wireless_;
    LMWirelessSet& set_;
    LMDataCenter& dataCenter_;
    std::unique_ptr<Ui::WirelessLoginUI> ui_;
    QVariantMap accountInfo_;
    QString curSSID_;
    QStringList wirelessSSIDList_;
    bool loaded_ = false;
};
