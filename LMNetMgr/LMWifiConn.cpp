/*
 * Joins a hotspot, signs the account on at its portal and signs it off again. doConnect() starts a
 * worker that goes through connectSequence(), runAttempt(), associate() and portalLogin(), and the
 * account is saved only if that ends connected. doDisconnect() has a worker of its own, which
 * calls the logoff address kept in logoffUrl_ or in WiFiLogoff.dat. m_ guards the fields the
 * threads share, while outcomeLock() orders a cancel against the worker's state posts, so that the
 * two cannot cross. Each worker has its own cancel token, which is reset only when that worker's
 * turn begins.
 */
#include "LMNetMgr/LMWifiConn.h"

#include <QFile>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMSecurityPPPoEConn.h"
#include "LMNetMgr/LMWiFiAccountUI.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "LMNetMgr/OperatorReplies.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/http/Url.h"
#include "platform/ui/Prompter.h"
#include "webinterface/MetaRefresh.h"

using namespace std::chrono_literals;
namespace http = lumora::http;

namespace {
using lmnet::account::kKeepPassword;
using lmnet::account::kPassword;
using lmnet::account::kProvince;
using lmnet::account::kUserName;

// Asked for when no listed hotspot has a signal, and the current name before the first attempt.
const QString kDefaultHotSSID = QStringLiteral("Corvinet");

// Rounds of connectWithssid() before associate() gives up; a refusal by the system ends them
// sooner.
constexpr int kAssociationTries = 3;
// Upper bound on the isConnected() polls after an association that reported success; the first yes
// ends them.
constexpr int kConfirmChecks = 29;
// The one response code that counts as signed on. A reply with another code, or with none, is a
// failure worded by verdictText().
constexpr int kVerdictLoggedIn = 50;

// The interface's change notifications are not acted on by this connection.
const LMWirelessCallbackParam g_WifiCallback{[](const QString&, void*) {}, nullptr};

// For probe and login addresses, whose query is kept out of the log.
QString loggable(const std::string& url) {
    return QString::fromStdString(http::hostAndPath(url));
}

// A logoff address carries the portal's session key, in its query or its path: the host alone.
QString loggableHost(const std::string& url) {
    const std::string hostAndPath = http::hostAndPath(url);
    // "gw/logoff/abc" has its first slash at 2 and gives "gw". Without a slash find() returns npos
    // and the whole text is kept.
    return QString::fromStdString(hostAndPath.substr(0, hostAndPath.find('/')));
}

// A fixed point in time, so several transfers can share it: portalLogin() takes one for the probe
// with all its refreshes and a new one for the login.
lumora::Clock::TimePoint requestDeadline() {
    return lumora::Clock::current().now() + LMWifiConn::kRequestTimeout;
}

// A key missing from the map gives an invalid value and counts as false.
bool isTrue(const QVariant& v) {
    return v.isValid() && v.toLongLong() != 0;
}

// A page that cannot be decoded reads as empty text, so the parsers are still handed a string.
std::string pageText(const std::string& body) {
    return lumora::web::decodePage(body).value_or(std::string());
}

}  // namespace

// What one attempt (or logoff) carries from transfer to transfer on its worker.
struct LMWifiConn::Exchange {
    // The probe and the login of an attempt share this session, retries included; quietLogoff()
    // opens one of its own.
    lumora::http::Session session;
    lmnet::HotspotSettings settings;
    // Not owned: it points at a token of the connection object, whose destructor joins the workers
    // before the tokens go.
    lumora::http::CancelToken* cancel = nullptr;
    // Retries already spent on connection errors. While it is 0 the authenticating progress is
    // posted; a retry does not post it again.
    int tries = 0;
};

LMWifiConn::LMWifiConn() : LMWifiConn(Options{}) {}

// The base class is initialised first, so options.dataCenter is read before options is moved from.
LMWifiConn::LMWifiConn(Options options)
    : LMConnBase(options.dataCenter), options_(std::move(options)) {
    setNetworkType(lmnet::kNetTypeWiFi);
    std::lock_guard g(m_);
    curSSID_ = kDefaultHotSSID;
    curUserInfo_ = {{QStringLiteral("ssid"), kDefaultHotSSID}};
}

