#include "LMNetMgr/LMCdma1XConn.h"

#include <QByteArray>
#include <QVariantList>
#include <algorithm>
#include <cstring>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMServiceOrder.h"
#include "LMNetMgr/LMVpdnLoginUI.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/ui/Prompter.h"
#include "uim/LMUimMgr.h"

namespace nc = lumora::netconfig;
using namespace std::chrono_literals;

namespace {

constexpr int kModeAutomatic = 8;
constexpr auto kModeWait = 16s;
constexpr auto kModePoll = 1s;
constexpr auto kScheduleDelay = 1s;

// Outcomes of a started link, by the last PPP status seen.
constexpr int kOutcomeLineDown = 89;  // the line went down during the dial
constexpr int kOutcomeNotUp = 22;

// Connect procedure results.
constexpr int kNoModemPort = -1;
constexpr int kNoService = -2;
constexpr int kDialFailed = -3;
constexpr int kCancelled = -10;
constexpr int kVpdnCancelled = -20;

const QString kVpdnPath = QStringLiteral("NetworkProfile.VPDN");

QString statusName(nc::ConnectionStatus s) {
    switch (s) {
        case nc::ConnectionStatus::Invalid:
            return QStringLiteral("invalid");
        case nc::ConnectionStatus::Disconnected:
            return QStringLiteral("disconnected");
        case nc::ConnectionStatus::Connecting:
            return QStringLiteral("connecting");
        case nc::ConnectionStatus::Connected:
            return QStringLiteral("connected");
        case nc::ConnectionStatus::Disconnecting:
            return QStringLiteral("disconnecting");
    }
    return QStringLiteral("unknown");
}

// The first text of a list value, or a null text.
QString firstText(const QVariant& list) {
    const QVariantList l = list.toList();
    return l.isEmpty() ? QString() : l.first().toString();
}

}  // namespace

// One per connection object (both dial-ups may each have an attempt on record), filled by the
// worker before it makes the connection and read by the connection's callbacks on its loop.
struct LMCdma1XConn::StatusContext {
    bool firstEvent = true;
    int lastStatus = 0;
    int lastPppStatus = 0;
    LMCdma1XConn* owner = nullptr;
};

LMCdma1XConn::LMCdma1XConn() : LMCdma1XConn(Options{}) {}

LMCdma1XConn::LMCdma1XConn(Options options)
    : LMCdma1XConn(std::move(options), 2, lmnet::kNetTypeCdma1X) {}

LMCdma1XConn::LMCdma1XConn(Options options, int preMode, std::int32_t netType)
    : LMConnBase(options.dataCenter), options_(std::move(options)), preMode_(preMode) {
    setNetworkType(netType);
    context_ = std::make_shared<StatusContext>();
    context_->owner = this;
}

LMCdma1XConn::~LMCdma1XConn() {
    shutdown();
}

void LMCdma1XConn::shutdown() {
    closeAttempts();
    {
        std::lock_guard g(connLock());
        if (connection_ && connectState() == lmnet::kStateConnecting)
            connection_->stop(true);
    }
    if (const auto loop = runLoop()) {
        // A parked worker (or one about to park) ends its run and lets go of the connection.
        loop->stop();
        loop->end();
    }
    dialThread_.join();
}

// ---- Texts -----------------------------------------------------------------------------------

QString LMCdma1XConn::getDescriptionByCode(std::int32_t code) const {
    const QString m = modeName();
    QString text;
    switch (code) {
        case 0:
            text = QStringLiteral("准备连接Lumora宽带（%1）网络...").arg(m);
            break;
        case 1:
            text = QStringLiteral("正在为当前上网卡设置%1模式，请稍候...").arg(m);
            break;
        case 2:
            text = QStringLiteral("您的上网卡硬件没插好或UIM卡无效。");
            break;
        case 3:
            text = QStringLiteral("PIN码验证失败。");
            break;
        case 4:
            text = QStringLiteral("为当前上网卡设置%1模式失败，请稍候重试。").arg(m);
            break;
        case 5:
            text = QStringLiteral("未检测到Lumora宽带（%1）网络。").arg(m);
            break;
        case 6:
            text = QStringLiteral("创建网络连接失败。");
            break;
        case 7:
            text = QStringLiteral("创建连接对象失败。");
            break;
        case 9:
            text = QStringLiteral("正在取消...");
            break;
        case 10:
            text = QStringLiteral("已取消。");
            break;
        case 15:
            text = QStringLiteral("Lumora宽带(%1)已连接。").arg(m);
            break;
        case 16:
            text = QStringLiteral("正在断开连接...");
            break;
        case 17:
            text = QStringLiteral("已断开。");
            break;
        case 18:
            text = QStringLiteral("Lumora宽带(%1)连接失败。").arg(m);
            break;
        default:
            text = dialFaultText(code);
            if (text.isEmpty())
                return QStringLiteral("");
    }
    return lumora::localized(text);
}

