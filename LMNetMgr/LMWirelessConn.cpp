/*
 * Runs a wireless connection, with PPPoE on top when the account has a user name and password, and
 * reports each step as a posted state and code. A connect starts a worker that picks the account,
 * asks the user if something is missing, associates, confirms the link, dials if needed and saves
 * the account. A cancel sets a flag and drops the association; the worker tests the flag between
 * steps, and the outcome lock decides whether the cancel or the result came first. Hanging up has
 * a worker of its own. Signal queries go through a cache so that they do not scan each time.
 */
#include "LMNetMgr/LMWirelessConn.h"

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/LMWireless.h"
#include "LMNetMgr/LMWirelessAccountUI.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Prompter.h"

using namespace std::chrono_literals;

namespace {
using lmnet::account::isTrue;
using lmnet::account::kKeepKey;
using lmnet::account::kKeepPassword;
using lmnet::account::kKey;
using lmnet::account::kPassword;
using lmnet::account::kSSID;
using lmnet::account::kUserName;

// Codes of the wireless table.
enum : std::int32_t {
    kCodeNoWireless = 2,
    kCodeNotInRange = 5,
    kCodeTimedOut = 7,
    kCodePPPoE = 19,
    kCodeNotAuthorized = 20,
};
constexpr int kAssociationTries = 3;
constexpr int kConfirmChecks = 29;

enum AttemptEnd { kEndConnected = 0, kEndFailed = 1, kEndCancelled = 2 };

// Both parts are needed: a user name with an empty password does not count. The answer decides
// whether PPPoE is dialled, whether the dialog may be skipped and whose counters netInfo() gives.
bool hasPPPoEAccount(const QVariantMap& account) {
    return !account.value(kUserName).toString().isEmpty() &&
           !account.value(kPassword).toString().isEmpty();
}

// The SSID goes in after the translation is looked up, so the lookup key stays constant and a
// translation may place "%@" where it likes.
QString withSSID(const char* text, const QString& ssid) {
    return lumora::localized(QString::fromUtf8(text)).replace(QStringLiteral("%@"), ssid);
}

// The interface's change notifications are not acted on by this connection.
const LMWirelessCallbackParam g_WirelessCallback{[](const QString&, void*) {}, nullptr};

}  // namespace

LMWirelessConn::LMWirelessConn(LMDataCenter* dataCenter, LMWireless* wireless, LMWirelessSet* set)
    : LMSecurityPPPoEConn(lmnet::kNetTypeWireless, dataCenter), wireless_(wireless), set_(set) {}

LMWirelessConn::~LMWirelessConn() {
    // The workers call this class's functions: they end before any of it goes.
    closeAttempts();
    stopDialThread();
    dialThread_.join();
    hangupThread_.join();
}

// Looked up at each use rather than in the constructor, because the first defaultInstance() call
// starts the refresh thread.
LMWireless& LMWirelessConn::wireless() const {
    return wireless_ ? *wireless_ : LMWireless::defaultInstance();
}

LMWirelessSet& LMWirelessConn::wirelessSet() const {
    return set_ ? *set_ : LMWirelessSet::defaultSet();
}

// Returns a copy under the lock, as the connect worker may be setting the SSID meanwhile.
QString LMWirelessConn::curSSID() const {
    std::lock_guard g(ssidMutex_);
    return curSSID_;
}

// Records a state without touching the interface: an SSID means connected from now on, an empty
// one means idle and leaves curSSID_ as it was.
void LMWirelessConn::setCurSSID(const QString& ssid) {
    if (ssid.isEmpty()) {
        setConnectState(lmnet::kStateIdle);
        return;
    }
    {
        std::lock_guard g(ssidMutex_);
        curSSID_ = ssid;
    }
    setConnectState(lmnet::kStateConnected);
    setConnectTime(QDateTime::currentDateTime());
}