LMWifiConn::~LMWifiConn() {
    // The workers call this class's functions: they end before any of it goes.
    closeAttempts();
    cancel_.cancel();
    hangupCancel_.cancel();
    // An attempt cut short here (the quit) logs off a login the portal accepted meanwhile,
    // since nobody else would: the quit waits for that logoff, but only so long.
    lumora::StoppableThread bound;
    // The limit is needed only while an attempt runs. If its thread cannot be started, the logoff
    // token is fired at once, so the join below does not wait for a logoff without a bound.
    const bool bounded = connectThread_.isRunning() &&
                         bound.start("wifi quit bound", [this](lumora::StoppableThread::Run& run) {
                             if (run.sleepFor(kQuitLogoffTime))
                                 quietLogoffCancel_.cancel();
                         });
    if (!bounded)
        quietLogoffCancel_.cancel();
    // The attempt is joined before the bound is stopped; the other way round would take the time
    // limit off this very wait.
    connectThread_.join();
    bound.stop();
    bound.join();
    hangupThread_.join();
}

LMWireless& LMWifiConn::wireless() const {
    return options_.wireless ? *options_.wireless : LMWireless::defaultInstance();
}

LMWirelessSet& LMWifiConn::wirelessSet() const {
    return options_.set ? *options_.set : LMWirelessSet::defaultSet();
}

// ---- Texts
// ---------------------------------------------------------------------------------------

QString LMWifiConn::getDescriptionByCode(std::int32_t code) const {
    const char* text = nullptr;
    switch (code) {
        case 0:
            text = "准备连接Lumora宽带（WiFi）网络...";
            break;
        case 2:
            text = "未检测到无线网卡或无线网络,Lumora宽带(WiFi)连接失败。";
            break;
        case 5:
            text = "未检测到WiFi无线网络,Lumora宽带(WiFi)连接失败。";
            break;
        case 6:
            text = "正在连接Lumora宽带（WiFi)...";
            break;
        case 7:
            text = "连接Lumora宽带(WiFiI)超时，请稍候重试！";
            break;
        case 8:
            text = "Lumora宽带（WiFi)的接入网络号为空,Lumora宽带(WiIFi)连接失败。";
            break;
        case 9:
            text = "正在取消...";
            break;
        case 10:
            text = "已取消。";
            break;
        case 11:
            text = "正在认证无线热点。";
            break;
        case 12:
            text = "发送登录认证请求失败，请重新尝试或者拔出上网卡再进行Lumora宽带（WiFi）连接";
            break;
        case 13:
            text = "用户名或密码错误，Lumora宽带(WiFi)连接失败。";
            break;
        case 14:
            text = "网络错误或重复认证,Lumora宽带(WiFi)连接失败。";
            break;
        case 15:
            text = "Lumora宽带(WiFi)已连接。";
            break;
        case 16:
            text = "正在断开连接...";
            break;
        case 17:
            text = "已断开。";
            break;
        case kCodeNotAuthorized:
            text = "系统策略不允许此用户连接Lumora宽带(WiFi)，请联系系统管理员。";
            break;
        default:
            // A code without a text gives an empty string, not a null one.
            return QString(QLatin1String(""));
    }
    return lumora::localized(QString::fromUtf8(text));
}

// An empty optional equals none of the numbers, so a reply without a code gets the last text. For
// example, 102 gives 1106, 105 gives 1107, and both 104 and no code give 1108.
QString LMWifiConn::verdictText(std::optional<int> responseCode) {
    if (responseCode == 100)
        return lumora::localized(QStringLiteral("用户名或密码错误，Lumora宽带(WiFi)连接失败。"));
    if (responseCode == 102)
        return QStringLiteral("登录VeltranaWiFi出错 [错误码 1106]");
    if (responseCode == 105)
        return QStringLiteral("登录VeltranaWiFi出错 [错误码 1107]");
    return QStringLiteral("登录VeltranaWiFi出错 [错误码 1108]");
}

// ---- Properties ---------------------------------------------------------------------------------

QString LMWifiConn::curSSID() const {
    std::lock_guard g(m_);
    return curSSID_;
}

// More than a setter: a name marks the connection as connected from now on, while an empty one
// only sets the state to idle and leaves curSSID_ as it was. m_ is released before the state
// changes.
void LMWifiConn::setCurSSID(const QString& ssid) {
    if (ssid.isEmpty()) {
        setConnectState(lmnet::kStateIdle);
        return;
    }
    {
        std::lock_guard g(m_);
        curSSID_ = ssid;
    }
    setConnectState(lmnet::kStateConnected);
    wireless().getInterfaceName();
    setConnectTime(QDateTime::currentDateTime());
}

QString LMWifiConn::logoffUrl() const {
    std::lock_guard g(m_);
    return logoffUrl_;
}