// Why the system could not dial, with what the user can do about it: posted as progress just
// before the attempt's failure (codes 30 to 36, after the dial-up's own table).
namespace {
constexpr std::pair<nc::DialFault, const char*> kDialFaults[] = {
    {nc::DialFault::NoProgram,
     "未安装拨号程序pppd。请安装ppp软件包（sudo apt install ppp）后重试。"},
    {nc::DialFault::NotPermitted,
     "当前用户无权运行拨号程序pppd（不在dip组中）。请重新运行安装程序把您加入dip组，"
     "然后注销并重新登录。"},
    {nc::DialFault::NotInstalled, "数据卡的拨号配置没有安装。请重新运行安装程序。"},
    {nc::DialFault::PortForbidden,
     "没有使用数据卡拨号端口的权限。请重新运行安装程序（它为数据卡安装设备规则），"
     "在本机桌面登录后重新插入数据卡。"},
    {nc::DialFault::PortUnavailable,
     "拨号程序无法打开数据卡的拨号端口，它可能被其他程序占用。请关闭占用它的程序后重试。"},
    {nc::DialFault::OptionRefused,
     "拨号程序pppd拒绝了拨号选项（详见客户端日志）。请重新运行安装程序更新拨号配置。"},
    {nc::DialFault::NoKernelSupport,
     "系统内核不支持PPP拨号（没有/dev/ppp）。请加载ppp_generic内核模块后重试。"},
};
constexpr int kFirstDialFaultCode = 30;
}  // namespace

int LMCdma1XConn::dialFaultCode(lumora::netconfig::DialFault fault) {
    for (std::size_t i = 0; i < std::size(kDialFaults); ++i) {
        if (kDialFaults[i].first == fault)
            return kFirstDialFaultCode + static_cast<int>(i);
    }
    return 0;
}

QString LMCdma1XConn::dialFaultText(std::int32_t code) {
    const std::int32_t i = code - kFirstDialFaultCode;
    if (i < 0 || i >= static_cast<std::int32_t>(std::size(kDialFaults)))
        return {};
    return QString::fromUtf8(kDialFaults[i].second);
}

QString LMCdma1XConn::pppStatusText(int pppStatus) {
    static const char* const kTexts[] = {
        "连接已断开.",     "正在初始化拨号模块...",   "正在连接设备...",   "正在拨号...",
        "正在检测链路...", "正在验证用户名和密码...", "等待服务器回应...", "正在检测网络...",
        "连接已建立.",     "正在断开链路...",         "正在断开连接...",   "链路已断开.",
        "连接已挂起.",     "服务器忙，等待重试."};
    if (pppStatus < 0 || pppStatus >= static_cast<int>(std::size(kTexts)))
        return QStringLiteral("unknown");
    return QString::fromUtf8(kTexts[pppStatus]);
}

// ---- Collaborators ---------------------------------------------------------------------------

LMStandardAT* LMCdma1XConn::card() const {
    return options_.card ? options_.card() : LMDeviceMgr::defaultDeviceMgr().cdmaObj();
}

QString LMCdma1XConn::modemPath(const QString& modemName) const {
    if (options_.modemPath)
        return options_.modemPath(modemName);
    const auto record = LMDeviceMgr::defaultDeviceMgr().currentDevice();
    return record && QString::fromStdString(record->Modem) == modemName
               ? QString::fromStdString(record->modemPath())
               : QString();
}

int LMCdma1XConn::pinCheck() const {
    return options_.pinCheck ? options_.pinCheck()
                             : LMUimMgr::defaultUimMgr().autoDetectVerifyState();
}

// ---- LMNetConn ------------------------------------------------------------------------------

