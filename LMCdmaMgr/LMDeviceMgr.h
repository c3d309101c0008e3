#pragma once
// The device manager: finds the supported data cards of "DeviceReg.xml" among the serial ports,
// opens a card by loading its engine through the data-card object, and announces it.
//
// Use (the client, on the main thread): setPluginFilePath(frameworks, resources),
// setDataPath(data folder), startMonitor(); at exit stopMonitor(), and at the final shutdown
// shutdown() away from the main thread's normal work (see LMCdmaMgr.h). Every user of the
// card calls the data-card object from cdmaObj(): null before the first supported card arrives,
// then the same object for the rest of the process.
//
// Threads:
// - the device monitor thread (the serial-port watcher's) takes in port arrivals and removals,
//   accepts a card and posts its removal ("DeviceNotificationName", "Operation" 0);
// - one open thread per accepted card ("open deivce thread") waits one second (for the card's
//   other ports), waits for the card's AT port to open (below), loads and initialises the engine
//   (three attempts, three seconds apart after a failed initialisation), posts
//   "PinCheckRequestNotificationName" (the PIN check runs inside that post, its dialogs on the
//   main thread while this thread waits), sets the preferred mode 8 and posts the arrival
//   ("Operation" 1). A newer card's open thread starts once the older one has ended.
//
// Before each load the AT port is tried (serialports::probePort). A port that is busy (another
// program holds it, as a desktop's modem manager does while it probes a new modem) or not yet
// ours (udev gives the seat's user its ACL just after the node appears) is tried again with a
// back-off, and at once when its attributes change, for as long as the card stays plugged;
// Device.log gets the errno. When it stays so for kTellUserAfter, the user is told
// ("DeviceOpenProblemNotificationName") and the waiting goes on.
// Starting and stopping the monitor never waits for these threads: a stopped monitor's watcher
// is ended and joined on a pool thread (lumora::runAsync). Only the destructor waits for them.
// A card's removal is posted once per accepted card however many of its ports go (also when it
// went before it was opened), and an arrival is never posted after its card's removal.
//
// Waits run on lumora::Clock::current(), so tests drive the one- and three-second delays with a
// FakeClock. Notification names: LMCdmaMgr/LMCdmaNotifications.h.
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "LMCdmaMgr/CLMDeviceInfo.h"
#include "include/LMStandardAT.h"
#include "platform/core/Clock.h"
#include "platform/core/StoppableThread.h"
#include "platform/serialports/PortAccess.h"
#include "platform/serialports/SerialPortWatcher.h"

class LMCdmaMgr;
class LMLog;

class LMDeviceMgr {
  public:
    using WatcherFactory = std::function<std::unique_ptr<lumora::SerialPortWatcher>()>;
    using PortProbe = std::function<lumora::serialports::PortProbe(const std::string& path)>;

    // How long a card's port may stay busy or forbidden before the user is told.
    static constexpr std::chrono::seconds kTellUserAfter{15};

    // The process's device manager, created on first use and kept until the process ends.
    // Its ports come from the Linux watcher on /dev (or on LUMORA_SERIAL_PORT_DIR when that
    // variable names a folder: the simulated card's).
    static LMDeviceMgr& defaultDeviceMgr();

    // A device manager of its own (tests): each startMonitor() watches through a new watcher
    // from `factory`.
    explicit LMDeviceMgr(WatcherFactory factory);
    // The final shutdown of this object: refuses further card events, stops the monitor and the
    // open thread and waits for them (on the main thread while running its posted calls, which
    // they may be waiting for), unloads the engine and drops the data-card object. Call on the
    // thread that owns the object, never from one of its notifications.
    ~LMDeviceMgr();
    LMDeviceMgr(const LMDeviceMgr&) = delete;
    LMDeviceMgr& operator=(const LMDeviceMgr&) = delete;