// The first listed network with a signal wins, not the strongest. With A at 0, B at -70 and C at
// -40 the choice is B. The name is also stored in the wireless set, where getSignal() looks it up;
// a missing list counts as an empty one.
QString LMWifiConn::chooseHotSSID() {
    QString chosen = kDefaultHotSSID;
    for (const QString& ssid : wirelessSet().hotSSIDList().value_or(QStringList()))
        if (wireless().rssiOfssid(ssid) != 0) {
            chosen = ssid;
            break;
        }
    wirelessSet().setHotSSIDName(chosen);
    return chosen;
}

std::int32_t LMWifiConn::getSignal() {
    if (const auto fresh = cache_.fresh())
        return *fresh;
    const std::int32_t state = connectState();
    // While a worker is changing the connection the last stored value is returned, however old,
    // and the radio is not asked.
    if (state == lmnet::kStateConnecting || state == lmnet::kStateCancelling ||
        state == lmnet::kStateDisconnecting)
        return cache_.value();
    const int bars = lmnet::wirelessBars(wireless().rssiOfssid(wirelessSet().getHotSSIDName()));
    cache_.store(bars);
    return bars;
}

std::int32_t LMWifiConn::netInfo(LMNetInfo* info) {
    if (LMConnBase::netInfo(info) != 0)
        return -1;
    wireless().netInfo(info);
    // Set after wireless().netInfo(), so that the type and state of this connection stand whatever
    // that call filled in.
    info->netType = lmnet::kNetTypeWiFi;
    info->state = connectState();
    return 0;
}

bool LMWifiConn::onLineThroughWiFi() const {
    return options_.onLineThroughWiFi ? options_.onLineThroughWiFi()
                                      : LMNetChecker::isConnectedWithNetType(lmnet::kNetTypeWiFi);
}

// ---- The logoff file ---------------------------------------------------------------------------

QString LMWifiConn::logoffFilePath() const {
    return dataCenter().getDataPath() + QStringLiteral("/WiFiLogoff.dat");
}

// A missing or unreadable file gives an empty string, which logoffSequence() takes as no address.
// Trimming drops a line end that would otherwise become part of the address.
QString LMWifiConn::readLogoffFile() const {
    std::string bytes;
    if (!lumora::readWholeFile(QFile::encodeName(logoffFilePath()).toStdString(), bytes))
        return {};
    return QString::fromUtf8(bytes).trimmed();
}

void LMWifiConn::removeLogoffFile() {
    QFile::remove(logoffFilePath());
}

void LMWifiConn::writeLogoffFile(const QString& url) {
    // The address may carry the portal's session key: the file is the user's alone.
    const auto r = lumora::writeFileAtomically(QFile::encodeName(logoffFilePath()).toStdString(),
                                               url.toUtf8().toStdString(), 0600);
    // A failed write is only logged: logoffUrl_ still serves a logoff in this run, and the file is
    // what a later run would need.
    if (!r)
        writeLog(QStringLiteral("WiFiLogoff.dat not written: %1")
                     .arg(QString::fromStdString(r.message)));
}

// ---- Connect
// -------------------------------------------------------------------------------------

std::int32_t LMWifiConn::doConnect(const std::optional<QVariantMap>&) {
    // The attempt under way ends; this one begins once its worker has.
    setCancel(true);
    cancel_.cancel();
    const std::uint64_t attempt = newAttempt();
    connectThread_.start("wireless connect thread", [this, attempt] {
        // The token is reset only when this attempt's turn has come; a reset in doConnect() could
        // revive a transfer of the attempt before it. isCancel() is looked at after the reset, so
        // a cancel that is already set fires the fresh token instead of being lost.
        const bool begun = beginAttempt(attempt, [this] {
            cancel_.reset();
            if (isCancel())
                cancel_.cancel();
        });
        if (begun)
            connectSequence();
    });
    // Says only that the attempt was handed to the worker; its outcome arrives through the state
    // notifications.
    return 0;
}

void LMWifiConn::doCancel() {
    {
        // With the worker's posts: a cancel either comes before the outcome (and the attempt
        // ends with 6) or after it (and does nothing).
        std::lock_guard outcome(outcomeLock());
        if (connectState() != lmnet::kStateConnecting)
            return;
        // The flag is set before the token fires, so a worker woken from its transfer already
        // finds isCancel() true.
        setCancel(true);
        cancel_.cancel();
        postState(lmnet::kStateCancelling, lmnet::kCodeCancelling);
    }
    // Called after the lock is released: the worker needs that lock in cancelledEnd() to post its
    // own end.
    wireless().disconnect();
}

// The test and the post share one lock, so doCancel() cannot come between them. On false nothing
// was posted and the caller has to end with cancelledEnd().
bool LMWifiConn::postUnlessCancelled(std::int32_t state, std::int32_t code, const QString& text) {
    std::lock_guard outcome(outcomeLock());
    if (isCancel())
        return false;
    PostNotificationState(state, code, text);
    return true;
}