std::int32_t LMCdma1XConn::doConnect(const std::optional<QVariantMap>&) {
    const std::int32_t state = connectState();
    // The attempt under way answers for this request too. A second attempt would wait behind
    // it on the one card, and the first would come up and park with a link nobody follows.
    if (state == lmnet::kStateConnecting || state == lmnet::kStateCancelling) {
        log(QStringLiteral("connect refused: an attempt is under way"));
        return -1;
    }
    // A worker parks only while connected or hanging up; its run ends and it hangs up the
    // link it brought up (releaseWorkerConnection) before the new attempt begins.
    if (state == lmnet::kStateConnected || state == lmnet::kStateDisconnecting) {
        if (const auto loop = runLoop())
            loop->stop();
    }
    const std::uint64_t attempt = newAttempt();
    dialThread_.start(std::string(), [this, attempt] {
        if (beginAttempt(attempt))
            dialProc();
    });
    return 0;
}

void LMCdma1XConn::doCancel() {
    {
        std::lock_guard outcome(outcomeLock());
        if (connectState() != lmnet::kStateConnecting)
            return;
        setCancel(true);
        postState(lmnet::kStateCancelling, 9);
    }
    // Under the lock, so a link is either stopped here or never started by the worker.
    std::lock_guard g(connLock());
    if (connection_)
        connection_->stop(true);
}

void LMCdma1XConn::doDisconnect() {
    if (connectState() != lmnet::kStateConnected)
        return;
    if (const auto loop = runLoop()) {
        if (!exchangeConnectState(lmnet::kStateConnected, lmnet::kStateDisconnecting))
            return;
        if (!loop->addTimer(0ns, [this] { hangupStep(); }))
            exchangeConnectState(lmnet::kStateDisconnecting, lmnet::kStateConnected);
        return;
    }
    // A connection adopted from the system: hung up here, without a worker.
    postState(lmnet::kStateDisconnecting, 0, 16);
    {
        std::lock_guard g(connLock());
        if (connection_) {
            connection_->stop(true);
            connection_.reset();
        }
    }
    postState(lmnet::kStateDisconnected, 0, 17);
}

std::int32_t LMCdma1XConn::getSignal() {
    LMStandardAT* c = card();
    return c ? c->get1XSignal() : 0;
}

std::int32_t LMCdma1XConn::netInfo(LMNetInfo* info) {
    if (LMConnBase::netInfo(info) != 0)
        return -1;
    info->netType = networkType();
    info->state = 0;
    std::lock_guard g(connLock());
    if (!connection_ || connectState() != lmnet::kStateConnected)
        return 0;
    fillNetInfo(*connection_, info);
    return 0;
}

void LMCdma1XConn::fillNetInfo(nc::PppConnection& connection, LMNetInfo* info) {
    const nc::ConnectionStatus status = connection.status();
    switch (status) {
        case nc::ConnectionStatus::Disconnected:
            info->state = lmnet::kStateDisconnected;
            break;
        case nc::ConnectionStatus::Connecting:
            info->state = lmnet::kStateConnecting;
            break;
        case nc::ConnectionStatus::Connected:
            info->state = lmnet::kStateConnected;
            break;
        case nc::ConnectionStatus::Disconnecting:
            info->state = lmnet::kStateDisconnecting;
            break;
        case nc::ConnectionStatus::Invalid:
            info->state = 0;
            break;
    }
    if (status == nc::ConnectionStatus::Connected) {
        const QVariantMap ext = connection.extendedStatus();
        const QVariantMap ppp = ext.value(nc::kEntityPPP).toMap();
        if (ppp.contains(nc::kPPPConnectTime)) {
            info->connectedSeconds =
                nc::secondsSinceBoot() - ppp.value(nc::kPPPConnectTime).toLongLong();
        }
        const QByteArray address = ext.value(nc::kEntityIPv4)
                                       .toMap()
                                       .value(nc::kIPv4Addresses)
                                       .toList()
                                       .value(0)
                                       .toString()
                                       .toUtf8();
        const auto n = std::min<std::size_t>(address.size(), kLMNetInfoAddressSize - 1);
        std::memcpy(info->address, address.constData(), n);
        info->address[n] = '\0';
    }
    const QVariantMap stats = connection.statistics().value(nc::kEntityPPP).toMap();
    info->bytesIn = stats.value(nc::kBytesIn).toULongLong();
    info->bytesOut = stats.value(nc::kBytesOut).toULongLong();
    info->packetsIn = stats.value(nc::kPacketsIn).toULongLong();
    info->packetsOut = stats.value(nc::kPacketsOut).toULongLong();
    info->errorsIn = stats.value(nc::kErrorsIn).toULongLong();
    info->errorsOut = stats.value(nc::kErrorsOut).toULongLong();
}

