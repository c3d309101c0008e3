/*
 * Brings a PPPoE line up and down through the dial daemon. An attempt runs on the dial worker:
 * dialProcedure() settles the account, connectProc() tries the interfaces one after another with
 * pppoeDial(), and a connected worker then stays parked in its run loop. A hang-up runs on a
 * second worker, which ends the line by its pid and stops that loop. Cancelling sets a flag that
 * the dialling steps poll. The account and the dialled interface are shared between threads under
 * infoMutex_.
 */
#include "LMNetMgr/LMSecurityPPPoEConn.h"

#include <unistd.h>

#include <iostream>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/DaemonClient.h"
#include "LMNetMgr/LMPPPoELoginUI.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/ui/Prompter.h"

namespace netconfig = lumora::netconfig;
using namespace std::chrono_literals;

namespace lmnet {

namespace {
// Guards g_marker, which pppoeDial() reads on a dial worker while another thread may be setting
// it.
std::mutex g_markerMutex;
QString g_marker = QStringLiteral("^#2");
}  // namespace

QString dialUserMarker() {
    std::lock_guard g(g_markerMutex);
    return g_marker;
}

// A marker that isUserMarker() rejects is dropped without a report and the one in force stays.
void setDialUserMarker(const QString& marker) {
    if (!isUserMarker(marker.toStdString()))
        return;
    std::lock_guard g(g_markerMutex);
    g_marker = marker;
}

// Hands the deployment's settings to the daemon client. A port or timeout that is no number or out
// of range is ignored and the default of DaemonClientSettings stays: port 70000, for example,
// changes nothing.
void applyDaemonDeploymentSettings() {
    DaemonClientSettings s;
    bool ok = false;
    const int port = lumora::clientSetting(QStringLiteral("DialDaemonPort"), 10237).toInt(&ok);
    if (ok && port > 0 && port <= 65535)
        s.port = static_cast<std::uint16_t>(port);
    // A simulated run's daemon is started by the run itself, as the user.
    if (lumora::isSimulation()) {
        s.expectedUid = ::getuid();
    } else {
        const qlonglong uid =
            lumora::clientSetting(QStringLiteral("DialDaemonUid"), 0).toLongLong();
        // The cast would turn a negative number into a huge unsigned uid, so it falls back to 0,
        // which is root.
        s.expectedUid = uid >= 0 ? static_cast<uid_t>(uid) : 0;
    }
    const int seconds =
        lumora::clientSetting(QStringLiteral("DialDaemonReplyTimeout"), 10).toInt(&ok);
    if (ok && seconds > 0)
        s.replyTimeout = std::chrono::seconds(seconds);
    setDaemonClientSettings(s);
    setDialUserMarker(
        lumora::clientSettingText(QStringLiteral("DialDaemonUserMarker"), QStringLiteral("^#2")));
}

// The predicate never holds and nobody else knows cv, so an early wake-up goes back to waiting
// until d has passed.
void waitOnClock(lumora::Clock::Duration d) {
    std::mutex m;
    lumora::ClockCondition cv(m);
    std::unique_lock lock(m);
    cv.waitFor(lock, d, [] { return false; });
}

}  // namespace lmnet

namespace {
using lmnet::account::isTrue;
using lmnet::account::kKeepPassword;
using lmnet::account::kPassword;
using lmnet::account::kUserName;

// Optional key of an account: the interface to dial before the listed ones. An account from the
// login dialog never has it, as the dialog fills in four other keys only.
const QString kInterfaceFirst = QStringLiteral("f_name");

// Codes the description table and the posts use.
enum : std::int32_t { kCodeBadParameter = 8 };

}  // namespace

LMSecurityPPPoEConn::LMSecurityPPPoEConn(std::int32_t netType, LMDataCenter* dataCenter)
    : LMConnBase(dataCenter) {
    setNetworkType(netType);
}

// Both workers use this object, so they are joined before its members go. stopDialThread() has to
// come before the join, since a parked worker would not leave its run loop by itself; on its way
// out that worker hangs up a line that is still up.
LMSecurityPPPoEConn::~LMSecurityPPPoEConn() {
    closeAttempts();
    stopDialThread();
    dialThread_.join();
    hangupThread_.join();
}