// Some callers in portalLogin() already hold outcomeLock(), so that lock has to stay recursive.
LMWifiConn::End LMWifiConn::cancelledEnd() {
    // A cancel posts its 5 under this lock after firing the transfer's token: the worker that
    // wakes from that transfer must not post its 6 first.
    std::lock_guard outcome(outcomeLock());
    PostNotificationState(lmnet::kStateCancelled, 0, getDescriptionByCode(lmnet::kCodeCancelled));
    return End::Cancelled;
}

void LMWifiConn::connectSequence() {
    {
        std::lock_guard g(m_);
        askedAssociation_ = false;
    }
    const End end = runAttempt();
    // The account is stored only once the attempt has ended connected, so a rejected password does
    // not replace the stored one.
    if (connectState() == lmnet::kStateConnected) {
        saveAccount();
    } else if (end == End::Cancelled && isClosing()) {
        // Cut short by the quit: the association this attempt asked for would outlive the
        // client (a cancel drops it as it comes; the quit only ends the worker).
        bool asked = false;
        {
            std::lock_guard g(m_);
            asked = askedAssociation_;
        }
        if (asked) {
            writeLog(QStringLiteral("drop the association of an attempt ended by the quit"));
            wireless().disconnect(/*settle=*/false);
        }
    }
    writeLog(QStringLiteral("end wifi connect process"));
}

// Each stage ends the attempt by itself: a result other than Connected means that the closing
// state has already been posted, and it is handed up without another post.
LMWifiConn::End LMWifiConn::runAttempt() {
    writeLog(QStringLiteral("begin connect wifi signal:%1").arg(getSignal()));
    if (!postUnlessCancelled(lmnet::kStateConnecting, kCodePrepare,
                             getDescriptionByCode(kCodePrepare)))
        return cancelledEnd();
    {
        std::lock_guard g(m_);
        // The step is 1 during association, 2 while portalLogin() probes and 3 once it has a login
        // address.
        wifiConnectStep_ = 1;
    }
    if (!postUnlessCancelled(lmnet::kStateConnecting, kCodeConnecting,
                             getDescriptionByCode(kCodeConnecting)))
        return cancelledEnd();
    const QString ssid = chooseHotSSID();
    {
        std::lock_guard g(m_);
        curSSID_ = ssid;
    }
    if (const End e = associate(ssid); e != End::Connected)
        return e;

    // The account: the stored one, or the dialog's.
    QVariantMap account =
        dataCenter().configTable().configDictionary().value(u"NetworkProfile.WiFi").toMap();
    // Either half missing brings up the dialog. saveAccount() stores an empty password when
    // keeping is off, so such a user is asked again at each attempt.
    if (account.value(kUserName).toString().isEmpty() ||
        account.value(kPassword).toString().isEmpty()) {
        // A cancelled attempt (also the object's end) asks the main thread for nothing.
        const auto entered = isCancel() ? std::nullopt : askAccount();
        if (!entered) {
            // Closing the dialog without a login counts as a cancel of the whole attempt.
            setCancel(true);
            postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
            return End::Cancelled;
        }
        account = *entered;
    }
    {
        // portalLogin() builds the login from this copy and saveAccount() stores it, so an account
        // typed into the dialog reaches both.
        std::lock_guard g(m_);
        curUserInfo_ = account;
    }
    // The dialog may have been open for a long time; a cancel made meanwhile is honoured before
    // anything is sent.
    if (isCancel()) {
        postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
        return End::Cancelled;
    }

    Exchange x;
    x.settings = options_.settings.value_or(lmnet::hotspotSettings());
    x.cancel = &cancel_;
    return portalLogin(x);
}

