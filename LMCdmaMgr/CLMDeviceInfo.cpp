/*
 * Tracks which ports of one card have been seen and moves the record between absent and complete
 * as they come and go. matchName turns a port name into a bit, attachPort files a path and a
 * registration under that bit, and releasePort finds the slot again by registration alone. Slots,
 * found bits and state change together under m_, while the name fields are read without it.
 */
#include "LMCdmaMgr/CLMDeviceInfo.h"

unsigned CLMDeviceInfo::configuredPorts() const {
    return (Modem.empty() ? 0u : kModemPort) | (Diag.empty() ? 0u : kDiagPort) |
           (PCUI.empty() ? 0u : kPcuiPort);
}

// Modem wins when two fields hold the same name. An empty name is refused first because it would
// equal a field left empty.
unsigned CLMDeviceInfo::matchName(std::string_view baseName) const {
    if (baseName.empty())
        return 0;
    if (baseName == Modem)
        return kModemPort;
    if (baseName == Diag)
        return kDiagPort;
    if (baseName == PCUI)
        return kPcuiPort;
    return 0;
}

int CLMDeviceInfo::slotIndex(unsigned bit) {
    switch (bit) {
        case kModemPort:
            return 0;
        case kDiagPort:
            return 1;
        case kPcuiPort:
            return 2;
    }
    // Lets attachPort refuse 0 or a combination of bits before it indexes slots_.
    return -1;
}

int CLMDeviceInfo::state() const {
    std::lock_guard g(m_);
    return state_;
}

void CLMDeviceInfo::setState(int state) {
    std::lock_guard g(m_);
    state_ = state;
}

unsigned CLMDeviceInfo::foundPorts() const {
    std::lock_guard g(m_);
    return found_;
}

std::string CLMDeviceInfo::path(unsigned bit) const {
    std::lock_guard g(m_);
    return slots_[slotIndex(bit)].path;
}

std::string CLMDeviceInfo::pcuiPath() const {
    return path(kPcuiPort);
}
std::string CLMDeviceInfo::diagPath() const {
    return path(kDiagPort);
}
std::string CLMDeviceInfo::modemPath() const {
    return path(kModemPort);
}

bool CLMDeviceInfo::attachPort(unsigned bit, const std::string& path, std::uint64_t registration) {
    const int i = slotIndex(bit);
    if (i < 0)
        return false;
    std::lock_guard g(m_);
    if (slots_[i].registration != 0)
        return false;
    slots_[i] = {path, registration};
    found_ |= bit;
    // With Modem and PCUI configured the target is 1|4 = 5: PCUI alone gives 4, then Modem makes 5
    // and completes the card.
    if (found_ == configuredPorts() && state_ == kAbsent)
        state_ = kPortsComplete;
    return true;
}

unsigned CLMDeviceInfo::releasePort(std::uint64_t registration) {
    if (registration == 0)
        return 0;
    std::lock_guard g(m_);
    for (unsigned bit : {kModemPort, kDiagPort, kPcuiPort}) {
        Slot& s = slots_[slotIndex(bit)];
        if (s.registration != registration)
            continue;
        s = {};
        found_ &= ~bit;
        // A card in kOpening keeps that state when one of its ports goes.
        if (state_ == kPortsComplete)
            state_ = kAbsent;
        return bit;
    }
    return 0;
}

void CLMDeviceInfo::forgetRegistrations() {
    std::lock_guard g(m_);
    // Zero marks a slot as free, so attachPort may overwrite it and releasePort no longer matches
    // it.
    for (auto& s : slots_)
        s.registration = 0;
}

bool CLMDeviceInfo::holdsPorts() const {
    std::lock_guard g(m_);
    for (const auto& s : slots_)
        if (s.registration != 0)
            return true;
    return false;
}