// Codes 5, 8 and 20 name the network held at the time of the call, so runAttempt() sets curSSID_
// before it can post 5 or 20. Codes not listed here get the base class's text.
QString LMWirelessConn::getDescriptionByCode(std::int32_t code) const {
    const char* text = nullptr;
    switch (code) {
        case 0:
            text = "准备连接无线网络...";
            break;
        case 2:
            text = "未检测到无线网卡或无线网络，无线连接失败。";
            break;
        case 5:
        case 8:
            return withSSID("未检测到无线网络（%@）网络，无线连接失败。", curSSID());
        case 6:
            text = "创建网络连接失败，无线连接失败。";
            break;
        case 7:
            text = "连接无线超时，请稍候重试！";
            break;
        case 9:
            text = "正在取消...";
            break;
        case 10:
            text = "已取消。";
            break;
        case 15:
            text = "校园无线已连接。";
            break;
        case 16:
            text = "正在断开连接...";
            break;
        case 17:
            text = "已断开。";
            break;
        case 18:
            text = "校园无线连接失败。";
            break;
        case 19:
            text = "正在进行PPPoE连接";
            break;
        case kCodeNotAuthorized:
            return withSSID("系统策略不允许此用户连接无线网络（%@），请联系系统管理员。",
                            curSSID());
        default:
            return LMSecurityPPPoEConn::getDescriptionByCode(code);
    }
    return lumora::localized(QString::fromUtf8(text));
}

// ---- Attempt ----------------------------------------------------------------------------------

std::int32_t LMWirelessConn::doConnect(const std::optional<QVariantMap>& account) {
    stopDialThread();
    // The worker carries this number and gives up if beginAttempt() no longer accepts it. The user
    // info is set after that test, so an attempt turned away does not replace the current account.
    const std::uint64_t attempt = newAttempt();
    dialThread_.start("wireless connect thread",
                      [this, attempt, info = account.value_or(QVariantMap())] {
                          if (!beginAttempt(attempt))
                              return;
                          setCurUserInfo(info);
                          connectSequence();
                      });
    // Says only that the worker was started; the outcome comes with the posted states.
    return 0;
}

void LMWirelessConn::doCancel() {
    {
        // With the worker's closing posts: a cancel either comes before the outcome (and the
        // attempt ends with 6) or after it (and does nothing).
        std::lock_guard outcome(outcomeLock());
        if (connectState() != lmnet::kStateConnecting)
            return;
        setCancel(true);
    }
    // Outside the lock, since off the main thread this can wait 3 s and the worker needs the lock
    // to close. It also cancels an association still being asked for, so the worker need not sit
    // it out.
    wireless().disconnect();
}

void LMWirelessConn::connectSequence() {
    const int result = runAttempt();
    writeLog(QStringLiteral("connect process return:%1").arg(result));
}

std::optional<QVariantMap> LMWirelessConn::runAccountDialog(const QVariantMap& account) {
    std::optional<QVariantMap> result;
    LMWireless* wireless = &this->wireless();
    LMWirelessSet* set = &wirelessSet();
    LMDataCenter* dc = &dataCenter();
    // The worker waits here until the user is done, which is what lets the closure use its locals
    // by reference. Without OK, `result` stays empty.
    lumora::runOnMainBlocking([&] {
        LMWirelessAccountUI dialog(*wireless, *set, *dc);
        dialog.setUserInfo(account);
        dialog.setCurSSID(account.value(kSSID).toString());
        if (lumora::ui::Prompter::current().runModal(&dialog) == 1)
            result = dialog.userInfo();
        dialog.close();
    });
    return result;
}

