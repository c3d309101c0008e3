#pragma once
// The account login window ("LMPassportLoginView") and the login flow.
//
// Entry points for the client shell (all on the main thread):
// - runModal(): the command bus's "PassportOperationName" while no account is logged in; the
//   window runs modally and ends with 1 after a login, 0 when closed or cancelled.
// - logout(relogin): the bus (while logged in), going off line (false),
// "PreConnectNotificationName"
//   (true: log in again once on line) and shutdown (false). It also ends a login that is
//   running; that attempt's result is dropped.
// - autoLogin(): on going on line. With "PassportProfile.AutoLogin" set, or after a
//   logout(true), and a saved "UserName": the window is shown (not modally) and logs in as if
//   its login button had been pressed.
// - isPassportLogined().
//
// A login attempt never blocks the main thread: the module signs the request, a LoginTransfer
// posts it on a worker (15 s a hop, 20 s in all, https only, the deployment's extra authority
// trusted), and the result comes back to this object on the main thread. A transfer that is
// dropped is cancelled and released on a worker: the main thread never joins its threads. Every
// attempt ends exactly once in LoginCallBack(): progress stopped, controls back, and on failure an
// alert sheet ("提示" with the localised text) on the window. The account counts as logged in only
// at the successful end, when "PassportLogin" is posted (PassportAPI).
//
// Saved accounts ("PassportProfile": "Account", "Password", "UserName", "KeepPassword",
// "AutoLogin") are read and changed under the configuration's lock (the account plug-in adds
// to them from its own thread) and saved afterwards; passwords reach only the credential store.
//
// The log has the account name, result codes and the login address's host and path; never the
// password, the request data, a token or a sign-on address.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "LumoraClient/ClientServices.h"

class PassportAPI;
class QCheckBox;
class QComboBox;

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace lumora::client {
class LoginTransfer;
}  // namespace lumora::client

class PassportLogin final : public QObject {
    Q_OBJECT

  public:
    // The process's controller on PassportAPI::Instance(); its window is deleted when the
    // application quits.
    static PassportLogin& Instance();

    PassportLogin(PassportAPI& api, lumora::client::ClientServices services,
                  QObject* parent = nullptr);
    // Drops a running attempt and deletes the window.
    ~PassportLogin() override;

    // ---- for the shell ----
    int runModal();
    void showWindow();
    void logout(bool reloginOnline);
    void autoLogin();
    bool isPassportLogined() const { return isPassportLogined_; }
    void setIsPassportLogined(bool v) { isPassportLogined_ = v; }
    bool autoLoginFlag() const { return autoLoginFlag_; }
    void setAutoLoginFlag(bool v) { autoLoginFlag_ = v; }
    // Log in again once on line (set by logout(true) while logged in).
    bool needReloadPassport() const { return needReloadPassport_; }

    // ---- the window's actions ----
    void loginEvent();
    void logoutEvent();
    void cancelEvent();
    void closeEvent();
    void deleteAccountEvent();
    void registerEvent();
    void getPasswordEvent();
    void saveInfoEvent(QCheckBox* box);
    void autoLoginEvent();

    // The end of every login attempt with its result code ("0" for success).
    void LoginCallBack(const QString& code);

    void loadAccountList();
    void setCurAccount();
    void EnableControls(bool enable);
    // The first saved account, in list order, that begins with `typed`; empty when none.
    QString completedString(const QString& typed) const;

    // The window (null before its first display) and whether an attempt is running.
    QDialog* window() const { return window_; }
    bool attemptRunning() const { return attemptRunning_; }

  private:
    struct Ui;
    void ensureWindow();
    void becomeKey();
    void windowWillClose();
    void alert(const QString& text);
    void endAttempt(const QString& code, const QString& alertText);
    void onTransferEnd(quint64 attempt, bool answered, long status, const std::string& body,
                       int errorCode);
    void dropAttempt();
    void releaseTransfer();
    void saveAccounts();
    void log(const QString& line) const;
    QString passwordFor(const QString& account, bool* saved = nullptr) const;
    void onAccountSelected(int index);
    void onAccountTextChanged(const QString& text);
    void onPasswordTextChanged(const QString& text);

    PassportAPI& api_;
    lumora::client::ClientServices services_;
    QPointer<QDialog> window_;
    std::unique_ptr<Ui> ui_;

    bool autoLoginFlag_ = false;
    bool isPassportLogined_ = false;
    bool needReloadPassport_ = false;
    bool isNeedUpdate_ = false;
    bool attemptRunning_ = false;
    bool moduleBound_ = false;  // the spec's pAPI: bound for an attempt or the logged-in state
    bool filling_ = false;      // the window is being filled by code, not typed into
    quint64 attempt_ = 0;
    QString strUserName_;
    QString strPassword_;
    QStringList arrAccount_;   // a copy of "PassportProfile.Account" as last loaded
    QStringList arrPassword_;  // and of "Password"
    std::unique_ptr<lumora::client::LoginTransfer> transfer_;
};
