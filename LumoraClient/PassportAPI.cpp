/*
 * Loads the account login module at run time, keeps what a login returned, announces login and
 * logout, and opens pages with the account's tokens. An attempt runs in a fixed order:
 * loadAPIWithPath() binds the functions, loginWithUrl() makes the module hand its request to
 * loginInfoCallBack(), setUserInfo() stores the reply, and initUserInfo() announces it from that
 * stored reply. The two request texts are shared by the whole process under their own lock; the
 * rest belongs to the object. reset() undoes all of it and can be called in any state.
 */
#include "LumoraClient/PassportAPI.h"

#include <QFile>
#include <QUrl>

#include <dlfcn.h>

#include <mutex>

#include "LMDataMgr/Console.h"
#include "LumoraClient/ClientReplies.h"
#include "LumoraClient/SignOnPage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Url.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Windows.h"

namespace {

// The module's callback has no context argument: the texts of the one login at a time are
// kept here until the caller takes them.
std::mutex g_loginTextsLock;
QString g_loginData;
QString g_loginURL;

}  // namespace

// Both texts are replaced under one lock, so a new address does not stand beside old data within
// the store. fromUtf8() copies, so the module's buffers need not outlive the call; a null pointer
// counts as the empty text.
extern "C" int loginInfoCallBack(const char* data, const char* url) {
    std::lock_guard g(g_loginTextsLock);
    g_loginData = QString::fromUtf8(data ? data : "");
    g_loginURL = QString::fromUtf8(url ? url : "");
    return 0;
}

QString PassportAPI::loginData() {
    std::lock_guard g(g_loginTextsLock);
    return g_loginData;
}

QString PassportAPI::loginURL() {
    std::lock_guard g(g_loginTextsLock);
    return g_loginURL;
}

void PassportAPI::dropLoginTexts() {
    std::lock_guard g(g_loginTextsLock);
    g_loginData.clear();
    g_loginURL.clear();
}

PassportAPI& PassportAPI::Instance() {
    // The object is never deleted, so its destructor and the reset() in it do not run at exit. The
    // quit hook therefore removes the forwarding page itself.
    static PassportAPI* api = [] {
        auto* a = new PassportAPI(lumora::client::ClientServices::process());
        // The page holds the tokens: it goes with the client, logged in or not.
        lumora::ui::onQuit(
            [a] { lumora::client::removeForwardingPage(a->services().runtimePath); });
        return a;
    }();
    return *api;
}

PassportAPI::PassportAPI(lumora::client::ClientServices services)
    : services_(std::move(services)) {}

PassportAPI::~PassportAPI() {
    reset();
}

void PassportAPI::log(const QString& line) const {
    if (services_.log)
        services_.log(line);
}

bool PassportAPI::loadAPIWithPath(const QString& folder) {
    // One binding serves until reset(); a second call neither loads nor initialises the module
    // again, even with another folder.
    if (handle_)
        return true;
    const QString path = folder + QStringLiteral("/" ACCOUNT_LOGIN_LIBRARY);
    lumora::consoleLine(QStringLiteral("passport dll:%1").arg(path));
    // RTLD_LOCAL keeps the module's symbols, with names as general as "Init" and "Close", from
    // resolving references of libraries loaded later.
    void* h = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!h) {
        // dlerror() may return null, and it clears the message, so it is called once and its
        // result kept.
        const char* why = ::dlerror();
        lumora::consoleLine(QStringLiteral("load dll:%1 erro:%2")
                                .arg(path, QString::fromLocal8Bit(why ? why : "")));
        return false;
    }
    auto find = [h](const char* name) { return ::dlsym(h, name); };
    init_ = reinterpret_cast<AccountLoginInitFn>(find("Init"));
    close_ = reinterpret_cast<AccountLoginCloseFn>(find("Close"));
    loginRequest_ = reinterpret_cast<AccountLoginRequestFn>(find("LoginRequest"));
    getUDBToken_ = reinterpret_cast<AccountLoginGetterFn>(find("GetUDBToken"));
    getUserID_ = reinterpret_cast<AccountLoginGetterFn>(find("GetUserID"));
    getUserToken_ = reinterpret_cast<AccountLoginGetterFn>(find("GetUserToken"));
    getToken_ = reinterpret_cast<AccountLoginGetterFn>(find("GetToken"));  // optional
    getPassportToken_ = reinterpret_cast<AccountLoginGetterFn>(find("GetPassportToken"));
    getSmsGateway_ = reinterpret_cast<AccountLoginGetterFn>(find("GetSmsGateway"));
    // GetToken is left out of the test because it is optional. On failure the pointers are cleared
    // along with the unload, since they would point into code that is no longer mapped; handle_ is
    // still null, so a later call tries again.
    if (!init_ || !close_ || !loginRequest_ || !getUDBToken_ || !getUserID_ || !getUserToken_ ||
        !getPassportToken_ || !getSmsGateway_) {
        lumora::consoleLine(QStringLiteral("load dll:%1 erro:%2")
                                .arg(path, QStringLiteral("a function of the module is missing")));
        ::dlclose(h);
        init_ = nullptr;
        close_ = nullptr;
        loginRequest_ = nullptr;
        getUDBToken_ = getUserID_ = getUserToken_ = getToken_ = getPassportToken_ = getSmsGateway_ =
            nullptr;
        return false;
    }
    // Set only after the required functions were found, so isLoaded() implies that they can be
    // called.
    handle_ = h;
    const int rc = init_(QFile::encodeName(services_.resourcesPath).constData(),
                         QFile::encodeName(services_.dataPath).constData());
    // A result other than 0 is only logged: the module stays bound and the call still reports
    // true.
    if (rc != 0)
        log(QStringLiteral("[LumoraClient] passport module init:%1").arg(rc));
    return true;
}

