#pragma once
// Watches the machine's serial ports and reports them as they come and go.
//
// A port is reported by its stable name (the same for a given model's port whatever node
// number the kernel gave it, so a device list can name it), the path of the node to open, and an
// id that is unique for that appearance of the port in this process.
//
// Events run on the watcher's own thread, in this order: `started`; `arrived` once with the
// ports present at start (possibly none), or `failed` when nothing can be watched; then later
// `arrived` batches (ports that appeared together) and `removed` (one per reported port, when
// its node disappears; nothing else counts as a removal); `finished` last. A port still present
// when the watcher stops gets no removal. Callbacks may call requestStop(), never stop().
//
// Standard C++ only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

struct SerialPort {
    std::string name;      // stable base name, compared byte for byte with a device list
    std::string path;      // the node to open
    std::uint64_t id = 0;  // this appearance; its removal carries the same id

    bool operator==(const SerialPort&) const = default;
};

struct SerialPortEvents {
    std::function<void()> started;
    std::function<void(const std::vector<SerialPort>&)> arrived;
    std::function<void(const SerialPort&)> removed;
    std::function<void(const std::string& reason)> failed;  // in place of the first batch
    std::function<void()> finished;
};

class SerialPortWatcher {
  public:
    // Stops the thread (as stop()).
    virtual ~SerialPortWatcher() = default;

    // Starts the thread. Call once; empty callbacks are skipped.
    virtual void start(SerialPortEvents events) = 0;
    // Asks the thread to end and returns at once; any thread, also a callback.
    virtual void requestStop() = 0;
    // Asks the thread to end and returns once it has ended (after `finished`). Not from a
    // callback of this watcher. Harmless before start() and when called twice.
    virtual void stop() = 0;
};

// A new id for a port appearance (process-wide, never 0).
std::uint64_t nextSerialPortId();

}  // namespace lumora
