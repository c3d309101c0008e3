/*
 * Runs one HTTP POST on a worker thread while a watchdog thread enforces the overall deadline, and
 * reports the outcome through one completion. The atomic state settles the races: a transfer
 * leaves kRunning once, either to kCancelled or to kCompleting, so an answer and a cancel cannot
 * both win. The mutex and condition tell the watchdog that the worker has ended, and a waiting
 * cancel() that the completion has.
 */
#include "LumoraClient/LoginTransfer.h"

#include <utility>

namespace lumora::client {

LoginTransfer::LoginTransfer(Options options, Completion completion)
    : options_(std::move(options)), completion_(std::move(completion)) {}

LoginTransfer::~LoginTransfer() {
    cancel();
    if (worker_.joinable())
        worker_.join();
    if (watchdog_.joinable())
        watchdog_.join();
}

void LoginTransfer::start() {
    int idle = kIdle;
    if (!state_.compare_exchange_strong(idle, kRunning))
        return;
    const Clock::TimePoint deadline = Clock::current().now() + options_.deadline;
    worker_ = std::thread([this] { run(); });
    watchdog_ = std::thread([this, deadline] {
        std::unique_lock lock(m_);
        cond_.waitUntil(lock, deadline, [&] { return workerDone_ || state_.load() == kCancelled; });
        if (!workerDone_ && state_.load() == kRunning) {
            // The answer is late: end the transfer; the worker reports the time-out.
            deadlinePassed_.store(true);
            lock.unlock();
            // deadlinePassed_ must be set before this, or run() would take the time-out for a
            // caller's cancel and drop the result.
            token_.cancel();
        }
    });
}

void LoginTransfer::run() {
    http::Request req;
    req.url = options_.url;
    req.method = "POST";  // the request data travels in the query; the body stays empty
    req.timeout = options_.hopTimeout;
    req.maxRedirects = 5;
    req.caFile = options_.caFile;
    req.httpsOnly = options_.httpsOnly;
    const http::Response resp = http::perform(req, &token_);

    Result r;
    if (resp.completed()) {
        r.answered = true;
        r.status = resp.status;
        r.body = resp.body;
        complete(r);
    } else if (resp.error != http::Error::Cancelled || deadlinePassed_.load()) {
        r.errorCode = resp.error == http::Error::Cancelled ? static_cast<int>(http::Error::TimedOut)
                                                           : resp.errorCode();
        complete(r);
    }
    // A cancel() by the caller drops the result: nothing is completed.
    std::lock_guard g(m_);
    workerDone_ = true;
    cond_.notify_all();
}

void LoginTransfer::complete(const Result& r) {
    int running = kRunning;
    if (!state_.compare_exchange_strong(running, kCompleting))
        return;
    {
        std::lock_guard g(m_);
        // Lets cancel() recognise the completion's own thread, which would otherwise wait for
        // itself.
        completingThread_ = std::this_thread::get_id();
    }
    if (completion_)
        completion_(r);
    std::lock_guard g(m_);
    completionDone_ = true;
    state_.store(kCompleted);
    cond_.notify_all();
}

void LoginTransfer::cancel() {
    int s = state_.load();
    // A failed exchange reloads s, so the loop ends once the state is cancelled or a completion
    // has claimed it.
    while ((s == kIdle || s == kRunning) && !state_.compare_exchange_weak(s, kCancelled)) {
    }
    token_.cancel();
    std::unique_lock lock(m_);
    cond_.notify_all();  // the watchdog stops waiting
    // Relies on the order of State: kCancelled lies below kCompleting, so a cancelled transfer
    // does not wait.
    if (state_.load() >= kCompleting && completingThread_ != std::this_thread::get_id())
        cond_.wait(lock, [&] { return completionDone_; });
}

}  // namespace lumora::client