// ---- Adoption ------------------------------------------------------------------------------

void LMCdma1XConn::setConnection(std::shared_ptr<nc::PppConnection> connection) {
    std::lock_guard g(connLock());
    const bool any = connection != nullptr;
    connection_ = std::move(connection);
    setConnectState(any ? lmnet::kStateConnected : lmnet::kStateIdle);
}

std::shared_ptr<nc::PppConnection> LMCdma1XConn::connection() const {
    std::lock_guard g(connLock());
    return connection_;
}

// ---- The dial ------------------------------------------------------------------------------

void LMCdma1XConn::dialProc() {
    const auto loop = lumora::RunLoop::create("dial");
    setRunLoop(loop);
    cancelPosted_ = false;
    vpdnMode_ = false;
    userInfo_.clear();
    const QString mode = QString::number(preMode_);

    log(QStringLiteral("begin dial process signal:%1").arg(getSignal()));
    postState(lmnet::kStateConnecting, 0);
    log(QStringLiteral("begin check pin"));

    const auto endOfAttempt = [&] {
        bool save = false;
        {
            std::lock_guard outcome(outcomeLock());
            // A hang-up asked for meanwhile has set 7 without a post: still a success.
            const std::int32_t state = connectState();
            if (isCancel())
                postCancelled();
            else if (state != lmnet::kStateConnected && state != lmnet::kStateDisconnecting)
                postState(lmnet::kStateFailed, 0, 18);
            else
                save = vpdnMode_;
        }
        if (save)
            saveVpdnAccount();
        log(QStringLiteral("end dial process"));
    };

    std::optional<int> connectResult;
    if (isCancel()) {
        // Cancelled before the PIN check (also the object's end): the main thread is asked for
        // no PIN, and the attempt ends below with its one 6.
    } else if (const int pin = pinCheck(); pin != 2) {
        postState(lmnet::kStateConnecting, 0, pin == 0 ? 2 : 3);
    } else {
        log(QStringLiteral("begin setmode :%1").arg(mode));
        LMStandardAT* c = card();
        if (!c || !c->IsLoaded()) {
            postState(lmnet::kStateConnecting, 2, 2);
            log(QStringLiteral("end setmode :%1 failed 1").arg(mode));
        } else {
            postState(lmnet::kStateConnecting, 1, 1);
            log(QStringLiteral("getpremode "));
            log(QStringLiteral("setmode :%1").arg(mode));
            lumora::Clock& clock = lumora::Clock::current();
            const auto deadline = clock.now() + kModeWait;
            if (c->setPreMode(preMode_) != 0) {
                postState(lmnet::kStateConnecting, 4, 4);
                log(QStringLiteral("end setmode :%1 failed 2").arg(mode));
            } else {
                // A card that never reports the mode only delays the dial: it goes on in
                // whatever mode the card is in.
                while (!isCancel() && c->getPreMode() != preMode_) {
                    const auto now = clock.now();
                    if (now >= deadline || sleepUnlessCancelled(std::min<lumora::Clock::Duration>(
                                               kModePoll, deadline - now)))
                        break;
                }
                log(QStringLiteral("end setmode :%1 successed").arg(mode));
                if (!isCancel()) {
                    log(QStringLiteral("begin setCmdDelayTime"));
                    c->setCmdDelayTime(-1);
                    log(QStringLiteral("begin connect process"));
                    connectResult = connectProc();
                    log(QStringLiteral("end connect, return code:%1").arg(*connectResult));
                    c->setCmdDelayTime(0);
                    if (*connectResult != 0)
                        c->setPreMode(kModeAutomatic);
                }
            }
        }
    }
    endOfAttempt();

    const std::int32_t state = connectState();
    if (state == lmnet::kStateConnected || state == lmnet::kStateDisconnecting)
        loop->run();  // parked: status changes, a line drop and the hang-up run here
    releaseWorkerConnection();
    loop->end();
    setRunLoop(nullptr);
}

