#pragma once
// The account's state and the binding of the account login module (libAccountLogin, loaded by
// name from the private frameworks folder).
//
// Entry points:
// - PassportLogin (the login window) binds the module for an attempt (loadAPIWithPath), has it
//   sign the request (loginWithUrl), keeps the reply's values (setUserInfo) and announces the
//   account (initUserInfo: "PassportLogin"); logout() announces "PassportLogout".
// - The link and menu operations open an operator page through single sign-on:
//   udbLoginUrl(target). The browser gets a private forwarding page, never the address with
//   the tokens (SignOnPage.h); the page goes at the next sign-on, at reset() and at exit.
//
// The module is bound for an attempt and for the logged-in state; reset() (every logout and
// failed attempt) calls its Close and unloads it. Tokens are kept whole, whatever their length.
//
// "PassportLogin" (object: this; posted on the main thread, after the stores' account was
// switched) carries "UDBToken", "UserID", "UserToken", "PassportToken", "Token", "SmsGateway"
// when the reply had them, and "UserName" and "user" (the account as typed). "PassportLogout"
// (object: this) carries nothing.
//
// Nothing here writes a password, the request data, a token or the sign-on address to a log.
//
// Thread contract: main thread only.
#include <QString>
#include <QVariantMap>

#include "LumoraClient/ClientServices.h"
#include "accountlogin/AccountLogin.h"

class PassportAPI {
  public:
    // The process's object on ClientServices::process(); lives until the process ends (its
    // forwarding page is removed when the application quits).
    static PassportAPI& Instance();

    explicit PassportAPI(lumora::client::ClientServices services);
    // reset(): the module closed and unloaded, the forwarding page removed.
    ~PassportAPI();
    PassportAPI(const PassportAPI&) = delete;
    PassportAPI& operator=(const PassportAPI&) = delete;

    // Binds "<folder>/libAccountLogin.so" once (Init with the resource and data folders);
    // false when it cannot be loaded or lacks a function.
    bool loadAPIWithPath(const QString& folder);
    bool isLoaded() const { return handle_ != nullptr; }

    // The module's LoginRequest (Key2 flag 0): `callback` receives the request data and the
    // login address before this returns. False without a module or when the module fails.
    bool loginWithUrl(const QString& url, const QString& userName, const QString& password,
                      AccountLoginCallback callback);

    // Keeps the reply's values ("PassportToken", "SmsGateway", "Token", "UDBToken", "UserID",
    // "UserToken"; a missing one counts as the empty text). True.
    bool setUserInfo(const QVariantMap& info);
    // Announces the login (postPassportMsg) and removes "<data>/PassportLogin.xml"; -1 without
    // a module (nothing announced).
    int initUserInfo();
    // Login: the stores' account, then "PassportLogin"; logout: "PassportLogout".
    void postPassportMsg(bool login);
    // reset(), then "PassportLogout".
    void logout();
    // Forgets the account's values, removes the forwarding page, closes and unloads the module.
    void reset();
    void reloadAPI() { reset(); }

    // Opens `target` (already percent-escaped) through the sign-on page with the tokens. False
    // (nothing opened) when the sign-on address is not https or the page cannot be written.
    bool udbLoginUrl(const QString& target);

    QString udbLoginUrlBase() const { return services_.signOnUrl; }
    QString userID() const { return userID_; }
    QString udbToken() const { return udbToken_; }
    QString token() const { return token_; }
    QString userToken() const { return userToken_; }
    QString passportToken() const { return passportToken_; }
    QString userName() const { return userName_; }
    QString smsGateway() const { return smsGateway_; }
    QVariantMap userInfoDict() const { return userInfoDict_; }
    const lumora::client::ClientServices& services() const { return services_; }

    // What loginInfoCallBack kept from the last LoginRequest (process-wide, as the module's
    // callback carries no context); dropLoginTexts() forgets both.
    static QString loginData();
    static QString loginURL();
    static void dropLoginTexts();

  private:
    void log(const QString& line) const;

    lumora::client::ClientServices services_;
    void* handle_ = nullptr;
    AccountLoginInitFn init_ = nullptr;
    AccountLoginCloseFn close_ = nullptr;
    AccountLoginRequestFn loginRequest_ = nullptr;
    AccountLoginGetterFn getUDBToken_ = nullptr, getUserID_ = nullptr, getUserToken_ = nullptr,
                         getToken_ = nullptr, getPassportToken_ = nullptr, getSmsGateway_ = nullptr;

    QString userID_, udbToken_, token_, userToken_, passportToken_, userName_, smsGateway_;
    QVariantMap userInfoDict_;
};

// The callback handed to LoginRequest: keeps the request data and the login address (UTF-8)
// for PassportAPI::loginData() / loginURL(). Returns 0.
extern "C" int loginInfoCallBack(const char* data, const char* url);
