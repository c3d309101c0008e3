#pragma once
// The device manager: finds the supported data cards of "DeviceReg.xml" among the serial ports,
// opens a card by loading its engine through the data-card object, and announces it.
//
// Use (the client, on the main thread): setPluginFilePath(frameworks, resources),
// setDataPath(data folder), startMonitor(); at exit stopMonitor(), then
// cdmaObj()->tryUnloadDevice(). Every user of the card calls the data-card object from
// cdmaObj(): null before the first supported card arrives, then the same object for the rest of
// the process.
//
// Threads:
// - the device monitor thread (the serial-port watcher's) takes in port arrivals and removals,
//   accepts a card and posts its removal ("DeviceNotificationName", "Operation" 0);
// - one open thread per accepted card ("open deivce thread") waits one second (for the card's
//   other ports), loads and initialises the engine (three attempts, three seconds apart after a
//   failed initialisation), posts "PinCheckRequestNotificationName" (the PIN check runs inside
//   that post), sets the preferred mode 8 and posts the arrival ("Operation" 1).
// A card's removal is posted once per accepted card however many of its ports go (also when it
// went before it was opened), and an arrival is never posted after its card's removal.
//
// Waits run on lumora::Clock::current(), so tests drive the one- and three-second delays with a
// FakeClock. Notification names: LMCdmaMgr/LMCdmaNotifications.h.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LMCdmaMgr/CLMDeviceInfo.h"
#include "include/LMStandardAT.h"
#include "platform/core/Clock.h"
#include "platform/serialports/SerialPortWatcher.h"

class LMCdmaMgr;
class LMLog;
namespace lumora {
class Completion;
}

class LMDeviceMgr {
  public:
    using WatcherFactory = std::function<std::unique_ptr<lumora::SerialPortWatcher>()>;

    // The process's device manager, created on first use and kept until the process ends.
    // Its ports come from the Linux watcher on /dev (or on LUMORA_SERIAL_PORT_DIR when that
    // variable names a folder: the simulated card's).
    static LMDeviceMgr& defaultDeviceMgr();

    // A device manager of its own (tests): each startMonitor() watches through a new watcher
    // from `factory`.
    explicit LMDeviceMgr(WatcherFactory factory);
    // Refuses further card events, stops the monitor, then stops and joins the open threads,
    // unloads the engine and drops the data-card object. Call on the thread that owns the object,
    // never from one of its notifications.
    ~LMDeviceMgr();
    LMDeviceMgr(const LMDeviceMgr&) = delete;
    LMDeviceMgr& operator=(const LMDeviceMgr&) = delete;

    // The engine libraries' folder and the folder of the device list and the AT description.
    void setPluginFilePath(const QString& pluginPath, const QString& configFilePath);
    // The log folder becomes "<dataPath>/Log"; the first call opens "Device.log" there. A null
    // path does nothing.
    void setDataPath(const QString& dataPath);
    // Stops a running monitor, re-reads the device list and starts watching; true.
    bool startMonitor();
    // Stops watching (returns once the monitor thread has ended; on the main thread the wait
    // runs a nested event loop) and empties the device list; the open card keeps its record and
    // stays open. Neither may be called from the device manager's own threads (its
    // notifications' observers).
    void stopMonitor();
    // Reads the device list: 0 read, -1 no configuration folder or no readable, parsable file,
    // -2 no element in the file.
    int LoadSupportList();
    // A card event (monitor thread): 1 arrival, 0 removal of `record`.
    void deviceEvent(int event, const std::shared_ptr<CLMDeviceInfo>& record);
    // The data-card object, or null before the first supported card.
    LMStandardAT* cdmaObj() const;

    // For tests and the demo.
    LMCdmaMgr* cdmaMgr() const { return cdma_.load(); }
    std::vector<std::shared_ptr<CLMDeviceInfo>> deviceList() const;
    std::shared_ptr<CLMDeviceInfo> currentDevice() const;
    QString logDataPath() const;

  private:
    enum class OpenStep { Settle, Load, Init, Backoff, Announce, GiveUp, Abandon, Done };
    static const char* toString(OpenStep step);

    void onArrived(const std::vector<lumora::SerialPort>& ports, bool firstBatch);
    void onRemoved(const lumora::SerialPort& port);
    void openDeviceThread(std::uint64_t generation, lumora::Clock::TimePoint settleUntil);
    // True while the card accepted as `generation` has not been removed.
    bool stillCurrent(std::uint64_t generation) const;
    // Waits on the clock until `deadline`; false when the card accepted as `generation` was
    // removed meanwhile or the device manager is being destroyed.
    bool waitUntil(lumora::Clock::TimePoint deadline, std::uint64_t generation);
    // After an open thread gave up: the data-card object takes arrivals again, unless a newer
    // card was accepted meanwhile.
    void restoreIdle(std::uint64_t generation);
    void post(const char* name, const QVariantMap& userInfo);
    void log(const std::string& text);
    LMCdmaMgr& ensureCdma();
    void joinOpenThreads(bool all);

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

    std::mutex monitorLock_;  // startMonitor / stopMonitor
    std::unique_ptr<lumora::SerialPortWatcher> watcher_;
    std::shared_ptr<lumora::Completion> monitorDone_;  // set when the monitor thread ends

    std::unique_ptr<LMCdmaMgr> cdmaOwner_;
    std::atomic<LMCdmaMgr*> cdma_{nullptr};

    struct OpenThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex openLock_;
    lumora::ClockCondition openCv_{openLock_};
    bool stopping_ = false;
    std::mutex threadsLock_;
    std::vector<OpenThread> openThreads_;
    // Held by an open thread for its whole run: one card is opened at a time, and a thread that
    // gives up may unload what it loaded without touching a later card.
    std::mutex openSerial_;
};