QString LMSecurityPPPoEConn::getDescriptionByCode(std::int32_t code) const {
    return descriptionOf(code);
}

// A code without a case, such as 1 or 3, gives an empty text and never reaches the conversion
// below, where text would be null.
QString LMSecurityPPPoEConn::descriptionOf(std::int32_t code) {
    const char* text = nullptr;
    switch (code) {
        case 0:
            text = "准备连接有线宽带（ADSL）...";
            break;
        case 2:
        case 5:
            text = "未检测到PPPoE网络。";
            break;
        case 6:
            text = "创建网络连接失败。";
            break;
        case 7:
            text = "创建连接对象失败。";
            break;
        case 8:
            text = "参数错误。";
            break;
        case 9:
            text = "正在取消...";
            break;
        case 10:
            text = "已取消。";
            break;
        case 15:
            text = "有线连接已连接。";
            break;
        case 16:
            text = "正在断开连接...";
            break;
        case 17:
            text = "已断开。";
            break;
        case 18:
            text = "有线连接失败。";
            break;
        default:
            return QStringLiteral("");
    }
    return lumora::localized(QString::fromUtf8(text));
}

// Returns a copy, so no caller holds the lock while it dials or shows the dialog.
QVariantMap LMSecurityPPPoEConn::curUserInfo() const {
    std::lock_guard g(infoMutex_);
    return curUserInfo_;
}

void LMSecurityPPPoEConn::setCurUserInfo(const QVariantMap& info) {
    std::lock_guard g(infoMutex_);
    curUserInfo_ = info;
}

QString LMSecurityPPPoEConn::dialledInterface() const {
    std::lock_guard g(infoMutex_);
    return dialledInterface_;
}

void LMSecurityPPPoEConn::writeLogLine(const std::string& line) const {
    dataCenter().LogFile().WriteLog(line);
}

// ---- Attempt --------------------------------------------------------------------------------

std::int32_t LMSecurityPPPoEConn::doConnect(const std::optional<QVariantMap>& account) {
    // Two attempts never run side by side (they would share the account and the pid): the one
    // under way is cancelled, and this one begins once it has ended.
    stopDialThread();
    // The number is drawn on the calling thread and presented by the worker when its turn comes.
    // If beginAttempt() refuses it, the worker ends before it touches the account or posts
    // anything.
    const std::uint64_t attempt = newAttempt();
    dialThread_.start({}, [this, attempt, info = account.value_or(QVariantMap())] {
        if (!beginAttempt(attempt))
            return;
        // Set here and not in doConnect(), because the worker of the attempt before may still be
        // reading its own account. A call without an account leaves an empty map, which
        // dialProcedure() takes as a request for the stored one.
        setCurUserInfo(info);
        dialProcedure();
    });
    return 0;
}

// Posts nothing itself: the worker notices the flag at its next poll and posts the cancelled state
// when it ends the attempt.
void LMSecurityPPPoEConn::doCancel() {
    setCancel(true);
}

// Asks the dial worker to end and returns without waiting for it. Called on that worker, for
// instance from a handler of one of its posts, it does nothing.
void LMSecurityPPPoEConn::stopDialThread() {
    if (!dialThread_.isRunning() || dialThread_.isCurrentThread())
        return;
    // The flag reaches a worker that is still dialling, the stop below one that is parked.
    setCancel(true);
    if (const auto loop = runLoop())
        loop->stop();
}

// Called on the dial worker, which waits while the main thread builds, runs and destroys the
// dialog; that wait is also what lets the lambda write to the local result. Any modal code but 1
// gives nullopt.
std::optional<QVariantMap> LMSecurityPPPoEConn::runLoginDialog() {
    std::optional<QVariantMap> result;
    LMDataCenter* dc = &dataCenter();
    lumora::runOnMainBlocking([&] {
        LMPPPoELoginUI dialog(*dc);
        if (lumora::ui::Prompter::current().runModal(&dialog) == 1)
            result = dialog.userInfo();
        dialog.close();
    });
    return result;
}