LMWifiConn::End LMWifiConn::associate(const QString& ssid) {
    int result = LMWireless::kConnectOk;
    bool refused = false;
    // When the machine is already on this network nothing is asked for and askedAssociation_ stays
    // false, so a quit does not drop an association that the attempt did not make.
    if (!wireless().isConnected(ssid)) {
        // Stands as the result if a cancel comes before the first try.
        result = LMWireless::kAssociationFailed;
        {
            std::lock_guard g(m_);
            askedAssociation_ = true;
        }
        for (int i = 0; i < kAssociationTries && !isCancel(); ++i) {
            result = wireless().connectWithssid(ssid, QString(), &g_WifiCallback);
            if (result == LMWireless::kConnectOk)
                break;
            // Asking again would only meet the same policy (and perhaps another prompt).
            refused = result == LMWireless::kAssociationFailed && wireless().associationRefused();
            if (refused) {
                writeLog(QStringLiteral("association refused by the system: %1")
                             .arg(wireless().lastFailure()));
                break;
            }
        }
        // sleepUnlessCancelled() returns true when a cancel cut the wait short. The -10 then skips
        // the confirmation polls, and the isCancel() test further down ends the attempt as
        // cancelled.
        if (result == LMWireless::kConnectOk && sleepUnlessCancelled(2s))
            result = -10;
    }
    if (result == LMWireless::kConnectOk) {
        bool confirmed = false;
        for (int i = 0;
             i < kConfirmChecks && connectState() == lmnet::kStateConnecting && !isCancel(); ++i)
            if (wireless().isConnected(ssid)) {
                confirmed = true;
                break;
            }
        if (confirmed)
            return End::Connected;
        // Associated by the adapter's word but never confirmed: -10 falls through to the timed-out
        // reason below.
        result = -10;
    }
    // The reason travels on a progress post; the closing post carries code 0 and no text.
    std::lock_guard outcome(outcomeLock());
    if (isCancel()) {
        postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
        return End::Cancelled;
    }
    // refused is set only together with kAssociationFailed. Three failed tries without a refusal
    // therefore end in kCodeTimedOut, as does an unconfirmed association.
    const std::int32_t reason = result == LMWireless::kNetworkNotFound ? kCodeNotInRange
                                : result == LMWireless::kNoInterface   ? kCodeNoWireless
                                : refused                              ? kCodeNotAuthorized
                                                                       : kCodeTimedOut;
    postState(lmnet::kStateConnecting, reason);
    PostNotificationState(lmnet::kStateFailed, 0, QString());
    return End::Failed;
}

// Called on the attempt's worker, which waits while the dialog runs on the main thread; that is
// why the lambda may capture result by reference. It has to be called without outcomeLock(), or a
// doCancel() made meanwhile would block until the dialog closes. An end other than Login gives no
// account.
std::optional<QVariantMap> LMWifiConn::askAccount() {
    if (options_.accountDialog)
        return options_.accountDialog();
    std::optional<QVariantMap> result;
    LMDataCenter* dc = &dataCenter();
    lumora::runOnMainBlocking([&] {
        LMWiFiAccountUI dialog(*dc);
        if (lumora::ui::Prompter::current().runModal(&dialog) == 1)
            result = dialog.userInfo();
        dialog.close();
    });
    return result;
}

// One request as the portal expects it, with two limits: kRequestTimeout for the transfer itself
// and the caller's deadline. Where a chain shares a deadline, a first page that used two thirds of
// the time leaves one third for those after it.
http::Response LMWifiConn::transfer(Exchange& x, const std::string& method, const std::string& url,
                                    const std::string& body, lumora::Clock::TimePoint deadline,
                                    bool httpsOnly) {
    http::Request req;
    req.url = url;
    req.method = method;
    req.headers = {
        {"User-Agent", "CDMA+WLAN"},
        {"Cache-Control", "no-cache"},
        {"Pragma", "no-cache"},
        {"Content-Type", method == "GET" ? "text/xml" : "application/x-www-form-urlencoded"}};
    if (method != "GET")
        req.body = body;  // libcurl sends its Content-Length
    req.timeout = kRequestTimeout;
    req.deadline = deadline;
    req.httpsOnly = httpsOnly;
    // HTTP redirects inside one transfer get the same limit as the page refreshes that
    // portalLogin() follows itself.
    req.maxRedirects = kMaxPageRefreshes;
    req.caFile = QFile::encodeName(x.settings.caFile).toStdString();
    return x.session.perform(req, x.cancel);
}

