#pragma once
// The data-card object: loads the AT command engine that the card's device-list record names
// (dlopen of "<plug-in folder>/<DllName>"), looks up its functions by name and forwards each
// LMStandardAT operation to one of them, with a PIN-state cache, signal bars and SMS
// dictionaries; turns the engine's report callbacks into notifications.
//
// Created by the device manager on the first supported card and kept for the process; tests
// create their own. The newest object receives the engine's callbacks (they are plain C
// functions): only one should exist at a time.
//
// Locks:
// - the engine lock serialises every engine call of this object; an operation checks under it
//   that the engine is ready (loaded, load state 2, its own function found), so nothing reaches
//   an engine that is being closed;
// - the lifecycle lock serialises loads and unloads; an unload keeps the engine lock only for
//   its quick calls and runs DV_Close (which waits for the engine's report threads) with the
//   engine lock released, so a callback whose observers call this object answer at once (the
//   engine is then "not ready") instead of deadlocking;
// - no lock is held while a notification is posted.
//
// An unload (tryUnloadDevice, unloadDevice, the destructor) waits for the engine's report
// threads, whose observers may wait for the main thread (an account message's window): unload
// on the device manager's threads or a worker, never in the main thread's normal work; at the
// final shutdown from a worker while the main thread runs its posted calls
// (lumora::finishAsyncWork).
//
// Notifications (object: this):
// - "DeviceRecvMsgNotificationName", the SMS dictionary, posted at once on the engine's report
//   thread;
// - "DeviceModeNotificationName" ("Mode") and "DeviceMediumFullNotificationName" ("MemType"),
//   queued on the main thread to be posted when it is idle (the report threads run no event
//   loop); without a Qt application they are posted at once on the report thread.
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "LMCdmaMgr/CLMDeviceInfo.h"
#include "LMCdmaMgr/EngineEntries.h"
#include "include/LMStandardAT.h"

class LMCdmaMgr final : public LMStandardAT {
  public:
    // Load states.
    static constexpr int kUnloaded = 0;
    static constexpr int kLoading = 1;
    static constexpr int kLoaded = 2;
    static constexpr int kUnloading = 3;

    LMCdmaMgr();
    // Unloads the engine (as unloadDevice) and stops receiving its callbacks.
    ~LMCdmaMgr() override;
    LMCdmaMgr(const LMCdmaMgr&) = delete;
    LMCdmaMgr& operator=(const LMCdmaMgr&) = delete;

    bool IsLoaded() override;
    bool IsHavePCUIDevice() override;
    int tryUnloadDevice() override;
    int unloadDevice() override;
    int getPinStateInfo(_PIN_INFO* info) override;
    int verifyPinWithCode(const QString& pin, int* tryTimes) override;
    int enablePinWithCode(const QString& pin, bool state, int* tryTimes) override;
    int moidfyPinWithOldCode(const QString& oldCode, const QString& newCode,
                             int* tryTimes) override;
    int unlockWithPukCode(const QString& puk, const QString& newPin, int* pukTimes) override;
    int get1XSignal() override;
    int getHdrSignal() override;
    int getPreMode() override;
    int setPreMode(int mode) override;
    int setDialAccount(const QString& account, const QString& password) override;
    QString getModemName() override;
    QString getDeviceModel() override;
    int sendMessage(const QString& number, const QString& content) override;
    std::optional<QVariantMap> readMessage(int storage, int msgId) override;
    int delMessage(int storage, int msgId) override;
    int getMessageSpaceStatus(_STATUS_SPACE* status) override;
    int setCmdDelayTime(int value) override;
    QString getIMSI() override;
    int getDeviceInfo(_DEVICE_INFO* info) override;

    // Used by the device manager.
    //
    // Loads the record's engine: 0 loaded (also when already loaded), -1 no record, -2 no
    // plug-in or configuration folder known, -3 the library could not be loaded. A null folder
    // keeps the one stored before. Attaches the record and sets its state to "opening".
    int loadDevice(std::shared_ptr<CLMDeviceInfo> device, const QString& pluginPath,
                   const QString& configPath, const QString& logPath);
    // DV_Init(0); on 0 registers the three callbacks. -1 when not loaded or DV_Init is missing.
    int initDevice();
    int loadState() const;
    void setLoadState(int state);
    QString pluginFilePath() const;
    QString configFilePath() const;
    QString logFilePath() const;
    std::shared_ptr<CLMDeviceInfo> deviceInfo() const;

    // The callbacks' handlers (engine report threads).
    void onInCommingMsg(const _MSG& msg);
    void onModeChangeMsg(int mode);
    void onMediumFullMsg(int memType);

  private:
    void unload();
    void emptyPinCache();
    int getPinStateInfoEx(_PIN_INFO* info);
    template <class Fn>
    bool ready(Fn entry) const {
        return handle_ && loadState_.load() == kLoaded && entry;
    }
    // Runs a PIN operation: under the engine lock when ready, then the tries and the cache.
    template <class Call>
    int pinOperation(int* tries, Call call);

    mutable std::mutex dlock_;       // engine calls
    std::mutex lifecycle_;           // loads and unloads
    mutable std::mutex small_;       // paths, record, PIN cache
    void* handle_ = nullptr;         // under dlock_
    lmcdma::EngineEntries entries_;  // under dlock_
    std::atomic<int> loadState_{kUnloaded};
    bool libraryLoaded_ = false;  // under small_, mirrors handle_ for IsLoaded()
    std::shared_ptr<CLMDeviceInfo> device_;
    QString pluginFilePath_;
    QString configFilePath_;
    QString logFilePath_;
    _PIN_INFO pinCache_{};
};
