#include "LMCdmaMgr/LMDeviceMgr.h"

#include <QFile>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMDataMgr/log/LMLog.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"

namespace {

using namespace std::chrono_literals;

// The card's other ports appear within moments of the first; the engine needs its AT port.
constexpr auto kSettleDelay = 1s;
constexpr auto kRetryDelay = 3s;
constexpr int kOpenAttempts = 3;
// A modem manager's probe of a new modem takes a few seconds; an ACL comes within moments.
constexpr std::chrono::milliseconds kFirstPortRetry{500};
constexpr std::chrono::milliseconds kLastPortRetry{5000};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

bool sameEntry(const CLMDeviceInfo& a, const CLMDeviceInfo& b) {
    return a.id == b.id && a.DeviceModel == b.DeviceModel && a.PCUI == b.PCUI && a.Diag == b.Diag &&
           a.Modem == b.Modem && a.DllName == b.DllName && a.XmlFile == b.XmlFile;
}

// The final shutdown waits for the device manager's threads, and they may be waiting for the
// main thread (a removal's observers, the PIN check's dialogs): there the wait runs the main
// thread's posted calls meanwhile; elsewhere it is a plain call.
void waitAtShutdown(std::function<void()> work) {
    if (!lumora::isMainThread()) {
        work();
        return;
    }
    lumora::runAsync(std::move(work));
    lumora::finishAsyncWork();
}

}  // namespace

LMDeviceMgr& LMDeviceMgr::defaultDeviceMgr() {
    static LMDeviceMgr* mgr = new LMDeviceMgr([] {
        lumora::LinuxSerialPortOptions o;
        if (const char* dir = std::getenv("LUMORA_SERIAL_PORT_DIR"); dir && *dir)
            o.folder = dir;
        o.threadName = "device monitor";
        return std::make_unique<lumora::LinuxSerialPortWatcher>(o);
    });
    return *mgr;
}

LMDeviceMgr::LMDeviceMgr(WatcherFactory factory)
    : factory_(std::move(factory)),
      logFile_(std::make_unique<LMLog>()),
      probe_(&lumora::serialports::probePort) {}

void LMDeviceMgr::setPortProbe(PortProbe probe) {
    std::lock_guard g(openLock_);
    probe_ = probe ? std::move(probe) : PortProbe(&lumora::serialports::probePort);
}

void LMDeviceMgr::shutdown() {
    // Card events are refused from here on and open threads stop waiting; the watchers, the
    // only source of events, end next; only then is the open thread's last run known.
    {
        std::lock_guard g(openLock_);
        stopping_ = true;
    }
    openCv_.notify_all();
    stopMonitor();
    opener_.stop();
    std::vector<std::shared_ptr<Monitor>> monitors;
    {
        std::lock_guard g(monitorLock_);
        monitors.swap(stoppedMonitors_);
    }
    // The monitors first: their threads are the only ones that start open threads.
    waitAtShutdown([this, monitors] {
        for (const auto& m : monitors)
            m->watcher->stop();
        opener_.join();
        if (auto* cdma = cdma_.load())
            cdma->tryUnloadDevice();
    });
}

LMDeviceMgr::~LMDeviceMgr() {
    shutdown();
    if (auto* cdma = cdma_.load())
        waitAtShutdown([cdma] { cdma->unloadDevice(); });
    cdma_.store(nullptr);
    cdmaOwner_.reset();
}

void LMDeviceMgr::setPluginFilePath(const QString& pluginPath, const QString& configFilePath) {
    std::lock_guard g(m_);
    pluginFilePath_ = pluginPath;
    configFilePath_ = configFilePath;
}

void LMDeviceMgr::setDataPath(const QString& dataPath) {
    if (dataPath.isNull())
        return;
    std::lock_guard g(m_);
    logDataPath_ = QStringLiteral("%1/Log").arg(dataPath);
    if (logOpened_)
        return;
    logOpened_ = true;
    logFile_->openFile(
        QFile::encodeName(QStringLiteral("%1/Device.log").arg(logDataPath_)).toStdString());
}

QString LMDeviceMgr::logDataPath() const {
    std::lock_guard g(m_);
    return logDataPath_;
}

void LMDeviceMgr::log(const std::string& text) {
    logFile_->WriteLog(text);
}