// One attempt from its first post to the end of the worker. The account is the one given, else the
// stored one, else the one typed into the dialog; connectProc() then dials with it, and the result
// decides which state is posted and whether the worker parks.
void LMSecurityPPPoEConn::dialProcedure() {
    const auto loop = lumora::RunLoop::create("pppoe dial");
    setRunLoop(loop);
    writeLog(QStringLiteral("begin pppoe connect"));
    postState(lmnet::kStateConnecting, lmnet::kCodePreparing);

    QVariantMap info = curUserInfo();
    if (info.isEmpty()) {
        writeLog(QStringLiteral("input account"));
        info = dataCenter().configTable().configDictionary().value(u"NetworkProfile.ADSL").toMap();
    }
    // A complete account with KeepPassword 0 brings up the dialog as well. What the dialog returns
    // is not tested again, so a user who leaves the save box unticked can still dial.
    if (!isCancel() &&
        (!isTrue(info.value(kKeepPassword)) || info.value(kUserName).toString().isEmpty() ||
         info.value(kPassword).toString().isEmpty())) {
        if (const auto entered = runLoginDialog())
            info = *entered;
        else
            setCancel(true);
    }
    // connectProc(), pppoeDial() and saveAccount() all work from this copy, so it must hold the
    // settled account before they run.
    setCurUserInfo(info);

    if (isCancel()) {
        postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
    } else {
        writeLog(QStringLiteral("begin pppoe connect process"));
        if (connectProc() != 0) {
            if (isCancel())
                postState(lmnet::kStateCancelled, lmnet::kCodeCancelled);
            else
                postState(lmnet::kStateFailed, 0, lmnet::kCodeFailed);
        } else {
            // Only an account that has brought a line up is stored, and before the post, so that
            // whoever receives it finds the configuration up to date.
            saveAccount(QStringLiteral("ADSL"), curUserInfo());
            writeLog(QStringLiteral("pppoe connect save account info"));
            postState(lmnet::kStateConnected, lmnet::kCodeConnected);
        }
    }
    // Connected: parked until the hang-up (or the next attempt) lets it go.
    if (connectState() == lmnet::kStateConnected) {
        loop->run();
        // Let go with its line still up (a new attempt, the object's end at quit): nobody would
        // follow that line from now on, and the daemon keeps a line whose client has gone.
        if (connectState() == lmnet::kStateConnected && pid() > 0) {
            // After a regular hang-up hangupProc() has already set the pid to -1, so the same line
            // is not hung up twice.
            writeLog(QStringLiteral("hang up the line of a worker let go"));
            lmnet::hangupDial(pid(), [this](const std::string& line) { writeLogLine(line); });
            setPid(-1);
        }
    }
    loop->end();
    // From here on stopDialThread() and hangupProc() find no loop to stop.
    setRunLoop(nullptr);
}

// Stores the account as an entry of NetworkProfile: the key "ADSL" ends up at
// "NetworkProfile.ADSL".
void LMSecurityPPPoEConn::saveAccount(const QString& key, const QVariantMap& account) {
    QVariantMap saved = account;
    // The user name and the other keys stay, so the dialog can fill them in again. The empty
    // password and the unset KeepPassword each make the next attempt from the stored account ask.
    if (!isTrue(saved.value(kKeepPassword)))
        saved.insert(kPassword, QString());
    LMConfigTable& table = dataCenter().configTable();
    {
        // The lock covers both the check of the parent entry and the write below it, and the block
        // gives it back before save().
        auto access = table.configDictionary().lock();
        QVariant& profile = (*access)[QStringLiteral("NetworkProfile")];
        // A missing entry, or one of another type, becomes an empty map so that the dotted path
        // has a parent to go into.
        if (profile.typeId() != QMetaType::QVariantMap)
            profile = QVariantMap();
        access.setValue(QStringLiteral("NetworkProfile.") + key, saved);
    }
    table.save();
}

// Gives only the reason, still in the connecting state; the end of the attempt is posted later by
// dialProcedure().
void LMSecurityPPPoEConn::postBadParameter() {
    // The wired text, also for the wireless subclass, whose own code 8 names a missing network.
    PostNotificationState(lmnet::kStateConnecting, kCodeBadParameter,
                          LMSecurityPPPoEConn::getDescriptionByCode(kCodeBadParameter));
}

