#pragma once
// The signal monitor: its "singal thread" reads, once a second, the signal of the 1X, 3G,
// wireless and WiFi connections (each fetched anew; a missing one is skipped) and hands the
// bars to the connect view's button cells that were set.
//
// Thread contract: startMonitor(), stopMonitor() and the cell setters on the main thread
// (stopMonitor() waits for the thread in a nested event loop). The thread only reads from the
// connections and stores into the cells.
#include <memory>
#include <mutex>

#include "LumoraClient/LMClockThread.h"

class LMClientNet;
class SignalButtonCell;

class LMNetSignalCenter {
  public:
    // The process's monitor (on LMClientNet::process()), made on first use.
    static LMNetSignalCenter& defaultCenter();

    explicit LMNetSignalCenter(LMClientNet* net = nullptr);
    // stopMonitor()
    ~LMNetSignalCenter();
    LMNetSignalCenter(const LMNetSignalCenter&) = delete;
    LMNetSignalCenter& operator=(const LMNetSignalCenter&) = delete;

    // Starts the thread unless it runs.
    void startMonitor();
    // Stops the thread and returns once it has ended.
    void stopMonitor();
    bool isMonitoring() const { return monitorThread_.isRunning(); }

    void setButtonCell1X(std::shared_ptr<SignalButtonCell> cell);
    void setButtonCell3G(std::shared_ptr<SignalButtonCell> cell);
    void setButtonCellWirelss(std::shared_ptr<SignalButtonCell> cell);
    void setButtonCellWifi(std::shared_ptr<SignalButtonCell> cell);
    std::shared_ptr<SignalButtonCell> buttonCell1X() const;
    std::shared_ptr<SignalButtonCell> buttonCell3G() const;
    std::shared_ptr<SignalButtonCell> buttonCellWirelss() const;
    std::shared_ptr<SignalButtonCell> buttonCellWifi() const;

    // One pass of the thread's loop (the thread calls it every second).
    void readSignals();

  private:
    LMClientNet& net() const;

    LMClientNet* net_;
    mutable std::mutex m_;  // the cells
    std::shared_ptr<SignalButtonCell> cell1X_, cell3G_, cellWireless_, cellWifi_;
    LMClockThread monitorThread_;
};