int LMDeviceMgr::LoadSupportList() {
    QString config;
    {
        std::lock_guard g(m_);
        config = configFilePath_;
    }
    if (config.isEmpty())
        return -1;
    std::printf("devicereg:%s/%s\n", QFile::encodeName(config).constData(), kDeviceListFile);
    std::fflush(stdout);
    DeviceList list = loadDeviceList(QFile::encodeName(config).toStdString());
    if (list.code != 0)
        return list.code;
    std::lock_guard g(m_);
    for (auto& record : list.records) {
        // The open card keeps its record across a restart of the monitor.
        if (current_ && sameEntry(*current_, *record))
            record = current_;
        devices_.push_back(record);
    }
    return 0;
}

bool LMDeviceMgr::startMonitor() {
    stopMonitor();
    const int ret = LoadSupportList();
    std::size_t count = 0;
    {
        std::lock_guard g(m_);
        count = devices_.size();
    }
    log(format("[LMCdmaMgr] LoadSupportList return:%d, count:%d", ret, static_cast<int>(count)));

    auto monitor = std::make_shared<Monitor>();
    monitor->watcher = factory_();
    Monitor* const m = monitor.get();  // the monitor outlives its watcher's thread
    lumora::SerialPortEvents events;
    events.started = [this] { log("[LMCdmaMgr] begin device monitor"); };
    events.arrived = [this, m, first = std::make_shared<bool>(true)](
                         const std::vector<lumora::SerialPort>& ports) {
        const bool isFirst = std::exchange(*first, false);
        if (!m->stopped.load())
            onArrived(ports, isFirst);
    };
    events.removed = [this, m](const lumora::SerialPort& port) {
        if (!m->stopped.load())
            onRemoved(port);
    };
    events.failed = [this](const std::string& reason) {
        log("[LMCdmaMgr] cannot watch serial ports: " + reason);
    };
    events.finished = [this] { log("[LMCdmaMgr] end device monitor"); };

    std::lock_guard g(monitorLock_);
    monitor_ = monitor;
    monitor_->watcher->start(std::move(events));
    return true;
}

void LMDeviceMgr::stopMonitor() {
    log("[LMCdmaMgr] stop device monitor");
    {
        std::lock_guard g(monitorLock_);
        std::erase_if(stoppedMonitors_,
                      [](const std::shared_ptr<Monitor>& m) { return m->ended.load(); });
        if (auto monitor = std::move(monitor_)) {
            monitor->stopped.store(true);
            monitor->watcher->requestStop();
            stoppedMonitors_.push_back(monitor);
            // Its thread may be in a removal whose observers wait for the main thread: joined
            // on a pool thread, never by the caller.
            lumora::runAsync([monitor] {
                monitor->watcher->stop();
                monitor->ended.store(true);
            });
        }
    }
    std::lock_guard g(m_);
    for (const auto& record : devices_)
        record->forgetRegistrations();
    if (current_)
        current_->forgetRegistrations();
    devices_.clear();
}

std::vector<std::shared_ptr<CLMDeviceInfo>> LMDeviceMgr::deviceList() const {
    std::lock_guard g(m_);
    return devices_;
}

std::shared_ptr<CLMDeviceInfo> LMDeviceMgr::currentDevice() const {
    std::lock_guard g(m_);
    return current_;
}

LMStandardAT* LMDeviceMgr::cdmaObj() const {
    return cdma_.load();
}

LMCdmaMgr& LMDeviceMgr::ensureCdma() {
    std::lock_guard g(m_);
    if (!cdmaOwner_) {
        cdmaOwner_ = std::make_unique<LMCdmaMgr>();
        cdma_.store(cdmaOwner_.get());
    }
    return *cdmaOwner_;
}

void LMDeviceMgr::onArrived(const std::vector<lumora::SerialPort>& ports, bool firstBatch) {
    std::shared_ptr<CLMDeviceInfo> matched;
    for (const auto& port : ports) {
        log(format("[LMCdmaMgr] device insert name:%s, path:%s", port.name.c_str(),
                   port.path.c_str()));
        std::lock_guard g(m_);
        for (const auto& record : devices_) {
            const unsigned bit = record->matchName(port.name);
            if (bit == 0)
                continue;
            // The first record that names the port decides; a slot already held (a second card
            // of the same model) leaves the port unmatched.
            if (record->attachPort(bit, port.path, port.id))
                matched = record;
            break;
        }
    }
    if (firstBatch) {
        // A card that was open while the monitor was stopped and is no longer there.
        const auto current = currentDevice();
        bool armed = false;
        {
            std::lock_guard g(eventLock_);
            armed = armed_;
        }
        if (current && armed && !current->holdsPorts())
            deviceEvent(0, current);
    }
    if (matched)
        deviceEvent(1, matched);
}

