#pragma once
// The Linux serial-port watcher: inotify on a folder of device nodes (/dev by default).
//
// Which entries are ports: names that begin with "tty" (virtual consoles "tty", "ttyN" and
// "ttyprintk" excepted) whose target is a character device; a legacy UART that sysfs reports as
// absent (type 0) is left out. Entries may be symlinks (the simulated card's ports are symlinks
// to pseudo-terminals in a folder of their own).
//
// Stable names: the kernel numbers ttyUSB/ttyACM nodes in the order they appear, so the name
// a device list can use comes from sysfs: a port of a USB device is named
// "usb-<idVendor>_<idProduct>-if<bInterfaceNumber>" (for example "usb-12d1_1001-if02"), which is
// the same for every card of a model and every socket. (The /dev/serial/by-id names carry the
// unit's serial number and appear only once udev has run, so they are not used.) A port that
// sysfs does not place on a USB interface keeps its entry name.
//
// Appearances that arrive in one read of the inotify queue form one batch; a queue overflow
// rescans the folder. Removals are node deletions and renames away; attribute changes, opens
// and closes are not watched.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serialports/SerialPortWatcher.h"

namespace lumora {

struct LinuxSerialPortOptions {
    std::string folder = "/dev";
    std::string sysfsRoot = "/sys";
    std::string threadName = "serial ports";  // cut to 15 bytes
    // Tests: runs on the watcher's thread once the watch is set, before the first scan.
    std::function<void()> afterWatchSet;
};

class LinuxSerialPortWatcher final : public SerialPortWatcher {
  public:
    explicit LinuxSerialPortWatcher(LinuxSerialPortOptions options = {});
    ~LinuxSerialPortWatcher() override;

    void start(SerialPortEvents events) override;
    void requestStop() override;
    void stop() override;

  private:
    void run();
    bool setUp(std::string& reason);
    void tearDown();
    // Reads every queued inotify event and delivers them in order.
    void drainEvents();
    void rescan(std::vector<SerialPort>& batch);
    void appeared(const std::string& entry, std::vector<SerialPort>& batch);
    void disappeared(const std::string& entry, std::vector<SerialPort>& batch);
    void flush(std::vector<SerialPort>& batch);
    void removeAll(std::vector<SerialPort>& batch);

    LinuxSerialPortOptions options_;
    SerialPortEvents events_;
    std::mutex m_;  // start/stop against each other
    std::thread thread_;
    int wakeFd_ = -1;
    int inotifyFd_ = -1;
    int watch_ = -1;
    struct Present {
        SerialPort port;
        std::uint64_t entryId = 0;  // the folder entry's own inode: tells a new node apart
    };
    std::map<std::string, Present> present_;  // by entry name; watcher thread only
};

namespace serialports {

// True when a folder entry's name is one of a serial port (before looking at what it is).
bool isSerialPortName(std::string_view entry);

// The stable name sysfs gives the tty `kernelName` ("ttyUSB2"), or empty when it is not a port
// of a USB interface.
std::string stableName(const std::string& sysfsRoot, const std::string& kernelName);

// True when sysfs says there is no hardware behind the tty (an unused legacy UART slot).
bool absentUart(const std::string& sysfsRoot, const std::string& kernelName);

// What the watcher reports for `entry` in `folder`: its stable name and path; false when the
// entry is not a serial port (wrong name, not a character device, gone).
bool describePort(const std::string& folder, const std::string& sysfsRoot, const std::string& entry,
                  SerialPort& out);

}  // namespace serialports

}  // namespace lumora