bool PassportAPI::loginWithUrl(const QString& url, const QString& userName, const QString& password,
                               AccountLoginCallback callback) {
    if (!handle_ || !loginRequest_)
        return false;
    userName_ = userName;
    // Drops the texts of an earlier request first: when the module does not call back this time,
    // the caller finds them empty instead of stale.
    dropLoginTexts();
    QByteArray secret = password.toUtf8();
    const bool ok = loginRequest_(url.toUtf8().constData(), userName.toUtf8().constData(),
                                  secret.constData(), callback, 0);
    // Overwrites the UTF-8 copy of the password made for the module as soon as the call returns.
    // The caller's QString is left as it is.
    secret.fill('\0');
    log(QStringLiteral("[LumoraClient] begin passport login return:%1").arg(ok ? 1 : 0));
    return ok;
}

bool PassportAPI::setUserInfo(const QVariantMap& info) {
    // The whole map is kept beside the single values because postPassportMsg() must tell a missing
    // key from an empty one, which the texts below cannot.
    userInfoDict_ = info;
    auto text = [&](const char* key) { return info.value(QLatin1String(key)).toString(); };
    passportToken_ = text("PassportToken");
    smsGateway_ = text("SmsGateway");
    token_ = text("Token");
    udbToken_ = text("UDBToken");
    userID_ = text("UserID");
    userToken_ = text("UserToken");
    return true;
}

int PassportAPI::initUserInfo() {
    if (!handle_)
        return -1;
    postPassportMsg(true);
    // The module never writes the token file; an old one from another client goes.
    QFile::remove(services_.dataPath + QStringLiteral("/PassportLogin.xml"));
    return 0;
}

void PassportAPI::postPassportMsg(bool login) {
    auto& center = lumora::NotificationCenter::defaultCenter();
    if (!login) {
        center.post(QStringLiteral("PassportLogout"), this, {});
        return;
    }
    QVariantMap info;
    static const std::pair<const char*, const char*> kFromReply[] = {
        {"UDBToken", "UDBToken"},           {"UserID", "UserID"}, {"UserToken", "UserToken"},
        {"PassportToken", "PassportToken"}, {"Token", "Token"},   {"SmsGateway", "SmsGateway"}};
    // Only keys the reply had are passed on. A reply with "UserID" but no "Token" gives a
    // notification without "Token", while setAccount below receives the empty token_.
    for (const auto& [key, replyKey] : kFromReply)
        if (userInfoDict_.contains(QLatin1String(replyKey)))
            info.insert(QLatin1String(key),
                        userInfoDict_.value(QLatin1String(replyKey)).toString());
    // reset() clears the name to null, so without a preceding loginWithUrl() neither user key is
    // sent.
    if (!userName_.isNull()) {
        info.insert(QStringLiteral("UserName"), userName_);
        info.insert(QStringLiteral("user"), userName_);
    }
    if (services_.setAccount)
        services_.setAccount(userName_, token_);
    center.post(QStringLiteral("PassportLogin"), this, info);
}

void PassportAPI::logout() {
    // The values are forgotten and the module unloaded before the announcement, so an observer of
    // the logout that asks this object finds no account.
    reset();
    postPassportMsg(false);
}

void PassportAPI::reset() {
    userName_.clear();
    userID_.clear();
    udbToken_.clear();
    token_.clear();
    userToken_.clear();
    passportToken_.clear();
    smsGateway_.clear();
    userInfoDict_.clear();
    lumora::client::removeForwardingPage(services_.runtimePath);
    if (handle_) {
        // Close lies inside the library, so it is called before dlclose(). With handle_ null
        // afterwards, a repeated reset() does not close or unload again.
        if (close_)
            close_();
        ::dlclose(handle_);
        handle_ = nullptr;
    }
    init_ = nullptr;
    close_ = nullptr;
    loginRequest_ = nullptr;
    getUDBToken_ = getUserID_ = getUserToken_ = getToken_ = getPassportToken_ = getSmsGateway_ =
        nullptr;
}

bool PassportAPI::udbLoginUrl(const QString& target) {
    const QString base = services_.signOnUrl;
    if (!lumora::http::isHttpsUrl(base.toStdString())) {
        // The tokens would cross the network in the clear.
        log(QStringLiteral("[LumoraClient] sign-on refused: the sign-on address is not https"));
        return false;
    }
    lumora::client::SignOnTokens tokens;
    tokens.passportToken = passportToken_.toStdString();
    tokens.udbToken = udbToken_.toStdString();
    tokens.userToken = userToken_.toStdString();
    tokens.token = token_.toStdString();
    const QString address = QString::fromStdString(
        lumora::client::signOnAddress(base.toStdString(), tokens, target.toStdString()));
    // The address holds the tokens, so it goes into a local page and the browser is handed just
    // the file's URL. An empty path means that the page was not written.
    const QString page = lumora::client::writeForwardingPage(services_.runtimePath, address);
    if (page.isEmpty()) {
        log(QStringLiteral(
            "[LumoraClient] sign-on refused: the forwarding page cannot be written"));
        return false;
    }
    // Logs host and path of the base address, not the composed address with the tokens.
    log(QStringLiteral("[LumoraClient] sign-on through %1")
            .arg(QString::fromStdString(lumora::http::hostAndPath(base.toStdString()))));
    return lumora::ui::UrlOpener::current().open(QUrl::fromLocalFile(page));
}
