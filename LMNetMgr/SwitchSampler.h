#pragma once
// The sampling behind the advice to switch from 3G to WiFi: on a thread of its own it reads the
// WiFi signal every 4 s (on lumora::Clock::current()); a reading of 0 starts the count again,
// and after ten non-zero readings in a row (40 s of WiFi in reach) it posts once, when the
// user asked for the advice. Then, and on a stop, the thread ends.
//
// Before the first wait it asks mayStart(): the advice is only for a WiFi that came into reach
// after the 3G link came up, on a 3G link.
//
// Threads: start() and stop() may be called from any thread, also from the hooks, and neither
// waits for the sampling thread: stop() sets the run's stop mark, which the thread checks after
// every wait, wakes it and returns; a start() begins its run once the run before it has ended
// (lumora::StoppableThread). So a stop from the thread that posted a network event never waits
// for a sampling thread that may itself be waiting for another thread (a hook handing the post
// to the main thread). A stopped run never posts (a post already under way cannot be taken
// back). The hooks run on the sampling thread. The destructor stops and joins (the final
// shutdown, never from a hook).
//
// Standard C++ only, so ThreadSanitizer covers it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/StoppableThread.h"

namespace lmnet {

class SwitchSampler {
  public:
    static constexpr std::chrono::seconds kWait{4};
    static constexpr int kReadings = 10;

    struct Hooks {
        // False: end at once (no WiFi object, WiFi already in reach, or no 3G link).
        std::function<bool()> mayStart;
        // The WiFi signal now, 0 when none.
        std::function<int()> readSignal;
        // Whether the user wants the advice (read once the ten readings are in).
        std::function<bool()> adviceWanted;
        std::function<void()> post;
        // Tests: called just before each wait begins (its deadline is already set).
        std::function<void()> waiting;
    };

    explicit SwitchSampler(Hooks hooks);
    // stop(), then waits for the sampling thread.
    ~SwitchSampler();
    SwitchSampler(const SwitchSampler&) = delete;
    SwitchSampler& operator=(const SwitchSampler&) = delete;

    // Stops a running sampling and starts a new one, which begins once the old one has ended.
    // False when the thread could not be made.
    bool start();
    // Asks the sampling to end; no wait.
    void stop();
    // stop(), then waits for the sampling thread: the final shutdown only, never from a hook.
    void join();
    // True from start() until the last sampling thread has ended.
    bool isRunning() const;

  private:
    struct Run;
    void sample(Run& run);

    const Hooks hooks_;
    mutable std::mutex m_;
    std::shared_ptr<Run> run_;  // the newest run's stop mark
    lumora::StoppableThread thread_;
};

}  // namespace lmnet
