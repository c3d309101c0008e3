#pragma once
// The sampling behind the advice to switch from 3G to WiFi: on a thread of its own it reads the
// WiFi signal every 4 s (on lumora::Clock::current()); a reading of 0 starts the count again,
// and after ten non-zero readings in a row (40 s of WiFi in reach) it posts once, when the
// user asked for the advice. Then, and on a stop, the thread ends.
//
// Before the first wait it asks mayStart(): the advice is only for a WiFi that came into reach
// after the 3G link came up, on a 3G link.
//
// Threads: start() and stop() may be called from any thread, also from the hooks. stop() sets
// a stop mark that the thread checks after every wait, wakes it, and joins it unless called on
// the sampling thread itself (that thread then ends on its own and the next start() or the
// destructor joins it). A stopped sampler never posts. The hooks run on the sampling thread.
//
// Standard C++ only, so ThreadSanitizer covers it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    // stop().
    ~SwitchSampler();
    SwitchSampler(const SwitchSampler&) = delete;
    SwitchSampler& operator=(const SwitchSampler&) = delete;

    // Stops a running sampling first, then starts a new one. False when the thread could not
    // be made.
    bool start();
    void stop();
    // True while a sampling thread runs.
    bool isRunning() const;

  private:
    struct Run;
    void sample(const std::shared_ptr<Run>& run);
    void joinRetired();

    const Hooks hooks_;
    mutable std::mutex m_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
    std::vector<std::thread> retired_;  // ended by stop() from their own thread
};

}  // namespace lmnet