int LMCdma1XConn::connectProc() {
    if (connectState() == lmnet::kStateConnected)
        return 0;
    LMStandardAT* c = card();
    const QString port = c ? c->getModemName() : QString();
    if (port.isEmpty()) {
        postState(lmnet::kStateConnecting, 2, 2);
        return kNoModemPort;
    }

    // The dial account.
    QString user, password;
    if (!isCancel()) {
        vpdnMode_ = false;
        const QVariantMap vpdn =
            dataCenter().configTable().configDictionary().value(kVpdnPath).toMap();
        QString vpdnUser;
        if (vpdn.value(QStringLiteral("Active")).toInt() != 0) {
            const QString account = firstText(vpdn.value(QStringLiteral("Account")));
            const QString saved = firstText(vpdn.value(QStringLiteral("Password")));
            if (vpdn.value(QStringLiteral("KeepPassword")).toInt() == 0 || account.isEmpty() ||
                saved.isEmpty()) {
                if (!askVpdnAccount()) {
                    setCancel(true);
                    postCancelled();
                    return kVpdnCancelled;
                }
                vpdnUser = userInfo_.value(QStringLiteral("UserName")).toString();
                password = userInfo_.value(QStringLiteral("Password")).toString();
                vpdnMode_ = true;
            } else {
                vpdnUser = account;
                password = saved;
            }
        }
        if (!vpdnUser.isEmpty()) {
            user = vpdnUser;
        } else {
            user = lumora::clientSettingText(QStringLiteral("DefaultDialUserName"));
            password = lumora::clientSettingText(QStringLiteral("DefaultDialPassword"));
        }
        // The card keeps the account for its own authentication; its answer is not needed.
        c->setDialAccount(user, password);
    }

    // The modem "DeviceName" of the service resolves to the card's port for the dial.
    const QString path = modemPath(port);
    nc::setModemResolver(
        [port, path](const QString& name) { return name == port ? path : QString(); });
    // pppd's own lines on the dial go to the client's log.
    nc::setPppLogSink([dc = &dataCenter()](const QString& line) {
        dc->LogFile().WriteLog(QStringLiteral("[LMNetMgr] pppd: ") + line);
    });

    const std::optional<QString> service = CreateService(port);
    if (!service) {
        if (isCancel()) {
            postCancelled();
            return kCancelled;
        }
        postState(lmnet::kStateConnecting, 6, 6);
        return kNoService;
    }
    setModemNameWithServiceID(*service, c->getDeviceModel(), port);
    if (!isCancel())
        LMServiceOrder::resort();

    // The status context is this object's; the callback runs on this worker's loop only
    // while the connection is scheduled there.
    *context_ = StatusContext{};
    context_->owner = this;
    const std::weak_ptr<StatusContext> weak = context_;
    auto connection = nc::PppConnection::create(*service, [weak](const nc::StatusEvent& e) {
        const auto ctx = weak.lock();
        if (!ctx)
            return;
        const int status = static_cast<int>(e.status);
        if (ctx->firstEvent || status != ctx->lastStatus || e.pppStatus != ctx->lastPppStatus) {
            ctx->firstEvent = false;
            ctx->lastStatus = status;
            ctx->lastPppStatus = e.pppStatus;
            ctx->owner->statusWithCode(status, pppStatusText(e.pppStatus));
        }
    });
    if (!connection) {
        const int e = nc::lastError();
        postState(lmnet::kStateConnecting, e, 7);
        return e;
    }
    {
        std::lock_guard g(connLock());
        connection_ = connection;
    }

    // A cancel during this second ends the attempt here: the link is never started, so no
    // dial runs on without a watch.
    if (sleepUnlessCancelled(kScheduleDelay)) {
        postCancelled();
        return kCancelled;
    }
    const auto loop = runLoop();
    if (!connection->schedule(loop)) {
        const int e = nc::lastError();
        postState(lmnet::kStateConnecting, e, 7);
        return e;
    }
    scheduled_ = connection;

    const nc::ConnectionStatus status = connection->status();
    log(QStringLiteral("connect status:%1").arg(static_cast<int>(status)));
    int outcome = -1;
    bool started = false;
    if (status != nc::ConnectionStatus::Disconnected) {
        lumora::consoleLine(QStringLiteral("[LMNetMgr] the dial-up service is %1, not dialling")
                                .arg(statusName(status)));
    } else {
        const QVariantMap options{
            {nc::kEntityPPP, QVariantMap{{nc::kPPPAuthName, user},
                                         {nc::kPPPAuthPassword, password},
                                         {nc::kPPPCommRemoteAddress,
                                          QString::fromLatin1(lmnet::kDialRemoteAddress)}}},
            {nc::kEntityModem, QVariantMap{{nc::kModemDeviceVendor, QStringLiteral("Other")},
                                           {nc::kModemDeviceModel,
                                            QStringLiteral("Generic Mobile Connect - 3G Modem")}}}};
        // Under the lock, with doCancel()'s stop: a cancel either sees the link to stop or
        // keeps it from starting.
        std::lock_guard g(connLock());
        if (!isCancel()) {
            started = connection->start(options, false);
            outcome = started ? 0 : nc::lastError();
        }
    }
    if (started || status == nc::ConnectionStatus::Disconnected)
        log(QStringLiteral("connect error:%1").arg(outcome));
    if (started) {
        waiting_ = true;
        loop->run();
        waiting_ = false;
        const int last = context_->lastPppStatus;
        outcome = last == 8 ? 0 : last == 0 ? kOutcomeLineDown : kOutcomeNotUp;
    }
    if (isCancel()) {
        postCancelled();
        return kCancelled;
    }
    if (outcome == 0)
        return 0;
    const int lastCause = started ? connection->extendedStatus()
                                        .value(nc::kEntityPPP)
                                        .toMap()
                                        .value(nc::kPPPLastCause)
                                        .toInt()
                                  : 0;
    if (const int code = dialFaultCode(nc::dialFault(started ? 0 : outcome, lastCause)))
        postState(lmnet::kStateConnecting, code);
    log(QStringLiteral("connect error2:%1").arg(outcome));
    if (outcome != kOutcomeLineDown)
        lumora::consoleLine(QStringLiteral("Failed with error %1").arg(outcome));
    return kDialFailed;
}