// Returns 0 as soon as one interface has a line up, and -1 when the account is refused, the
// attempt is cancelled, no interface fits or every dial fails. The caller tells a cancel from a
// failure by isCancel().
std::int32_t LMSecurityPPPoEConn::connectProc() {
    writeLog(QStringLiteral("connectProc"));
    const QVariantMap info = curUserInfo();
    const std::string user = info.value(kUserName).toString().toStdString();
    const std::string password = info.value(kPassword).toString().toStdString();
    // A blank would split the command's words (a password "x D f" would name a log file for
    // root to write): such an account is refused before anything is sent.
    if (!lmnet::isDialArgument(user) || !lmnet::isDialArgument(password)) {
        writeLog(QStringLiteral("account refused: the user name or password (%1 characters) "
                                "holds a blank or control character")
                     .arg(password.size()));
        postBadParameter();
        return -1;
    }

    std::int32_t result = -1;
    const QString first = info.value(kInterfaceFirst).toString();
    // An absent key reads as an empty string and is passed over here, as is any name of one or two
    // characters; "en0" with its three is tried.
    if (first.size() > 2) {
        result = pppoeDial(first);
        if (result == 0)
            return 0;
        lmnet::doquit();
    }
    for (const QString& name : getInterfacesList()) {
        if (name == first)
            continue;
        // Polled before each listed interface, so a cancel does not start another dial.
        if (isCancel())
            return result;
        result = pppoeDial(name);
        if (result == 0)
            return 0;
        // Closing the connection also makes the daemon end the dial it did not bring up.
        lmnet::doquit();
    }
    return result;
}

// Dials on one interface and returns 0 only when the line is up. A refused, failed or cancelled
// dial gives -1 alike, and connectProc() goes on to its next step.
std::int32_t LMSecurityPPPoEConn::pppoeDial(const QString& interface) {
    // A pid from an earlier dial must never be hung up for this one.
    setPid(-1);
    const QVariantMap info = curUserInfo();
    // Only the name sent to the daemon carries the marker; the account that is saved keeps the
    // name as typed. The marker is read for each dial, so a changed one counts from the next.
    const std::string marked = lmnet::markedUserName(
        lmnet::dialUserMarker().toStdString(), info.value(kUserName).toString().toStdString());
    const lmnet::DialOutcome out = lmnet::dialOnInterface(
        interface.toStdString(), marked, info.value(kPassword).toString().toStdString(),
        [this] { return isCancel(); }, [this](const std::string& line) { writeLogLine(line); });
    if (out.result == lmnet::DialResult::Refused)
        postBadParameter();
    // Kept even when the line did not come up, so that a hang-up still has a process to name.
    if (out.pid > 0)
        setPid(out.pid);
    if (out.result != lmnet::DialResult::Up)
        return -1;
    // Recorded only for a line that is up, since netInfo() looks for its counters under this name.
    std::lock_guard g(infoMutex_);
    dialledInterface_ = interface;
    return 0;
}

// Names keep the system's order, which is also the order of dialling. The list is empty both when
// the system gives none and when nothing fits the net type.
QStringList LMSecurityPPPoEConn::getInterfacesList() const {
    const bool wireless = networkType() == lmnet::kNetTypeWireless;
    QStringList names;
    const auto list = netconfig::interfaces();
    if (!list)
        return names;
    for (const netconfig::InterfaceInfo& i : *list) {
        const bool fits =
            wireless ? (i.type == netconfig::kTypeIEEE80211 || i.type == netconfig::kTypeWWAN)
                     : (i.type == netconfig::kTypeEthernet || i.type == netconfig::kTypeVLAN);
        // A name listed twice would be dialled twice.
        if (fits && !names.contains(i.name))
            names << i.name;
    }
    std::cerr << "[LMNetMgr] interfaces to dial: " << names.join(QLatin1Char(' ')).toStdString()
              << std::endl;
    return names;
}

// ---- Hang-up ----------------------------------------------------------------------------------

void LMSecurityPPPoEConn::doDisconnect() {
    std::cerr << "[LMNetMgr] doDisconnect" << std::endl;
    // Begins once the hang-up before it has ended.
    hangupThread_.start("hangup thread", [this] {
        // When beginWork() refuses, the line is left alone and nothing is posted.
        if (beginWork())
            hangupHandle();
    });
}