// One pass of the loop is a probe and, if the gateway names a login address, the login. Only a
// connection error starts another pass; every other result returns from it.
LMWifiConn::End LMWifiConn::portalLogin(Exchange& x) {
    const std::string probeUrl = x.settings.probeUrl.toStdString();
    for (;;) {
        {
            std::lock_guard g(m_);
            wifiConnectStep_ = 2;
        }
        // Without a usable probe address there is nothing to try again, so the attempt fails at
        // once.
        if (!http::isHttpUrl(probeUrl)) {
            std::lock_guard outcome(outcomeLock());
            if (isCancel())
                return cancelledEnd();
            setCancel(true);
            postState(lmnet::kStateFailed, kCodeRefused);
            return End::Failed;
        }
        if (x.tries == 0 && !postUnlessCancelled(lmnet::kStateConnecting, kCodeAuthenticating,
                                                 getDescriptionByCode(kCodeAuthenticating)))
            return cancelledEnd();

        // Becomes 3 when a login address is found; it picks the failure code if the last answer
        // was not the expected XML.
        int step = 2;
        bool connectionError = false;
        std::string text;
        // The probe, and the pages its answer refreshes to (the gateway's own redirect), all
        // within the one request's time: a portal that answers each hop late cannot stretch it.
        std::string url = probeUrl;
        const auto probeDeadline = requestDeadline();
        // The count is tested after the page is read. With a limit of 3, say, refreshes runs from
        // 0 to 3: up to four pages are fetched, and the fourth is taken as the answer even if it
        // names another.
        for (int refreshes = 0;; ++refreshes) {
            const http::Response r = transfer(x, "GET", url, {}, probeDeadline);
            if (isCancel() || r.error == http::Error::Cancelled)
                return cancelledEnd();
            if (!r.completed()) {
                writeLog(QStringLiteral("probe %1 failed: %2")
                             .arg(loggable(url), QString::fromUtf8(http::toString(r.error))));
                connectionError = true;
                break;
            }
            text = pageText(r.body);
            const auto next = lumora::web::findMetaRefreshUrl(r.body);
            if (!next || refreshes >= kMaxPageRefreshes)
                break;
            url = *next;
        }

        std::optional<lmnet::AuthenticationReply> verdict;
        // Tells whether the latest answer was understood: first the gateway's, then the login's.
        // Past the connection error and the test of this flag, verdict is therefore set.
        bool xml = false;
        if (!connectionError) {
            const auto gateway = lmnet::parseGatewayRedirect(lmnet::cutOutXml(text));
            xml = gateway.has_value();
            if (gateway) {
                {
                    std::lock_guard g(m_);
                    loginUrl_ = QString::fromStdString(gateway->loginUrl);
                    abortLoginUrl_ = QString::fromStdString(gateway->abortLoginUrl);
                }
                // The account goes only to an https address: over plain http anyone on the
                // hotspot's air could read it. Anything else counts as no login address.
                const std::string login = gateway->loginUrl;
                if (!http::isHttpsUrl(login)) {
                    if (!login.empty())
                        writeLog(
                            QStringLiteral("login address not https: %1").arg(loggable(login)));
                    std::lock_guard outcome(outcomeLock());
                    if (isCancel())
                        return cancelledEnd();
                    PostNotificationState(lmnet::kStateFailed, kCodeLoginFailed,
                                          lumora::localized(QStringLiteral("获取认证地址失败!")));
                    return End::Failed;
                }
                step = 3;
                {
                    std::lock_guard g(m_);
                    wifiConnectStep_ = 3;
                }
                QVariantMap account;
                {
                    // Copied out, so that m_ is not held during the transfer.
                    std::lock_guard g(m_);
                    account = curUserInfo_;
                }
                writeLog(QStringLiteral("login to %1").arg(loggable(login)));
                const std::string body = lmnet::portalLoginBody(
                    account.value(kUserName).toString().toStdString(),
                    account.value(kPassword).toString().toStdString(),
                    account.value(kProvince).toString().toStdString(),
                    x.settings.probeHost.toStdString(), x.settings.realmDomain.toStdString());
                const http::Response r =
                    transfer(x, "POST", login, body, requestDeadline(), /*httpsOnly=*/true);
                // Unlike the probe, this needs both conditions. A login that was answered despite
                // a cancel may have signed the account on, so its verdict is still read and the
                // logoff further down can undo it.
                if (isCancel() && r.error == http::Error::Cancelled)
                    return cancelledEnd();
                if (r.error == http::Error::UnsupportedURL) {
                    // Redirected to plain http: a verdict from there could be anyone's, and
                    // trying again would only send the account the same way.
                    writeLog(QStringLiteral("login redirected away from https"));
                    std::lock_guard outcome(outcomeLock());
                    if (isCancel())
                        return cancelledEnd();
                    setCancel(true);
                    postState(lmnet::kStateFailed, kCodeLoginFailed);
                    return End::Failed;
                }
                if (!r.completed()) {
                    writeLog(QStringLiteral("login failed: %1")
                                 .arg(QString::fromUtf8(http::toString(r.error))));
                    // A login without an answer is not simply sent again: the retry starts over
                    // with the probe, which fetches a new login address.
                    connectionError = true;
                } else {
                    verdict = lmnet::parseAuthenticationReply(lmnet::cutOutXml(pageText(r.body)));
                    xml = verdict.has_value();
                }
            }
        }

        if (connectionError) {
            if (isCancel())
                return cancelledEnd();
            // With kRetries at 2, say, tries goes through 0, 1 and 2, so the portal is tried three
            // times, with 2 s between them, before the attempt fails. Errors of the probe and of
            // the login share this count.
            if (x.tries < kRetries) {
                ++x.tries;
                lumora::consoleLine(QStringLiteral("[wifi]try login again."));
                if (sleepUnlessCancelled(2s))
                    return cancelledEnd();
                continue;
            }
            x.tries = 0;
            std::lock_guard outcome(outcomeLock());
            if (isCancel())
                return cancelledEnd();
            setCancel(true);
            postState(lmnet::kStateFailed, kCodeLoginFailed);
            return End::Failed;
        }

        if (!xml) {
            // Not the gateway's XML: either the portal let the traffic through, or it failed.
            if (isCancel())
                return cancelledEnd();
            // No gateway page is also what a network that already lets traffic through looks like,
            // so the check over WiFi decides between connected and failed.
            if (onLineThroughWiFi()) {
                if (!postUnlessCancelled(lmnet::kStateConnected, 0,
                                         getDescriptionByCode(lmnet::kCodeConnected)))
                    return cancelledEnd();
                return End::Connected;
            }
            {
                std::lock_guard outcome(outcomeLock());
                if (isCancel())
                    return cancelledEnd();
                setCancel(true);
                // At step 3 the login was sent and its answer was no verdict; at step 2 no login
                // address was ever found.
                postState(lmnet::kStateFailed, step == 3 ? kCodeRefused : kCodeLoginFailed);
            }
            // Waits after the block above has released outcomeLock(), so that a cancel is not held
            // up for this second.
            lmnet::waitOnClock(1s);
            return End::Failed;
        }

        // The verdict.
        const std::optional<int> code = verdict->responseCode;
        writeLog(QStringLiteral("portal verdict:%1")
                     .arg(code ? QString::number(*code) : QStringLiteral("none")));
        // An empty optional differs from the number too, so a reply without a code counts as a
        // failure.
        if (code != kVerdictLoggedIn) {
            std::lock_guard outcome(outcomeLock());
            if (isCancel())
                return cancelledEnd();
            PostNotificationState(lmnet::kStateFailed, kCodeRefused, verdictText(code));
            return End::Failed;
        }
        QString logoff = QString::fromStdString(verdict->logoffUrl);
        if (!logoff.isEmpty() && !http::isHttpsUrl(verdict->logoffUrl)) {
            // The address carries the session key: it goes nowhere but over https. An earlier
            // login's file would name another session.
            writeLog(QStringLiteral("logoff address not https: the logoff stays local"));
            logoff.clear();
            removeLogoffFile();
        }
        {
            // Set before the cancel tests below, since quietLogoff() takes the address from this
            // field.
            std::lock_guard g(m_);
            logoffUrl_ = logoff;
        }
        if (!logoff.isEmpty())
            writeLogoffFile(logoff);
        if (isCancel()) {
            // Logged in after all: log out again, so the account is not left signed on.
            quietLogoff(x);
            return cancelledEnd();
        }
        // The account is signed on by now, but a cancel can still win until the connected state is
        // posted. Each way out from here to there logs off first.
        if (sleepUnlessCancelled(2s)) {
            quietLogoff(x);
            return cancelledEnd();
        }
        if (!postUnlessCancelled(lmnet::kStateConnected, 0,
                                 getDescriptionByCode(lmnet::kCodeConnected))) {
            quietLogoff(x);
            return cancelledEnd();
        }
        return End::Connected;
    }
}

