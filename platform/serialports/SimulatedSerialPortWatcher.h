#pragma once
// A serial-port watcher driven by the test: ports are plugged and unplugged by call, and the
// events reach the handler on the watcher's own thread in the order the calls were made, as
// the real watcher's would.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialports/SerialPortWatcher.h"

namespace lumora {

class SimulatedSerialPortWatcher final : public SerialPortWatcher {
  public:
    explicit SimulatedSerialPortWatcher(std::string threadName = "sim ports");
    ~SimulatedSerialPortWatcher() override;

    void start(SerialPortEvents events) override;
    void requestStop() override;
    void stop() override;

    // Ports (name and path; the id is given here) that appear together: before start() they
    // join the first batch, afterwards they form a batch of their own. Returns them with ids.
    std::vector<SerialPort> plug(std::vector<SerialPort> ports);
    // The port with this id disappears. False when no such port is present.
    bool unplug(std::uint64_t id);
    // Every present port whose path is `path` disappears; returns how many.
    int unplugPath(const std::string& path);
    // The watch cannot be set up: `failed` with `reason` replaces the first batch.
    void failStart(std::string reason);
    // Returns once every event queued so far has been handled. Not from a callback.
    void drain();

  private:
    struct Event {
        bool removal = false;
        std::vector<SerialPort> ports;
    };
    void run();

    std::string threadName_;
    SerialPortEvents events_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Event> queue_;
    std::vector<SerialPort> initial_;
    std::map<std::uint64_t, SerialPort> present_;
    std::string failReason_;
    bool failStart_ = false;
    bool started_ = false;
    bool stop_ = false;
    std::uint64_t queued_ = 0;
    std::uint64_t handled_ = 0;
    std::mutex lifecycle_;
    std::thread thread_;
};

}  // namespace lumora
