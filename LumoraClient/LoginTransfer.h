#pragma once
// One account login transfer: the signed request posted to the login address on a worker
// thread of its own, bounded by a deadline, with one completion.
//
//   LoginTransfer t(options, [](const LoginTransfer::Result& r) { ... });  // not started
//   t.start();                 // returns at once
//   t.cancel();                // any thread: the completion will not run (see below)
//
// Contract:
// - The request is a POST of `url` (the login address with the request data as its query)
//   with an empty body; each hop is bounded by `hopTimeout`, the whole transfer by `deadline`
//   from start(), both on Clock::current(). Redirects are followed (at most 5), with
//   `httpsOnly` only to https addresses.
// - The completion runs exactly once per started transfer, on a worker thread, unless
//   cancel() came first: with the answer (any HTTP status), with the transfer's error code
//   (platform/http's negative codes), or with Error::TimedOut (-1001) when the deadline passed
//   first (the transfer is cancelled then). The completion must not call cancel() or destroy
//   the object; it typically hands the result to the main thread.
// - cancel() decides the race with the answer: once it returns, the completion has either
//   finished or will never run. It waits for a completion that is running on another thread.
// - The destructor cancels and joins the threads.
//
// Standard C++ (no Qt), so the race is checked under ThreadSanitizer. Nothing here logs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/http/Http.h"

namespace lumora::client {

class LoginTransfer {
  public:
    struct Options {
        std::string url;
        std::string caFile;  // extra trusted authority (the deployment's), may be empty
        bool httpsOnly = true;
        Clock::Duration hopTimeout = std::chrono::seconds(15);
        Clock::Duration deadline = std::chrono::seconds(20);
    };
    struct Result {
        bool answered = false;  // an answer was received to its end
        long status = 0;        // its HTTP status
        std::string body;       // its body
        int errorCode = 0;      // when not answered: the transfer's (negative) code
    };
    using Completion = std::function<void(const Result&)>;

    LoginTransfer(Options options, Completion completion);
    ~LoginTransfer();
    LoginTransfer(const LoginTransfer&) = delete;
    LoginTransfer& operator=(const LoginTransfer&) = delete;

    // Starts the worker; only the first call does anything.
    void start();
    // See the contract. Safe before start(), twice, and from any thread but the completion's.
    void cancel();
    // The completion has run or is running.
    bool completed() const { return state_.load() >= kCompleting; }

  private:
    enum State : int { kIdle, kRunning, kCancelled, kCompleting, kCompleted };
    void run();
    void complete(const Result& r);

    Options options_;
    Completion completion_;
    http::CancelToken token_;
    std::atomic<int> state_{kIdle};
    std::atomic<bool> deadlinePassed_{false};

    std::mutex m_;
    ClockCondition cond_{m_};
    bool workerDone_ = false;           // under m_
    bool completionDone_ = false;       // under m_
    std::thread::id completingThread_;  // under m_

    std::thread worker_;
    std::thread watchdog_;
};

}  // namespace lumora::client