void LMDeviceMgr::onRemoved(const lumora::SerialPort& port) {
    std::shared_ptr<CLMDeviceInfo> owner;
    {
        std::lock_guard g(m_);
        for (const auto& record : devices_) {
            if (record->releasePort(port.id) != 0) {
                owner = record;
                break;
            }
        }
    }
    if (!owner)
        return;
    log(format("[LMCdmaMgr] device remove device:%ld", static_cast<long>(port.id)));
    deviceEvent(0, owner);
}

void LMDeviceMgr::deviceEvent(int event, const std::shared_ptr<CLMDeviceInfo>& record) {
    if (!record)
        return;
    if (event == 1) {
        {
            std::lock_guard stop(openLock_);
            if (stopping_)
                return;  // the device manager is going: no card is taken in any more
        }
        // The second counts from the arrival: fixed before the load state shows the card
        // accepted, so whoever sees that state may move the clock on.
        const auto settleUntil = lumora::Clock::current().now() + kSettleDelay;
        LMCdmaMgr& cdma = ensureCdma();
        if (cdma.IsLoaded() || cdma.loadState() != LMCdmaMgr::kUnloaded)
            return;
        cdma.setLoadState(LMCdmaMgr::kLoading);
        std::uint64_t generation = 0;
        {
            std::lock_guard g(eventLock_);
            armed_ = true;
            generation = ++generation_;
        }
        {
            std::lock_guard g(m_);
            current_ = record;
        }
        log(format("[LMCdmaMgr] device insert modem:%s, pcui:%s, dll:%s xml:%s",
                   record->Modem.c_str(), record->PCUI.c_str(), record->DllName.c_str(),
                   record->XmlFile.c_str()));
        // The check and the start under the destructor's flag: a run is either started before
        // the destructor stops and joins it, or never.
        std::lock_guard stop(openLock_);
        if (stopping_) {
            restoreIdle(generation);
            return;
        }
        // The earlier card's run, if one is still ending, is not waited for here: this one
        // begins after it.
        const bool started = opener_.start(
            "open deivce thread", [this, generation, settleUntil](lumora::StoppableThread::Run&) {
                openDeviceThread(generation, settleUntil);
            });
        if (!started)
            restoreIdle(generation);  // no thread to be had: the card's next port tries again
        return;
    }
    if (event != 0)
        return;
    {
        std::lock_guard g(m_);
        if (record != current_)
            return;
    }
    {
        std::lock_guard g(eventLock_);
        if (!armed_)
            return;  // its removal was posted already
        armed_ = false;
    }
    {
        std::lock_guard g(openLock_);  // an open thread waiting for this card stops waiting
    }
    openCv_.notify_all();
    log(format("[LMCdmaMgr] device removed mode:%s, pcui:%s, dll:%s xml:%s", record->Modem.c_str(),
               record->PCUI.c_str(), record->DllName.c_str(), record->XmlFile.c_str()));
    if (auto* cdma = cdma_.load())
        cdma->tryUnloadDevice();
    post(lmcdma::kDeviceNotificationName,
         {{QString::fromLatin1(lmcdma::kDeviceNameKey), QString::fromStdString(record->Modem)},
          {QString::fromLatin1(lmcdma::kOperationKey), 0}});
    record->setState(CLMDeviceInfo::kAbsent);
}

bool LMDeviceMgr::stillCurrent(std::uint64_t generation) const {
    std::lock_guard g(eventLock_);
    return armed_ && generation_ == generation;
}

bool LMDeviceMgr::waitUntil(lumora::Clock::TimePoint deadline, std::uint64_t generation) {
    std::unique_lock lk(openLock_);
    openCv_.waitUntil(lk, deadline, [&] { return stopping_ || !stillCurrent(generation); });
    return !stopping_ && stillCurrent(generation);
}

