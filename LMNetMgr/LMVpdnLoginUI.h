#pragma once
// LMVpdnLoginUI: the VPDN account dialog (layout "VpdnLoginUI"). It offers the accounts saved
// under "NetworkProfile.VPDN" ("Account", "Password" at the same index, "KeepPassword",
// "Active"), fills in a saved password, lets the user delete a saved account, and returns the
// chosen account in userInfo() ("UserName", "Password", "KeepPassword").
//
// Run it in a modal session (lumora::ui::Prompter::runModal): 1 when confirmed, 0 cancelled.
// Outlets: ccbBoxAccount (an editable combo box whose text, the line edit
// textFieldUserName, is the user name), textFieldPassword, checkSavePassword; the buttons are
// named after their actions: okEvent, cancelEvent, deleteEvent.
//
// The saved lists are read from the configuration table each time they are needed and changed
// only through its scoped accessor (never kept across calls), and an element of "Password" is
// used or removed only when it exists.
//
// Main thread only.
#include <QDialog>
#include <QVariantMap>
#include <memory>

class LMDataCenter;
class QComboBox;
class QLineEdit;
class QCheckBox;

namespace Ui {
class VpdnLoginUI;
}

class LMVpdnLoginUI : public QDialog {
  public:
    // `dataCenter` null: LMDataCenter::defaultCenter().
    explicit LMVpdnLoginUI(LMDataCenter* dataCenter = nullptr, QWidget* parent = nullptr);
    ~LMVpdnLoginUI() override;

    // Empties the user name and the password and sets the save-password box to `keep`; when
    // accounts are saved, selects the first and, with `keep`, shows its saved password.
    void loadAccount(bool keep);
    // The user edited the password (`passwordField`) or the user name.
    void controlTextDidChange(bool passwordField);
    void okEvent();
    void cancelEvent();
    void deleteEvent();
    // Does nothing (the end of the empty-field alert).
    void alertDidEnd(int returnCode);

    QVariantMap userInfo() const { return userInfo_; }

    QComboBox* ccbBoxAccount() const;
    QLineEdit* textFieldUserName() const;
    QLineEdit* textFieldPassword() const;
    QCheckBox* checkSavePassword() const;

  protected:
    void reject() override;

  private:
    QVariantMap profile() const;
    LMDataCenter& dataCenter() const;

    std::unique_ptr<Ui::VpdnLoginUI> ui_;
    QLineEdit* userName_;
    LMDataCenter* dataCenter_;
    QVariantMap userInfo_;
};
