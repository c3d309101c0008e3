#pragma once
// The simulated card stops reading its AT port, as a card whose firmware hangs does: the
// port's buffers fill and the link's next write finds no room. Shared by the engine's and the
// device manager's tests.
//
// The card's reader thread is parked by a signal while it waits for input (it holds no lock
// then, so the card's writer, its state and the clock go on working); the port is then
// stuffed through a second descriptor on the terminal, opened before the link asks for
// exclusive use. Line feeds only: the card skips them when it reads again.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/testing/Eventually.h"
#include "sim/card/SimCard.h"

namespace stalltest {

// The id of a thread of this process named `name`, when it sits in poll(); 0 when none does.
inline pid_t ThreadInPoll(const std::string& name) {
    namespace fs = std::filesystem;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name)
            continue;
        std::ifstream call(task.path() / "syscall");
        long number = -1;
        if (!(call >> number))
            continue;
#ifdef SYS_poll
        if (number == SYS_poll)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
#endif
        if (number == SYS_ppoll)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// A thread named `name` sits in poll(): the serial link's send thread does only while a write
// waits for room (it waits for commands and replies on condition variables).
inline bool ThreadWaitsInPoll(const std::string& name) {
    return ThreadInPoll(name) != 0;
}

namespace detail {
inline int g_park[2] = {-1, -1};
inline std::atomic<int> g_parked{0};

// Runs on the thread it parks, in the middle of its poll(), holding none of its locks; it
// leaves when a byte comes down the pipe (async-signal-safe calls only).
inline void Park(int) {
    const int saved = errno;
    g_parked.fetch_add(1);
    char byte = 0;
    while (::read(g_park[0], &byte, 1) < 0 && errno == EINTR) {
    }
    g_parked.fetch_sub(1);
    errno = saved;
}
}  // namespace detail

class CardStopsReading {
  public:
    // Before the link opens the card's port.
    explicit CardStopsReading(lumora::sim::SimCard& card) {
        stuffer_ = ::open(card.atDevice().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (stuffer_ < 0)
            throw std::runtime_error("open " + card.atDevice());
        if (detail::g_park[0] < 0 && ::pipe2(detail::g_park, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        struct sigaction sa {};
        sa.sa_handler = &detail::Park;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kSignal, &sa, nullptr);
    }
    ~CardStopsReading() {
        resume();
        ::close(stuffer_);
    }
    CardStopsReading(const CardStopsReading&) = delete;
    CardStopsReading& operator=(const CardStopsReading&) = delete;

    // The card's reader is parked while it waits for input (so the card holds no lock and the
    // rest of it works on) and the port fills up. False when the reader could not be parked.
    bool stop() {
        pid_t reader = 0;
        if (!lumora::test::eventually(
                [&] { return (reader = ThreadInPoll("sim card read")) != 0; }))
            return false;
        if (::syscall(SYS_tgkill, ::getpid(), reader, kSignal) != 0)
            return false;
        if (!lumora::test::eventually([] { return detail::g_parked.load() == 1; }))
            return false;
        parked_ = true;
        const std::string block(512, '\n');
        for (;;) {
            const ssize_t n = ::write(stuffer_, block.data(), block.size());
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            // The terminal hands what it holds on to the card's side on a kernel worker, which
            // may free room a moment after a refused write: full means no room for a while.
            pollfd p{stuffer_, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                return true;
        }
    }
    // The card reads again (and skips the line feeds).
    void resume() {
        if (!parked_)
            return;
        parked_ = false;
        const char byte = 'r';
        [[maybe_unused]] const auto n = ::write(detail::g_park[1], &byte, 1);
        lumora::test::eventually([] { return detail::g_parked.load() == 0; });
    }

  private:
    static constexpr int kSignal = SIGUSR2;
    int stuffer_ = -1;
    bool parked_ = false;
};

}  // namespace stalltest
