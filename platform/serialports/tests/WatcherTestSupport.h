#pragma once
// What a watcher reported, in order, for tests to wait on and read.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/serialports/SerialPortWatcher.h"
#include "platform/testing/Eventually.h"

namespace lumora::test {

class WatchLog {
  public:
    struct Entry {
        char kind;  // 'S' started, 'A' arrival batch, 'R' removal, 'F' failed, 'E' finished
        std::vector<SerialPort> ports;
        std::string reason;
    };

    SerialPortEvents events() {
        SerialPortEvents e;
        e.started = [this] { add({'S', {}, {}}); };
        e.arrived = [this](const std::vector<SerialPort>& p) { add({'A', p, {}}); };
        e.removed = [this](const SerialPort& p) { add({'R', {p}, {}}); };
        e.failed = [this](const std::string& r) { add({'F', {}, r}); };
        e.finished = [this] { add({'E', {}, {}}); };
        return e;
    }

    std::vector<Entry> entries() const {
        std::lock_guard g(m_);
        return entries_;
    }
    // "S A(ttyA) R(ttyA) E": kinds with the names of their ports.
    std::string summary() const {
        std::lock_guard g(m_);
        std::string s;
        for (const auto& e : entries_) {
            if (!s.empty())
                s += ' ';
            s += e.kind;
            if (e.kind == 'A' || e.kind == 'R') {
                s += '(';
                for (std::size_t i = 0; i < e.ports.size(); ++i)
                    s += (i ? "," : "") + e.ports[i].name;
                s += ')';
            }
        }
        return s;
    }
    int count() const { return counter_.value(); }
    bool waitFor(int n) const { return counter_.waitFor(n); }
    // Every port that arrived, across batches, in order.
    std::vector<SerialPort> arrivals() const {
        std::vector<SerialPort> out;
        for (const auto& e : entries())
            if (e.kind == 'A')
                out.insert(out.end(), e.ports.begin(), e.ports.end());
        return out;
    }
    std::vector<SerialPort> removals() const {
        std::vector<SerialPort> out;
        for (const auto& e : entries())
            if (e.kind == 'R')
                out.push_back(e.ports.front());
        return out;
    }

  private:
    void add(Entry e) {
        {
            std::lock_guard g(m_);
            entries_.push_back(std::move(e));
        }
        counter_.add();
    }
    mutable std::mutex m_;
    std::vector<Entry> entries_;
    Counter counter_;
};

// The master side of a pseudo-terminal; the slave is a real character device (/dev/pts/N).
class Pty {
  public:
    Pty() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128] = {};
        if (::ptsname_r(fd_, name, sizeof name) != 0)
            throw std::runtime_error("ptsname");
        slave_ = name;
    }
    ~Pty() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& slave() const { return slave_; }

  private:
    int fd_ = -1;
    std::string slave_;
};

}  // namespace lumora::test
