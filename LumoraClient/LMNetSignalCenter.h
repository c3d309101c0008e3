#pragma once
// The signal monitor: its "singal thread" reads, once a second, the signal of the 1X, 3G,
// wireless and WiFi connections (each fetched anew; a missing one is skipped) and hands the
// bars to the connect view's button cells that were set.
//
// Thread contract: startMonitor(), stopMonitor() and the cell setters on the main thread;
// neither waits for the thread. joinMonitor() blocks: the final shutdown only. The thread only
// reads from the connections and stores into the cells.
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
    // stopMonitor(), joinMonitor()
    ~LMNetSignalCenter();
    LMNetSignalCenter(const LMNetSignalCenter&) = delete;
    LMNetSignalCenter& operator=(const LMNetSignalCenter&) = delete;

    // Starts the thread unless it was started and not stopped since.
    void startMonitor();
    // Asks the thread to end; returns at once.
    void stopMonitor();
    // Waits until the thread has ended (the final shutdown, before the connections go).
    void joinMonitor() { monitorThread_.join(); }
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
    bool monitoring_ = false;  // main thread
    LMClockThread monitorThread_;
};
