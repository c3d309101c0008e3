#include "VeltranaAT/CardEngine.h"

#include <algorithm>
#include <atomic>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <cstring>
#include <string>

#include "LMDataMgr/log/LMLogC.h"
#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/InsideMethod.h"
#include "VeltranaAT/PollCache.h"
#include "VeltranaAT/XmlParser.h"
#include "platform/core/Clock.h"

namespace vat::dv {
namespace {

using namespace std::chrono_literals;

// Pending steps of the SMS set-up (g_nInitFlag).
enum : int { kSetUpDeviceMemory = 1, kSetUpReports = 2, kSetUpTextMode = 4 };

// A mode just set, or a card just initialised, is watched this long: the poll keeps the
// cache stale while the card still shows the old mode or no signal value yet.
constexpr auto kSettleWindow = 9s;

constexpr std::size_t kMaxFolder = 271;
constexpr std::size_t kMaxDevicePath = 99;

struct Paths {
    boost::mutex m;
    std::string pluginDir;
    std::string xmlFile;
    std::string devicePort;
};

Paths& paths() {
    static Paths p;
    return p;
}

// Shared by every call; exclusive for Init and Close.
boost::shared_mutex& lifeLock() {
    static boost::shared_mutex m;
    return m;
}

// Init, PreClose and Close one at a time.
boost::mutex& lifeSerial() {
    static boost::mutex m;
    return m;
}

boost::mutex& pollLock() {
    static boost::mutex m;
    return m;
}

// The link was opened by Init and not closed since: until then no call reaches the core, which
// would otherwise make itself an executor and a description store of its own.
std::atomic<bool> g_open{false};
std::atomic<int> g_nInitFlag{0};
std::atomic<bool> g_bPreClose{false};
std::atomic<bool> g_bWaitForObject{false};

struct IdentityCache {
    boost::mutex m;
    _DEVICE_INFO info{};
};

IdentityCache& identity() {
    static IdentityCache c;
    return c;
}

void ResetIdentity() {
    IdentityCache& c = identity();
    boost::lock_guard<boost::mutex> g(c.m);
    c.info = _DEVICE_INFO{};
    c.info.uiSize = DV_SIZE_DEVICE_INFO;
}

// Commands in progress end at once (as time-outs) and no new one is queued, so the calls
// that hold the life-cycle lock leave quickly.
void StopCommands() {
    CCmdQueue* queue = CCmdQueue::GetInstance();
    queue->SetAccepting(false);
    queue->Clear();
}

// Under the exclusive life-cycle lock.
void CloseLocked() {
    g_open.store(false);
    StopCommands();
    if (CCmdExecutor* e = CCmdExecutor::PeekInstance())
        e->Release();  // the link first: it calls the description store for every line
    if (CXmlParser* x = CXmlParser::PeekInstance())
        x->Release();
    g_nInitFlag.store(0);
    CPollCache::Instance().Reset();
    ResetIdentity();
}

// The answer of a cached getter: 0 when the cache was fresh, else the result of the value's
// command in the last poll.
template <class Read>
int Cached(Read read) {
    CPollCache& cache = CPollCache::Instance();
    bool polled = false;
    if (!cache.IsFresh()) {
        Poll(true);
        polled = true;
    }
    return cache.With([&](PollState& s) { return read(s, polled); });
}

}  // namespace

CallGuard::CallGuard() : ok_(lifeLock().try_lock_shared()) {
    if (ok_ && !g_open.load()) {
        lifeLock().unlock_shared();
        ok_ = false;
    }
}

CallGuard::~CallGuard() {
    if (ok_)
        lifeLock().unlock_shared();
}

int SetPathAndXmlFile(const char* directory, const char* file) {
    if (directory == nullptr || file == nullptr || std::strlen(directory) > kMaxFolder ||
        std::strlen(file) > kMaxFolder) {
        return -1;
    }
    Paths& p = paths();
    boost::lock_guard<boost::mutex> g(p.m);
    p.pluginDir = directory;
    p.xmlFile = file;
    return 0;
}

int SetLogDataPath(const char* directory) {
    if (directory == nullptr)
        return -1;
    const std::string path = std::string(directory) + "/ATCommand.log";
    const int fd = openLogFile(path.c_str());
    ReplaceLogHandle(fd);
    return fd >= 0 ? 0 : -1;
}

int SetDevicePort(const char* path) {
    if (path == nullptr || std::strlen(path) > kMaxDevicePath)
        return -1;
    Paths& p = paths();
    boost::lock_guard<boost::mutex> g(p.m);
    p.devicePort = path;
    return 0;
}

int Init(int quick) {
    boost::lock_guard<boost::mutex> serial(lifeSerial());
    StopCommands();
    boost::unique_lock<boost::shared_mutex> life(lifeLock());
    if (CCmdExecutor::PeekInstance() || CXmlParser::PeekInstance())
        CloseLocked();
    ResetIdentity();
    CPollCache::Instance().Reset();

    std::string dir, xml, port;
    {
        Paths& p = paths();
        boost::lock_guard<boost::mutex> g(p.m);
        dir = p.pluginDir;
        xml = p.xmlFile;
        port = p.devicePort;
    }
    ConsoleLine("%s", xml.c_str());
    if (!CXmlParser::GetInstance()->Init(xml.c_str())) {
        ConsoleLine("cdma Init Failed");
        CloseLocked();
        return -1;
    }
    CCmdExecutor* executor = CCmdExecutor::GetInstance();
    executor->SetComPort(port.c_str());
    if (!dir.empty())
        executor->SetPluginDir(dir.c_str());
    if (!executor->Init()) {
        CloseLocked();
        return 3;
    }
    g_open.store(true);
    if (const int r = CInsideMethod::_DV_Echo(false); r != 0) {
        CloseLocked();
        return r;
    }
    g_bPreClose.store(false);
    g_nInitFlag.store(kSetUpDeviceMemory | kSetUpReports | kSetUpTextMode);
    if (quick == 0) {
        char model[64] = {};
        const int product = CInsideMethod::_DV_GetProductName(model, sizeof model);
        const int errors = CInsideMethod::_DV_SetTerminalErrRep(2);
        const int full = CInsideMethod::_DV_SetOperateMode(1);
        if (product != 0 && errors != 0 && full != 0)
            return 4;  // the engine stays open; the caller closes it
        RunPendingSmsSetUp();
    }
    CPollCache::Instance().Reset();
    return 0;
}

int PreClose() {
    boost::lock_guard<boost::mutex> serial(lifeSerial());
    g_nInitFlag.store(0);
    g_bPreClose.store(true);
    if (CXmlParser* x = CXmlParser::PeekInstance())
        x->StopReports();
    return 0;
}

int Close() {
    boost::lock_guard<boost::mutex> serial(lifeSerial());
    StopCommands();
    boost::unique_lock<boost::shared_mutex> life(lifeLock());
    CloseLocked();
    return 0;
}

void RunPendingSmsSetUp() {
    if (g_nInitFlag.load() & kSetUpTextMode) {
        if (CInsideMethod::_DV_SmsFormatInit() == 0)
            g_nInitFlag.fetch_and(~kSetUpTextMode);
    }
    if (g_nInitFlag.load() & kSetUpDeviceMemory) {
        boost::lock_guard<boost::recursive_mutex> g(CInsideMethod::StorageLock());
        unsigned used = 0, total = 0;
        if (CInsideMethod::_DV_GetMemStatus("ME", used, total) == 0)
            g_nInitFlag.fetch_and(~kSetUpDeviceMemory);
    }
    if (g_nInitFlag.load() & kSetUpReports) {
        if (CInsideMethod::_DV_SetMessageReport(1, false) == 0)
            g_nInitFlag.fetch_and(~kSetUpReports);
    }
}

void Poll(bool onlyIfStale) {
    boost::lock_guard<boost::mutex> g(pollLock());
    if (g_bWaitForObject.load())
        return;
    CPollCache& cache = CPollCache::Instance();
    if (onlyIfStale && cache.IsFresh())
        return;
    if (g_nInitFlag.load() != 0)
        RunPendingSmsSetUp();
    if (!g_bPreClose.load()) {
        unsigned value = 0;
        bool got = false;
        const int r = CInsideMethod::_DV_GetNetworkSignal(value, got);
        cache.With([&](PollState& s) {
            s.retNetworkSignal = r;
            if (r == 0 && got)
                s.cdma1xSignal = value;
        });
    }
    if (!g_bPreClose.load()) {
        unsigned value = 0;
        bool got = false;
        const int r = CInsideMethod::_DV_GetEVDONetworkSignal(value, got);
        cache.With([&](PollState& s) {
            s.retEvdoSignal = r;
            if (r == 0 && got)
                s.hdrSignal = value;
        });
    }
    if (!g_bPreClose.load()) {
        _DV_SYSTEM_INFO info = cache.Snapshot().sysInfo;
        info.uiSize = DV_SIZE_SYSTEM_INFO;
        const int r = CInsideMethod::_DV_GetSystemInfo(&info);
        cache.With([&](PollState& s) {
            s.retSysInfo = r;
            if (r == 0)
                s.sysInfo = info;
        });
    }
    const auto now = lumora::Clock::current().now();
    cache.With([&](PollState& s) {
        // A mode just set that the card does not show yet, and a card just initialised that
        // has no signal value yet, are asked again by the next getter.
        const bool modePending = s.curMode != 0 && s.modeSetAt &&
                                 now - *s.modeSetAt <= kSettleWindow &&
                                 s.sysInfo.iSysMode != s.curMode;
        const bool noSignalYet =
            now - s.started <= kSettleWindow && ((s.retEvdoSignal == 0 && s.hdrSignal == 0) ||
                                                 (s.retNetworkSignal == 0 && s.cdma1xSignal == 99));
        if (!modePending && !noSignalYet)
            s.lastPoll = now;
    });
}

int GetSystemInfo(_DV_SYSTEM_INFO* info) {
    if (info == nullptr)
        return 1;
    return Cached([&](const PollState& s, bool polled) {
        *info = s.sysInfo;
        return polled ? s.retSysInfo : 0;
    });
}

int GetNetworkSignal(unsigned* value) {
    if (value == nullptr)
        return 1;
    return Cached([&](const PollState& s, bool polled) {
        *value = s.cdma1xSignal;
        return polled ? s.retNetworkSignal : 0;
    });
}

int GetEVDONetworkSignal(unsigned* value) {
    if (value == nullptr)
        return 1;
    return Cached([&](const PollState& s, bool polled) {
        *value = s.hdrSignal;
        return polled ? s.retEvdoSignal : 0;
    });
}

int SetCmdDelayTime(unsigned seconds) {
    ConsoleLine("[standat]setdelaytime:%d", static_cast<int>(seconds));
    if (seconds == 0xFFFFFFFFu) {
        g_bWaitForObject.store(true);
        return 0;
    }
    g_bWaitForObject.store(false);
    // The cache is fresh for 13 s after its time: dated d - 13 s from now, it goes stale (and
    // the next getter polls) d seconds from now, not sooner.
    const auto d = std::chrono::seconds(std::min(seconds, 14u));
    const auto until = lumora::Clock::current().now() + d - CPollCache::kFreshFor;
    CPollCache::Instance().With([&](PollState& s) {
        if (!s.lastPoll || *s.lastPoll < until)
            s.lastPoll = until;
    });
    // The dial-up is over: the account it set in the card is replaced by blanks.
    DialUsernameAndPassword(" ", " ");
    return 0;
}

int GetDeviceInfo(_DEVICE_INFO* info) {
    if (info == nullptr)
        return 1;
    IdentityCache& c = identity();
    boost::lock_guard<boost::mutex> g(c.m);
    if (CPollCache::Instance().Snapshot().retSysInfo != 0) {
        _DV_SYSTEM_INFO sys{};
        sys.uiSize = DV_SIZE_SYSTEM_INFO;
        if (const int r = GetSystemInfo(&sys); r != 0)
            return r;
    }
    c.info.uiSize = DV_SIZE_DEVICE_INFO;
    c.info.bCardPresent = CPollCache::Instance().Snapshot().sysInfo.iSimState == 1;

    using Reader = int (*)(char*, std::size_t);
    const struct {
        char* field;
        Reader read;
        bool everyTime;  // the IMSI follows the card in the slot
    } kValues[] = {
        {c.info.szManufacturer, &CInsideMethod::_DV_GetManufInfo, false},
        {c.info.szProductName, &CInsideMethod::_DV_GetProductName, false},
        {c.info.szSoftVersion, &CInsideMethod::_DV_GetSoftVersion, false},
        {c.info.szImsi, &CInsideMethod::_DV_GetImsiInfo, true},
        {c.info.szEsn, &CInsideMethod::_DV_GetEsnInfo, false},
        {c.info.szHardVersion, &CInsideMethod::_DV_GetHardVersion, false},
        {c.info.szMeid, &CInsideMethod::_DV_GetMeid, false},
    };
    for (const auto& v : kValues) {
        if (!v.everyTime && v.field[0] != '\0')
            continue;
        char value[64] = {};
        if (v.read(value, sizeof value) == 0)
            CopyText(v.field, 64, value);
    }
    std::memcpy(info, &c.info, sizeof c.info);
    return 0;
}

}  // namespace vat::dv