// Undoes a login that nobody wants any more. It runs on the attempt's worker, posts no state and
// only logs a failure; without a logoff address it does nothing.
void LMWifiConn::quietLogoff(Exchange& x) {
    const QString url = logoffUrl();
    if (url.isEmpty())
        return;
    // Not cancellable by the attempt's own (already fired) token, nor by the quit's end of the
    // hang-up: only by the quit's bound.
    Exchange logoff;
    logoff.settings = x.settings;
    logoff.cancel = &quietLogoffCancel_;
    const http::Response r =
        transfer(logoff, "GET", url.toStdString(), {}, requestDeadline(), /*httpsOnly=*/true);
    writeLog(QStringLiteral("logoff after a cancel: %1")
                 .arg(r.completed() ? QString::number(r.status)
                                    : QString::fromUtf8(http::toString(r.error))));
    std::lock_guard g(m_);
    // Forgotten whether or not the portal answered. The file is left in place, so a later
    // logoffSequence() can still find the address there.
    logoffUrl_.clear();
}

// Writes a record of exactly these four keys. With KeepPassword 0 the password is stored empty,
// which makes runAttempt() ask for it next time; the user name and province are kept either way.
void LMWifiConn::saveAccount() {
    QVariantMap account;
    {
        std::lock_guard g(m_);
        account = curUserInfo_;
    }
    const bool keep = isTrue(account.value(kKeepPassword));
    const QVariantMap saved{
        {kUserName, account.value(kUserName).toString()},
        {kPassword, keep ? account.value(kPassword).toString() : QString(QLatin1String(""))},
        {kProvince, account.value(kProvince).toString()},
        {kKeepPassword, keep ? 1 : 0}};
    {
        // The lock on the configuration ends with this block, before save() is called.
        auto config = dataCenter().configTable().configDictionary().lock();
        config.setValue(u"NetworkProfile.WiFi", saved);
    }
    dataCenter().configTable().save();
}