// The disconnected text stands for one second before the closed state, which has no text, replaces
// it.
void LMSecurityPPPoEConn::hangupHandle() {
    postState(lmnet::kStateDisconnecting, 0, lmnet::kCodeDisconnecting);
    hangupProc();
    postState(lmnet::kStateDisconnected, 0, lmnet::kCodeDisconnected);
    lmnet::waitOnClock(1s);
    PostNotificationState(lmnet::kStatePPPoEClosed, 0, QString());
}

std::int32_t LMSecurityPPPoEConn::hangupProc() {
    lmnet::hangupDial(pid(), [this](const std::string& line) { writeLogLine(line); });
    // Cleared before the loop is stopped: the dial worker wakes up at the stop and would hang up a
    // second time if it still saw a valid pid.
    setPid(-1);
    if (const auto loop = runLoop())
        loop->stop();
    return 0;
}

// ---- Statistics -------------------------------------------------------------------------------

std::int32_t LMSecurityPPPoEConn::netInfo(LMNetInfo* info) {
    // The base goes first, and info is written to only once it has accepted it.
    if (LMConnBase::netInfo(info) != 0)
        return -1;
    info->state = connectState();
    // Empty until a dial has succeeded. As in the cases below where no counters are found, the
    // call still returns 0 and the base's figures stay.
    const QString name = dialledInterface();
    if (name.isEmpty())
        return 0;
    const auto list = netconfig::interfaces();
    if (!list)
        return 0;
    for (const netconfig::InterfaceInfo& i : *list) {
        // Either flag is enough. The figures are those of the whole interface and not of the PPPoE
        // line alone.
        if (i.name != name || !(i.flags & (netconfig::kInterfaceUp | netconfig::kInterfaceRunning)))
            continue;
        info->bytesIn = i.bytesIn;
        info->bytesOut = i.bytesOut;
        info->packetsIn = i.packetsIn;
        info->packetsOut = i.packetsOut;
        info->errorsIn = i.errorsIn;
        info->errorsOut = i.errorsOut;
        break;
    }
    return 0;
}

// ---- Service lookup ---------------------------------------------------------------------------

QString LMSecurityPPPoEConn::checkPPPoEService() {
    // Finds the device name of the first Ethernet service in the network preferences. An empty
    // result means that the preferences could not be opened or no service fits.
    writeLog(QStringLiteral("checkPPPoEService"));
    const auto auth =
        netconfig::createAuthorization(netconfig::kAuthInteractionAllowed |
                                       netconfig::kAuthExtendRights | netconfig::kAuthPreAuthorize);
    const auto prefs = netconfig::Preferences::open(QStringLiteral("com.Qorvid.Corvinet"), auth);
    QString device;
    if (prefs) {
        QString wireless;
        for (const netconfig::Service& s : prefs->services()) {
            const QVariantMap entity =
                prefs->value(QStringLiteral("/NetworkServices/%1/Interface").arg(s.id)).toMap();
            const QString type = entity.value(netconfig::kKeyType).toString();
            const QString hardware = entity.value(netconfig::kKeyHardware).toString();
            // The service's interface and both stored entries must say Ethernet, so an entry with
            // Type PPP over Hardware Ethernet does not count.
            if (s.interface.type == netconfig::kTypeEthernet && type == netconfig::kTypeEthernet &&
                hardware == netconfig::kTypeEthernet) {
                device = entity.value(netconfig::kKeyDeviceName).toString();
                break;
            }
            // Later matches overwrite earlier ones, so the last wireless service counts, whereas
            // the first Ethernet one ends the search.
            if (s.interface.type == netconfig::kTypeIEEE80211 && type == netconfig::kTypeIEEE80211)
                wireless = entity.value(netconfig::kKeyDeviceName).toString();
        }
        // The wireless device is used only for the wireless net type, and only when no Ethernet
        // device was found.
        if (device.isEmpty() && networkType() == lmnet::kNetTypeWireless)
            device = wireless;
    }
    writeLog(QStringLiteral("checkPPPoEService deviceName:%1").arg(device));
    return device;
}