    // The engine libraries' folder and the folder of the device list and the AT description.
    void setPluginFilePath(const QString& pluginPath, const QString& configFilePath);
    // The log folder becomes "<dataPath>/Log"; the first call opens "Device.log" there. A null
    // path does nothing.
    void setDataPath(const QString& dataPath);
    // Stops a running monitor, re-reads the device list and starts watching; true. Never waits
    // for the monitor it stops.
    bool startMonitor();
    // Stops watching and empties the device list; the open card keeps its record and stays open.
    // Returns at once: the monitor thread ends on its own (an event it is handling now runs to
    // its end; later ones are dropped) and its watcher is joined away from the caller. Neither
    // may be called from the device manager's own threads (its notifications' observers).
    void stopMonitor();
    // The final shutdown (the destructor's first half, for the process's manager that is never
    // destroyed): card events are refused from here on, the monitor and a card's open thread
    // end and are waited for, and the open card is unloaded. Later calls find nothing to do.
    void shutdown();
    // Reads the device list: 0 read, -1 no configuration folder or no readable, parsable file,
    // -2 no element in the file.
    int LoadSupportList();
    // A card event (monitor thread): 1 arrival, 0 removal of `record`.
    void deviceEvent(int event, const std::shared_ptr<CLMDeviceInfo>& record);
    // The data-card object, or null before the first supported card.
    LMStandardAT* cdmaObj() const;
    // Tests: how a port is tried before the engine opens it (default serialports::probePort).
    // Before startMonitor().
    void setPortProbe(PortProbe probe);

    // For tests and the demo.
    LMCdmaMgr* cdmaMgr() const { return cdma_.load(); }
    std::vector<std::shared_ptr<CLMDeviceInfo>> deviceList() const;
    std::shared_ptr<CLMDeviceInfo> currentDevice() const;
    QString logDataPath() const;

  private:
    enum class OpenStep { Settle, Gate, Load, Init, Backoff, Announce, GiveUp, Abandon, Done };
    static const char* toString(OpenStep step);

    void onArrived(const std::vector<lumora::SerialPort>& ports, bool firstBatch);
    void onRemoved(const lumora::SerialPort& port);
    void openDeviceThread(std::uint64_t generation, lumora::Clock::TimePoint settleUntil);
    // True while the card accepted as `generation` has not been removed.
    bool stillCurrent(std::uint64_t generation) const;
    // Waits on the clock until `deadline`; false when the card accepted as `generation` was
    // removed meanwhile or the device manager is being destroyed.
    bool waitUntil(lumora::Clock::TimePoint deadline, std::uint64_t generation);
    // waitUntil that also ends when the port's attributes changed since the last call.
    bool waitForPort(lumora::Clock::TimePoint deadline, std::uint64_t generation);
    // The user's text for a port that stays busy or forbidden.
    static QString openProblemText(lumora::serialports::PortAccess access);
    // After an open thread gave up: the data-card object takes arrivals again, unless a newer
    // card was accepted meanwhile.
    void restoreIdle(std::uint64_t generation);
    void post(const char* name, const QVariantMap& userInfo);
    void log(const std::string& text);
    LMCdmaMgr& ensureCdma();

    WatcherFactory factory_;
    std::unique_ptr<LMLog> logFile_;

    mutable std::mutex m_;  // the device list, the current card, the folders
    std::vector<std::shared_ptr<CLMDeviceInfo>> devices_;
    std::shared_ptr<CLMDeviceInfo> current_;  // the last accepted card, kept after its removal
    QString pluginFilePath_;
    QString configFilePath_;
    QString logDataPath_;
    bool logOpened_ = false;

    // Arrival and removal posts of the current card, in order.
    mutable std::mutex eventLock_;
    bool armed_ = false;  // the current card was accepted and not removed since
    std::uint64_t generation_ = 0;

    // A started monitor. Once stopped, its later events are dropped and its watcher is ended
    // on a pool thread.
    struct Monitor {
        std::atomic<bool> stopped{false};
        std::atomic<bool> ended{false};  // its watcher was joined
        // Last: it goes first, ending its thread before the flags its events read.
        std::unique_ptr<lumora::SerialPortWatcher> watcher;
    };
    std::mutex monitorLock_;  // startMonitor / stopMonitor
    std::shared_ptr<Monitor> monitor_;
    std::vector<std::shared_ptr<Monitor>> stoppedMonitors_;  // until they have ended

    std::unique_ptr<LMCdmaMgr> cdmaOwner_;
    std::atomic<LMCdmaMgr*> cdma_{nullptr};

    std::mutex openLock_;
    lumora::ClockCondition openCv_{openLock_};
    bool stopping_ = false;
    bool portChanged_ = false;  // the gated port's attributes changed (port watch thread)
    PortProbe probe_;
    // A run per accepted card. Runs never overlap (one card is opened at a time, and a run that
    // gives up may unload what it loaded without touching a later card).
    lumora::StoppableThread opener_;
};
