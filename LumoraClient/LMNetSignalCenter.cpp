/*
 * Polls the signal of four connection types on a worker thread and passes the bars to whichever
 * button cells have been set. startMonitor() launches the loop, readSignals() is one pass of it,
 * and stopMonitor() asks it to end. The cell pointers are shared between the main thread and the
 * loop, so setters, getters and readSignals() take the same mutex.
 */
#include "LumoraClient/LMNetSignalCenter.h"

#include <chrono>

#include "LumoraClient/LMClientNet.h"
#include "LumoraClient/LMSignalButton.h"

using namespace std::chrono_literals;

LMNetSignalCenter& LMNetSignalCenter::defaultCenter() {
    static auto* center = new LMNetSignalCenter;  // lives until the process ends
    return *center;
}

LMNetSignalCenter::LMNetSignalCenter(LMClientNet* net) : net_(net) {}

LMNetSignalCenter::~LMNetSignalCenter() {
    stopMonitor();
}

LMClientNet& LMNetSignalCenter::net() const {
    // A null net_ stands for the process's client net, which is looked up at the call and not in
    // the constructor.
    return net_ ? *net_ : LMClientNet::process();
}

void LMNetSignalCenter::startMonitor() {
    // monitoring_ records what was asked for, not whether the thread still runs: a second start is
    // ignored, a start after stopMonitor() goes through.
    if (monitoring_)
        return;
    monitoring_ = true;
    monitorThread_.start("singal thread", [this](LMClockThread::Run& run) {
        // The first pass comes before the first sleep, so the cells are filled without a second's
        // delay. A false from sleepFor() ends the loop.
        do {
            readSignals();
        } while (run.sleepFor(1s));
    });
}

void LMNetSignalCenter::stopMonitor() {
    monitoring_ = false;
    monitorThread_.stop();
}

void LMNetSignalCenter::readSignals() {
    const std::pair<std::int32_t, std::shared_ptr<SignalButtonCell> LMNetSignalCenter::*> order[] =
        {
            {lmnet::kNetTypeCdma1X, &LMNetSignalCenter::cell1X_},
            {lmnet::kNetTypeCdma3G, &LMNetSignalCenter::cell3G_},
            {lmnet::kNetTypeWireless, &LMNetSignalCenter::cellWireless_},
            {lmnet::kNetTypeWiFi, &LMNetSignalCenter::cellWifi_},
        };
    for (const auto& [type, member] : order) {
        auto connection = net().connection(type);
        if (!connection)
            continue;
        const int bars = connection->getSignal();
        std::shared_ptr<SignalButtonCell> cell;
        {
            // Copied under the lock, used after it: the copy keeps the cell alive if a setter
            // replaces it meanwhile, and setSignal() runs without m_ held.
            std::lock_guard g(m_);
            cell = this->*member;
        }
        if (cell)
            cell->setSignal(bars);
    }
}

void LMNetSignalCenter::setButtonCell1X(std::shared_ptr<SignalButtonCell> cell) {
    std::lock_guard g(m_);
    cell1X_ = std::move(cell);
}
void LMNetSignalCenter::setButtonCell3G(std::shared_ptr<SignalButtonCell> cell) {
    std::lock_guard g(m_);
    cell3G_ = std::move(cell);
}
void LMNetSignalCenter::setButtonCellWirelss(std::shared_ptr<SignalButtonCell> cell) {
    std::lock_guard g(m_);
    cellWireless_ = std::move(cell);
}
void LMNetSignalCenter::setButtonCellWifi(std::shared_ptr<SignalButtonCell> cell) {
    std::lock_guard g(m_);
    cellWifi_ = std::move(cell);
}
std::shared_ptr<SignalButtonCell> LMNetSignalCenter::buttonCell1X() const {
    std::lock_guard g(m_);
    return cell1X_;
}
std::shared_ptr<SignalButtonCell> LMNetSignalCenter::buttonCell3G() const {
    std::lock_guard g(m_);
    return cell3G_;
}
std::shared_ptr<SignalButtonCell> LMNetSignalCenter::buttonCellWirelss() const {
    std::lock_guard g(m_);
    return cellWireless_;
}
std::shared_ptr<SignalButtonCell> LMNetSignalCenter::buttonCellWifi() const {
    std::lock_guard g(m_);
    return cellWifi_;
}