// Goes through the whole attempt on the connect worker. Once an SSID is chosen, each way out runs
// through one of the three closures below, which keep the closing posts and a cancel from
// crossing.
int LMWirelessConn::runAttempt() {
    postState(lmnet::kStateConnecting, lmnet::kCodePreparing);

    // An attempt started without an account uses the stored one.
    QVariantMap account = curUserInfo();
    if (account.isEmpty())
        account =
            dataCenter().configTable().configDictionary().value(u"NetworkProfile.Wireless").toMap();
    const QString user = account.value(kUserName).toString();
    // The dialog is skipped when key and SSID were kept and the PPPoE part is either absent or
    // complete and kept. With no user name it is skipped; with a user name and password but
    // "KeepPassword" 0 it opens.
    bool skipDialog =
        isTrue(account.value(kKeepKey)) && !account.value(kSSID).toString().isEmpty() &&
        (user.isEmpty() || (hasPPPoEAccount(account) && isTrue(account.value(kKeepPassword))));
    // A kept key can be missing: without a Secret Service it lasts only for the session. It is
    // asked for again when the network wants one (the scan runs on this worker).
    if (skipDialog && account.value(kKey).toString().isEmpty() && !isCancel())
        skipDialog = !wireless().needAuthentication(account.value(kSSID).toString());
    if (!skipDialog && !isCancel()) {
        // Leaving the dialog without OK counts as a cancel and is closed by the test below.
        if (const auto entered = runAccountDialog(account))
            account = *entered;
        else
            setCancel(true);
    }
    // Kept for later as well: netInfo() reads it to tell PPPoE from plain wireless.
    setCurUserInfo(account);
    // No association has been asked for yet, so there is none to drop here.
    if (isCancel()) {
        postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
        return kEndCancelled;
    }

    const QString ssid = account.value(kSSID).toString();
    {
        std::lock_guard g(ssidMutex_);
        curSSID_ = ssid;
    }
    // Disconnects again although doCancel() does so too: if that call ran just before
    // connectWithssid(), the association made afterwards would stay up.
    const auto cancelled = [this] {
        wireless().disconnect();
        postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
        return kEndCancelled;
    };
    // The closing posts, unless a cancel came first. `reason`: the failure's own post before
    // the closing (4, 18); 0 for none.
    const auto fail = [&](std::int32_t reason) {
        {
            // Holds the lock over both posts, so a cancel cannot fall between the reason and the
            // closing. fail(7) posts 7 and then the closing code, fail(0) the closing code alone.
            // The lock is released before cancelled(), which may wait on the interface.
            std::lock_guard outcome(outcomeLock());
            if (!isCancel()) {
                if (reason != 0)
                    postState(lmnet::kStateFailed, reason);
                postState(lmnet::kStateFailed, lmnet::kCodeFailed);
                return kEndFailed;
            }
        }
        return cancelled();
    };
    // A cancel that arrives during the save still wins: the account stays saved, but the attempt
    // ends as cancelled and the association is dropped.
    const auto connected = [&](std::int32_t code) {
        // The account worked: saved before the outcome is settled (the save may take a while
        // and a cancel must not wait for it).
        saveWirelessAccount(account);
        {
            std::lock_guard outcome(outcomeLock());
            if (!isCancel()) {
                postState(lmnet::kStateConnected, code, lmnet::kCodeConnected);
                return kEndConnected;
            }
        }
        return cancelled();
    };
    // Must stop here, because connectWithssid() reports success for a null SSID.
    if (ssid.isEmpty())
        return fail(kCodeNoWireless);

    writeLog(QStringLiteral("wirless connect signal:%1").arg(getSignal()));
    PostNotificationState(lmnet::kStateConnecting, 0, withSSID("正在连接无线网络（%@）...", ssid));
    const QString key = account.value(kKey).toString();
    int result = LMWireless::kAssociationFailed;
    bool refused = false;
    // Success or a policy refusal ends the tries early; a missing interface or network is tried
    // again. The last result counts: -2, -2, 0 goes on as connected, while -3, -3, -2 ends with
    // code 5.
    for (int i = 0; i < kAssociationTries && !isCancel(); ++i) {
        result = wireless().connectWithssid(ssid, key, &g_WirelessCallback);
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
    // Tested before the result, since a cancel makes the association fail and would otherwise be
    // reported as a timeout.
    if (isCancel())
        return cancelled();
    switch (result) {
        case LMWireless::kNoInterface:
            return fail(kCodeNoWireless);
        case LMWireless::kNetworkNotFound:
            return fail(kCodeNotInRange);
        case LMWireless::kAssociationFailed:
            return fail(refused ? kCodeNotAuthorized : kCodeTimedOut);
        default:
            break;
    }
    bool confirmed = false;
    // Takes the link as confirmed at the first check that finds the interface running on this
    // SSID. A cancel or a change of state ends the checks early; 29 without success end as a
    // timeout.
    for (int i = 0; i < kConfirmChecks && connectState() == lmnet::kStateConnecting &&
                    !isCancel() && !confirmed;
         ++i)
        confirmed = wireless().isConnected(ssid);
    if (isCancel())
        return cancelled();
    if (!confirmed)
        return fail(kCodeTimedOut);
    // Progress text only. The state remains connecting until connected() posts the outcome.
    PostNotificationState(lmnet::kStateConnecting, 0, withSSID("无线网络（%@）已连接。", ssid));

    if (!hasPPPoEAccount(account))
        return connected(0);
    postState(lmnet::kStateConnecting, kCodePPPoE);
    // A cancel while dialling can also surface as a failure here, so the flag is asked first: a
    // cancel drops the association, a failed dial keeps it.
    if (connectProc() != 0) {
        if (isCancel())
            return cancelled();
        // The association stays up: the user may still use the network or disconnect it.
        writeLog(QStringLiteral("pppoe connect failed"));
        return fail(0);
    }
    // Saved as after a connection without PPPoE.
    return connected(lmnet::kCodeConnected);
}

// Blanks what the user did not want kept, in a copy, so the running attempt still has its key and
// password. With "KeepKey" 1 and "KeepPassword" 0 the key is stored and the password is empty; if
// there is a user name, the next attempt from the stored account opens the dialog.
void LMWirelessConn::saveWirelessAccount(const QVariantMap& account) {
    QVariantMap saved = account;
    if (!isTrue(saved.value(kKeepPassword)))
        saved.insert(kPassword, QString());
    if (!isTrue(saved.value(kKeepKey)))
        saved.insert(kKey, QString());
    LMConfigTable& table = dataCenter().configTable();
    {
        auto access = table.configDictionary().lock();
        // Makes sure the parent entry is a map before the account is set beneath it. The lock ends
        // with the block, ahead of save().
        QVariant& profile = (*access)[QStringLiteral("NetworkProfile")];
        if (profile.typeId() != QMetaType::QVariantMap)
            profile = QVariantMap();
        access.setValue(u"NetworkProfile.Wireless", saved);
    }
    table.save();
}

// ---- Hang-up ----------------------------------------------------------------------------------

void LMWirelessConn::doDisconnect() {
    // The second test covers an association that outlived its attempt, as after a failed PPPoE
    // dial: the state is not connected, yet there is something to hang up.
    if (connectState() != lmnet::kStateConnected && !wireless().isConnected(curSSID()))
        return;
    hangupThread_.start("hangup thread", [this] {
        if (beginWork())
            hangupHandle();
    });
}

void LMWirelessConn::hangupHandle() {
    // The order matters: PPPoE runs over the wireless link, so the base class's hang-up comes
    // before the association is dropped. disconnect() can wait 3 s on this worker, so with the
    // second below the closing post may come 4 s or more after the first.
    postState(lmnet::kStateDisconnecting, 0, lmnet::kCodeDisconnecting);
    hangupProc();
    wireless().disconnect();
    lmnet::waitOnClock(1s);
    postState(lmnet::kStateDisconnected, 0, lmnet::kCodeDisconnected);
}

// ---- Signal, list and statistics ----------------------------------------------------------

int LMWirelessConn::currentRssi() {
    const QString ssid = curSSID();
    if (!ssid.isEmpty())
        return wireless().rssiOfssid(ssid);
    // The strongest home network in range stands for the signal.
    int best = 0;
    // Each name may cost up to three directed scans, so this can be slow with several home
    // networks; getSignal() caches the outcome.
    for (const QString& home : netList().value_or(QStringList())) {
        const int rssi = wireless().rssiOfssid(home);
        // RSSI is negative and stronger towards 0, while 0 itself means not found. For 0, -70,
        // -55, -80 `best` goes 0, -70, -55 and stays there.
        if (rssi < 0 && (best == 0 || rssi > best))
            best = rssi;
    }
    return best;
}

std::int32_t LMWirelessConn::getSignal() {
    if (const auto fresh = cache_.fresh())
        return *fresh;
    // While a connection is being made or ended the last value is returned even if it is stale, so
    // that no scan is started on an interface that is busy.
    const std::int32_t state = connectState();
    if (state == lmnet::kStateConnecting || state == lmnet::kStateCancelling ||
        state == lmnet::kStateDisconnecting)
        return cache_.value();
    const int bars = lmnet::wirelessBars(currentRssi());
    // No signal is cached like any other result, so an absent network is not scanned for on each
    // call.
    cache_.store(bars);
    return bars;
}

// The optional is filled in every case here; with no home network in range it holds an empty list.
// The first call may scan, since ssidList() does so when no list exists yet.
std::optional<QStringList> LMWirelessConn::netList() {
    return wirelessSet().getWlanHomeSSIDList(wireless().ssidList());
}

std::int32_t LMWirelessConn::netInfo(LMNetInfo* info) {
    if (LMSecurityPPPoEConn::netInfo(info) != 0)
        return -1;
    // Without PPPoE the traffic is the wireless interface's own, so its counters replace those the
    // base class wrote. With a PPPoE account the base class's figures stand.
    if (!hasPPPoEAccount(curUserInfo()))
        wireless().netInfo(info);
    return 0;
}