void LMCdma1XConn::statusWithCode(int status, const QString& statusString) {
    lumora::consoleLine(
        QStringLiteral("connect code:%1, description:%2").arg(status).arg(statusString));
    const auto s = static_cast<nc::ConnectionStatus>(status);
    const std::int32_t state = connectState();
    if (state == lmnet::kStateConnecting)
        PostNotificationState(lmnet::kStateConnecting, status, statusString);
    if (s == nc::ConnectionStatus::Connected) {
        std::lock_guard outcome(outcomeLock());
        if (connectState() == lmnet::kStateConnecting && !isCancel())
            postState(lmnet::kStateConnected, 0, 15);
    }
    const auto loop = runLoop();
    if (s == nc::ConnectionStatus::Disconnected) {
        if (state == lmnet::kStateDisconnecting) {
            completeHangup();
            // The line went before the hang-up step ran: nothing is left to wait for.
            if (loop && !waiting_)
                loop->stop();
        } else if (!isCancel() && state == lmnet::kStateConnected) {
            PostNotificationState(lmnet::kStateDisconnected, 0, QString());
            if (options_.stopNetCheck)
                options_.stopNetCheck();
            else
                LMNetChecker::Instance().stopCheck();
            if (options_.startNetCheck)
                options_.startNetCheck();
            else
                LMNetChecker::Instance().startCheck();
            // The line is gone: the parked worker lets go of the connection and ends.
            if (loop && !waiting_)
                loop->stop();
        }
    }
    if ((s == nc::ConnectionStatus::Connected || s == nc::ConnectionStatus::Disconnected) &&
        waiting_ && loop) {
        waiting_ = false;
        loop->stop();
    }
}

void LMCdma1XConn::postCancelled() {
    std::lock_guard outcome(outcomeLock());
    if (!cancelPosted_)
        postState(lmnet::kStateCancelled, 10);
    cancelPosted_ = true;
}

void LMCdma1XConn::hangupStep() {
    if (connectState() != lmnet::kStateDisconnecting)
        return;
    postState(lmnet::kStateDisconnecting, 0, 16);
    const auto loop = runLoop();
    std::shared_ptr<nc::PppConnection> c;
    {
        std::lock_guard g(connLock());
        c = connection_;
    }
    if (!c) {
        completeHangup();
    } else if (c->status() == nc::ConnectionStatus::Disconnected || c->stop(true)) {
        // A line that is down already is not stopped again (a stop would send the modem's
        // escape into a port the next dial may own); its change is still queued on this loop,
        // since in state 7 the handler has not seen it.
        waiting_ = true;
        loop->run();
        waiting_ = false;
    } else {
        // The system keeps the link up (it is not ours to stop): still connected.
        log(QStringLiteral("hangup refused, error:%1").arg(nc::lastError()));
        postState(lmnet::kStateConnected, 0, 15);
        return;
    }
    // The parked run ends too: the worker lets go of the connection and ends.
    loop->stop();
}

