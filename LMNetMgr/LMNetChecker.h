#pragma once
// LMNetChecker: the network monitor that finds whether the machine is on line. For now only
// what the connections call: a line drop restarts it (stopCheck(), then startCheck()).
//
// Threads: any.
#include <atomic>

class LMNetChecker {
  public:
    // The process's monitor, made on first use and kept until the process ends.
    static LMNetChecker& Instance();

    void startCheck();
    void stopCheck();
    // True between startCheck() and stopCheck().
    bool isChecking() const { return checking_.load(); }

  private:
    LMNetChecker() = default;
    std::atomic<bool> checking_{false};
};