// ---- Association only
// ----------------------------------------------------------------------------

std::optional<std::int32_t> LMWifiConn::connectWiFiByPhysics() {
    // Association alone: no portal, no state change and no post from here. The caller gets the
    // adapter's result after a fixed wait of 2 s, which blocks its thread after a failure as well.
    const QString ssid = chooseHotSSID();
    const int result = wireless().connectWithssid(ssid, QString(), nullptr);
    lmnet::waitOnClock(2s);
    return result;
}

// ---- Logoff
// --------------------------------------------------------------------------------------

void LMWifiConn::doDisconnect() {
    // A machine that is on the current network is disconnected even when this object does not
    // count as connected, for example after a failed login.
    if (connectState() != lmnet::kStateConnected && !wireless().isConnected(curSSID()))
        return;
    // Set before the worker starts, so that getSignal() already falls back to its stored value.
    setConnectState(lmnet::kStateDisconnecting);
    // A logoff under way ends; this one begins once its worker has.
    hangupCancel_.cancel();
    hangupThread_.start("hangup thread", [this] {
        // As in doConnect(), the token is reset only when this worker's turn begins, so the logoff
        // before it stays cancelled. When beginWork() returns false the worker ends without doing
        // anything.
        if (beginWork([this] { hangupCancel_.reset(); }))
            logoffSequence();
    });
}

// Runs on the hang-up worker. Whatever the portal answers, each way out posts the disconnected
// state, so a portal that fails cannot leave the client in the disconnecting one.
void LMWifiConn::logoffSequence() {
    postState(lmnet::kStateDisconnecting, 0, lmnet::kCodeDisconnecting);
    const auto disconnected = [this] {
        PostNotificationState(lmnet::kStateDisconnected, 0,
                              getDescriptionByCode(lmnet::kCodeDisconnected));
    };
    // The address in memory belongs to this run's login; the file covers a login made before the
    // client was restarted.
    QString url = logoffUrl();
    if (url.isEmpty())
        url = readLogoffFile();
    writeLog(QStringLiteral("wifi logoff url:%1").arg(loggableHost(url.toStdString())));
    if (!url.isEmpty() && !http::isHttpsUrl(url.toStdString())) {
        // Written by an earlier version, or edited: the session key never goes out in the
        // clear, and the address is not kept for another try.
        writeLog(QStringLiteral("logoff address not https: the logoff stays local"));
        removeLogoffFile();
        url.clear();
    }
    // With no address to call, dropping the association is all that can be done.
    if (url.isEmpty()) {
        wireless().disconnect();
        disconnected();
        return;
    }
    Exchange x;
    x.settings = options_.settings.value_or(lmnet::hotspotSettings());
    x.cancel = &hangupCancel_;
    const http::Response r =
        transfer(x, "GET", url.toStdString(), {}, requestDeadline(), /*httpsOnly=*/true);
    // Also reached when a newer disconnect or the quit fires the token: the association is dropped
    // and the state posted without the portal's answer.
    if (!r.completed()) {
        wireless().disconnect();
        disconnected();
        return;
    }
    const auto reply = lmnet::parseLogoffReply(lmnet::cutOutXml(pageText(r.body)));
    if (!reply) {
        wireless().disconnect();
        lmnet::waitOnClock(1s);
        disconnected();
        return;
    }
    // Only a reply that counts as found uses up the address. Otherwise logoffUrl_ is kept and the
    // next disconnect calls it again.
    if (reply->found) {
        for (const auto& [name, value] : reply->fields)
            writeLog(QStringLiteral("logoff reply %1: %2")
                         .arg(QString::fromStdString(name), QString::fromStdString(value)));
        {
            std::lock_guard g(m_);
            logoffUrl_.clear();
        }
        // The association is dropped only if traffic still passes after the logoff; once the
        // portal has closed the way, the machine stays on the network.
        if (onLineThroughWiFi())
            wireless().disconnect();
    }
    lmnet::waitOnClock(2s);
    disconnected();
}