bool LMDeviceMgr::waitForPort(lumora::Clock::TimePoint deadline, std::uint64_t generation) {
    std::unique_lock lk(openLock_);
    openCv_.waitUntil(lk, deadline,
                      [&] { return stopping_ || !stillCurrent(generation) || portChanged_; });
    portChanged_ = false;
    return !stopping_ && stillCurrent(generation);
}

QString LMDeviceMgr::openProblemText(lumora::serialports::PortAccess access) {
    if (access == lumora::serialports::PortAccess::Busy)
        return QStringLiteral(
            "数据卡被其他程序占用。请关闭正在使用数据卡的程序（例如系统的调制解调器管理程序），"
            "数据卡空闲后客户端会自动打开它。");
    return QStringLiteral(
        "没有使用数据卡的权限。请重新运行安装程序（它为数据卡安装设备规则），在本机桌面登录后"
        "拔出并重新插入数据卡。");
}

void LMDeviceMgr::restoreIdle(std::uint64_t generation) {
    auto* cdma = cdma_.load();
    std::lock_guard g(eventLock_);
    if (generation_ == generation && cdma && !cdma->IsLoaded())
        cdma->setLoadState(LMCdmaMgr::kUnloaded);
}

void LMDeviceMgr::post(const char* name, const QVariantMap& userInfo) {
    lumora::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), this, userInfo);
}

const char* LMDeviceMgr::toString(OpenStep step) {
    switch (step) {
        case OpenStep::Settle:
            return "settle";
        case OpenStep::Gate:
            return "gate";
        case OpenStep::Load:
            return "load";
        case OpenStep::Init:
            return "init";
        case OpenStep::Backoff:
            return "backoff";
        case OpenStep::Announce:
            return "announce";
        case OpenStep::GiveUp:
            return "give up";
        case OpenStep::Abandon:
            return "abandon";
        case OpenStep::Done:
            return "done";
    }
    return "?";
}