void LMCdma1XConn::completeHangup() {
    if (LMStandardAT* c = card())
        c->setPreMode(kModeAutomatic);
    postState(lmnet::kStateDisconnected, 0, 17);
}

void LMCdma1XConn::releaseWorkerConnection() {
    std::shared_ptr<nc::PppConnection> stillUp;
    {
        std::lock_guard g(connLock());
        if (scheduled_) {
            scheduled_->unschedule();
            // Let go with its link up or coming up (a new dial, the object's end at quit):
            // nobody would follow that link from now on, so it is hung up here. A link that
            // is down or going down is left alone (a stop would send the modem's escape into
            // a port the next dial may own).
            const nc::ConnectionStatus status = scheduled_->status();
            if (status == nc::ConnectionStatus::Connected ||
                status == nc::ConnectionStatus::Connecting)
                stillUp = scheduled_;
            if (connection_ == scheduled_)
                connection_.reset();
            scheduled_.reset();
        } else if (connection_ && connectState() != lmnet::kStateConnected) {
            // Made by this attempt but never scheduled (a cancel or a failure before).
            connection_.reset();
        }
    }
    if (stillUp) {
        log(QStringLiteral("hang up the link of a worker let go"));
        if (!stillUp->stop(true))
            log(QStringLiteral("hangup refused, error:%1").arg(nc::lastError()));
    }
}

// ---- The dial-up service -------------------------------------------------------------------

std::optional<QString> LMCdma1XConn::CreateService(const QString& modemPort) {
    return lmnet::createDialService(modemPort);
}

bool LMCdma1XConn::setModemNameWithServiceID(const QString& serviceId, const QString& deviceModel,
                                             const QString& /*modemName*/) {
    return lmnet::setDialServiceModem(serviceId, deviceModel);
}

// ---- VPDN ----------------------------------------------------------------------------------

bool LMCdma1XConn::askVpdnAccount() {
    int code = 0;
    QVariantMap info;
    LMDataCenter& dc = dataCenter();
    lumora::runOnMainBlocking([&] {
        LMVpdnLoginUI dialog(&dc);
        code = lumora::ui::Prompter::current().runModal(&dialog);
        info = dialog.userInfo();
        dialog.close();
    });
    if (code != 1)
        return false;
    userInfo_ = info;
    return true;
}

void LMCdma1XConn::saveVpdnAccount() {
    const QString user = userInfo_.value(QStringLiteral("UserName")).toString();
    const QString password = userInfo_.value(QStringLiteral("Password")).toString();
    const bool hasKeep = userInfo_.contains(QStringLiteral("KeepPassword"));
    const bool keep = userInfo_.value(QStringLiteral("KeepPassword")).toInt() != 0;
    LMConfigTable& table = dataCenter().configTable();
    {
        auto config = table.configDictionary().lock();
        if (!config.map(kVpdnPath))
            config.setValue(kVpdnPath, QVariantMap());
        QVariantMap* vpdn = config.map(kVpdnPath);
        if (!vpdn)
            return;
        QVariantList accounts = vpdn->value(QStringLiteral("Account")).toList();
        QVariantList passwords = vpdn->value(QStringLiteral("Password")).toList();
        const QString kept = keep ? password : QString(QStringLiteral(""));
        if (!user.isEmpty() && !accounts.contains(user)) {
            accounts.insert(0, user);
            passwords.insert(0, kept);
        } else if (const auto i = accounts.indexOf(user); i >= 0 && i < passwords.size()) {
            passwords[i] = kept;
        }
        if (hasKeep)
            vpdn->insert(QStringLiteral("KeepPassword"), keep ? 1 : 0);
        vpdn->insert(QStringLiteral("Account"), accounts);
        vpdn->insert(QStringLiteral("Password"), passwords);
    }
    table.save();
}

// ---- LMCdma3GConn ---------------------------------------------------------------------------

LMCdma3GConn::LMCdma3GConn() : LMCdma3GConn(Options{}) {}

LMCdma3GConn::LMCdma3GConn(Options options)
    : LMCdma1XConn(std::move(options), 4, lmnet::kNetTypeCdma3G) {}

LMCdma3GConn::~LMCdma3GConn() {
    shutdown();
}

std::int32_t LMCdma3GConn::getSignal() {
    LMStandardAT* c = card();
    return c ? c->getHdrSignal() : 0;
}
