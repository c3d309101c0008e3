#pragma once
// One supported card of the device list "DeviceReg.xml": the names of its serial ports, the AT
// command engine library that drives it and that engine's AT command description file, plus
// what the device manager has seen of it so far.
//
// Ownership: shared (std::shared_ptr) by the device list, the device manager's current card
// and the data-card object, so the record stays valid while any of them refers to it.
// Threads: the texts from the file are fixed once the list is loaded and may be read anywhere;
// the port state is behind the record's own lock, every accessor may be called from any thread.
//
// Standard C++ only.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class CLMDeviceInfo {
  public:
    // Bits of the card's ports in foundPorts().
    static constexpr unsigned kModemPort = 1;
    static constexpr unsigned kDiagPort = 2;
    static constexpr unsigned kPcuiPort = 4;
    // Record states.
    static constexpr int kAbsent = 0;
    static constexpr int kPortsComplete = 1;
    static constexpr int kOpening = 2;  // opening or open

    // From the file (empty when missing); a port name is configured when it is not empty.
    std::string id;
    std::string DeviceModel;
    std::string PCUI;
    std::string Diag;
    std::string Modem;
    std::string DllName;
    std::string XmlFile;

    // Bits of the configured port names.
    unsigned configuredPorts() const;
    // The slot a port's base name takes: its Modem name, then Diag, then PCUI; 0 for none.
    unsigned matchName(std::string_view baseName) const;

    int state() const;
    void setState(int state);
    unsigned foundPorts() const;
    std::string pcuiPath() const;
    std::string diagPath() const;
    std::string modemPath() const;

    // Takes a port into its slot: stores its path and its removal registration and sets its
    // found bit; the state becomes "ports complete" when every configured port is found and the
    // card is not being opened. False when the slot already holds a port (a second card of
    // the same model): the first one keeps it.
    bool attachPort(unsigned bit, const std::string& path, std::uint64_t registration);
    // Releases the slot that holds `registration` (path, found bit, registration); returns its
    // bit, or 0 when no slot holds it.
    unsigned releasePort(std::uint64_t registration);
    // The watcher that gave the registrations stopped: they are dropped (paths and found bits
    // stay) so that the next watcher's reports of the same ports are taken in.
    void forgetRegistrations();
    // True while a slot holds a registered port.
    bool holdsPorts() const;

  private:
    struct Slot {
        std::string path;
        std::uint64_t registration = 0;
    };
    static int slotIndex(unsigned bit);
    std::string path(unsigned bit) const;

    mutable std::mutex m_;
    int state_ = kAbsent;
    unsigned found_ = 0;
    Slot slots_[3];  // Modem, Diag, PCUI
};