void LMDeviceMgr::openDeviceThread(std::uint64_t generation, lumora::Clock::TimePoint settleUntil) {
    LMCdmaMgr& cdma = *cdma_.load();
    const std::shared_ptr<CLMDeviceInfo> record = currentDevice();
    int attempt = 0;
    bool loadedHere = false;
    lumora::Clock::TimePoint retryAt{};
    // The AT port while it does not open: since when, the last errno logged, the reasons the
    // user was told, the next wait, and a watch on the node's attributes.
    bool blocked = false;
    lumora::Clock::TimePoint blockedSince{};
    int loggedError = 0;
    bool toldBusy = false, toldForbidden = false;
    std::chrono::milliseconds portRetry = kFirstPortRetry;
    std::unique_ptr<lumora::serialports::PortChangeWatch> portWatch;
    PortProbe probe;
    {
        std::lock_guard g(openLock_);
        probe = probe_;
    }
    OpenStep step = OpenStep::Settle;
    for (;;) {
        switch (step) {
            case OpenStep::Settle:
                if (!waitUntil(settleUntil, generation)) {
                    step = OpenStep::Abandon;
                } else if (!record || cdma.IsLoaded()) {
                    step = OpenStep::Done;
                } else {
                    record->setState(CLMDeviceInfo::kOpening);
                    step = OpenStep::Gate;
                }
                break;
            case OpenStep::Gate: {
                if (!stillCurrent(generation)) {
                    step = OpenStep::Abandon;
                    break;
                }
                const std::string port = record->pcuiPath();
                // Read before the try, and the watch set before it: a change that comes
                // while the port is tried is not lost, and each wait counts from the try.
                const auto now = lumora::Clock::current().now();
                if (!portWatch && !port.empty()) {
                    portWatch =
                        std::make_unique<lumora::serialports::PortChangeWatch>(port, [this] {
                            {
                                std::lock_guard g(openLock_);
                                portChanged_ = true;
                            }
                            openCv_.notify_all();
                        });
                }
                const auto p =
                    port.empty()
                        ? lumora::serialports::PortProbe{lumora::serialports::PortAccess::Open, 0}
                        : probe(port);
                using lumora::serialports::PortAccess;
                if (p.access == PortAccess::Open || p.access == PortAccess::Other) {
                    // Any other error is the engine's to meet and report.
                    if (blocked)
                        log(format("[LMCdmaMgr] port %s opens now", port.c_str()));
                    portWatch.reset();
                    blocked = false;
                    loggedError = 0;
                    portRetry = kFirstPortRetry;
                    step = OpenStep::Load;
                    break;
                }
                if (!blocked) {
                    blocked = true;
                    blockedSince = now;
                }
                if (p.error != loggedError) {
                    log(format("[LMCdmaMgr] port %s does not open: %s(%d), waiting for it",
                               port.c_str(), std::strerror(p.error), p.error));
                    loggedError = p.error;
                }
                bool& told = p.access == PortAccess::Busy ? toldBusy : toldForbidden;
                if (!told && now - blockedSince >= kTellUserAfter) {
                    told = true;
                    log(format("[LMCdmaMgr] port %s still %s: the user is told", port.c_str(),
                               p.access == PortAccess::Busy ? "busy" : "forbidden"));
                    post(
                        lmcdma::kDeviceOpenProblemNotificationName,
                        {{QString::fromLatin1(lmcdma::kDeviceNameKey),
                          QString::fromStdString(record->Modem)},
                         {QString::fromLatin1(lmcdma::kReasonKey),
                          QString::fromLatin1(p.access == PortAccess::Busy ? "busy" : "forbidden")},
                         {QString::fromLatin1(lmcdma::kErrorKey), p.error},
                         {QString::fromLatin1(lmcdma::kDescriptionKey),
                          openProblemText(p.access)}});
                }
                // Never past the moment the user is to be told.
                auto deadline = now + portRetry;
                if (!told)
                    deadline = std::min(deadline, blockedSince + kTellUserAfter);
                portRetry = std::min(portRetry * 2, kLastPortRetry);
                step = waitForPort(deadline, generation) ? OpenStep::Gate : OpenStep::Abandon;
                break;
            }
            case OpenStep::Load: {
                if (!stillCurrent(generation)) {
                    step = OpenStep::Abandon;
                    break;
                }
                ++attempt;
                QString plugin, config, logPath;
                {
                    std::lock_guard g(m_);
                    plugin = pluginFilePath_;
                    config = configFilePath_;
                    logPath = logDataPath_;
                }
                if (cdma.loadDevice(record, plugin, config, logPath) != 0) {
                    step = attempt < kOpenAttempts ? OpenStep::Load : OpenStep::GiveUp;
                } else {
                    loadedHere = true;
                    step = OpenStep::Init;
                }
                break;
            }
            case OpenStep::Init: {
                const int ret = cdma.initDevice();
                log(format("[LMCdmaMgr] cdma init return:%d", ret));
                if (ret == 0) {
                    step = OpenStep::Announce;
                    break;
                }
                // Counted from the failure, before the unload that a test can observe.
                retryAt = lumora::Clock::current().now() + kRetryDelay;
                cdma.tryUnloadDevice();
                step = attempt < kOpenAttempts ? OpenStep::Backoff : OpenStep::GiveUp;
                break;
            }
            case OpenStep::Backoff:
                step = waitUntil(retryAt, generation) ? OpenStep::Gate : OpenStep::Abandon;
                break;
            case OpenStep::Announce: {
                if (!stillCurrent(generation)) {
                    step = OpenStep::Abandon;
                    break;
                }
                post(lmcdma::kPinCheckRequestNotificationName, {});
                cdma.setPreMode(8);
                std::lock_guard g(eventLock_);
                if (!armed_ || generation_ != generation) {
                    step = OpenStep::Abandon;
                    break;
                }
                post(lmcdma::kDeviceNotificationName,
                     {{QString::fromLatin1(lmcdma::kDeviceNameKey),
                       QString::fromStdString(record->Modem)},
                      {QString::fromLatin1(lmcdma::kOperationKey), 1}});
                step = OpenStep::Done;
                break;
            }
            case OpenStep::GiveUp:
                if (stillCurrent(generation))
                    record->setState(CLMDeviceInfo::kAbsent);
                [[fallthrough]];
            case OpenStep::Abandon:
                std::printf("[LMCdmaMgr] open thread ends at %s after %d attempts\n",
                            toString(step), attempt);
                std::fflush(stdout);
                // The card went (or the manager is closing): what this thread loaded goes too.
                if (loadedHere)
                    cdma.unloadDevice();
                restoreIdle(generation);
                step = OpenStep::Done;
                break;
            case OpenStep::Done:
                return;
        }
    }
}
