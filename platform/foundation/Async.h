#pragma once
// Work the main thread must not wait for (a card call, a look-up, a join, an association),
// started on a small shared pool of worker threads and continued on the main thread.
//
//     runAsync(window, [card] { return card->getIMSI(); },
//              [this](QString imsi) { ... });  // main thread, only while `window` lives
//
// The work runs on a pool thread and must not touch widgets or capture the context's `this`
// for anything but passing it back: the context may die while the work runs. `then` runs on
// the main thread through runOnMain(context, ...), so a window closed or replaced meanwhile
// drops it. The work may itself hand work to the main thread (runOnMainBlocking, a dialog):
// the main thread never waits for it.
//
// A failure never ends the process. What the work throws, or a pool that can make no thread
// for it, is logged with the work's name (where runAsync was called; WorkFailure.h) and
// delivered to the continuation: to the failure handler of withFailure(then, failed), else as
// `then` with a value-initialised result (`then()` for work returning void), which for the
// usual results (nullopt, false, an empty text or list, a record not read) means "no answer".
// Work whose value-initialised result could pass for a success takes withFailure(). What a
// continuation throws is logged the same way.
//
// The pool makes at most kMaxAsyncWorkers threads, as work needs them; further work queues in
// order. finishAsyncWork() ends them at the final shutdown.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <version>
#include <type_traits>
#include <utility>

#include "platform/core/WorkFailure.h"
#include "platform/foundation/MainThread.h"

namespace lumora {

inline constexpr int kMaxAsyncWorkers = 6;

// A piece of work that failed: its name and what it threw (or why it could not run).
struct AsyncFailure {
    std::string work;
    std::string what;
};

// A continuation with its own failure handler (see above).
template <class Then, class Failed>
struct WithFailure {
    Then then;
    Failed failed;
};
template <class Then, class Failed>
WithFailure<Then, Failed> withFailure(Then then, Failed failed) {
    return {std::move(then), std::move(failed)};
}

namespace detail {

// Where a piece of work was queued (its name in the log). Clang before 15 has no
// std::source_location with GCC's library (the fuzz build); the builtins it rests on are
// older and, as a default argument, name the caller just the same.
#if defined(__cpp_lib_source_location)
using WorkPlace = std::source_location;
#else
struct WorkPlace {
    static constexpr WorkPlace current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE(),
                                       const char* function = __builtin_FUNCTION()) noexcept {
        return {file, line, function};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }
    const char* file_;
    unsigned line_;
    const char* function_;
};
#endif

std::string asyncWorkName(const WorkPlace& where);

// One piece of pool work: run() on a pool thread; fail() instead, or after run() threw.
class AsyncJob {
  public:
    explicit AsyncJob(std::string name) : name_(std::move(name)) {}
    virtual ~AsyncJob() = default;
    virtual void run() = 0;
    virtual void fail(const AsyncFailure& failure) = 0;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

void submitAsync(std::unique_ptr<AsyncJob> job);

template <class T>
struct IsWithFailure : std::false_type {};
template <class A, class B>
struct IsWithFailure<WithFailure<A, B>> : std::true_type {};

template <class Work, class Then>
class ContinuedJob final : public AsyncJob {
  public:
    using Result = std::invoke_result_t<Work&>;

    ContinuedJob(std::string name, std::shared_ptr<QPointer<QObject>> guard, Work work, Then then)
        : AsyncJob(std::move(name)),
          guard_(std::move(guard)),
          work_(std::move(work)),
          then_(std::move(then)) {}

    void run() override {
        if constexpr (std::is_void_v<Result>) {
            work_();
            deliver([](Then& t) {
                if constexpr (IsWithFailure<Then>::value)
                    t.then();
                else
                    t();
            });
        } else {
            auto result = std::make_shared<Result>(work_());
            deliver([result](Then& t) {
                if constexpr (IsWithFailure<Then>::value)
                    t.then(std::move(*result));
                else
                    t(std::move(*result));
            });
        }
    }

    void fail(const AsyncFailure& failure) override {
        deliver([failure](Then& t) {
            if constexpr (IsWithFailure<Then>::value) {
                t.failed(failure);
            } else if constexpr (std::is_void_v<Result>) {
                t();
            } else {
                static_assert(std::is_default_constructible_v<Result>,
                              "work whose result cannot be value-initialised takes withFailure()");
                t(Result{});
            }
        });
    }

  private:
    // Hands the continuation to the main thread, once; it is destroyed there.
    template <class F>
    void deliver(F f) {
        if (delivered_)
            return;
        delivered_ = true;
        runOnMain([guard = guard_, name = this->name(), then = std::move(then_),
                   f = std::move(f)]() mutable {
            if (*guard)
                runLoggingFailure(name + " (continuation)", [&] { f(then); });
        });
    }

    std::shared_ptr<QPointer<QObject>> guard_;
    Work work_;
    Then then_;
    bool delivered_ = false;
};

}  // namespace detail

// Runs `work` on a pool thread (fire and forget; a failure is logged).
void runAsync(std::function<void()> work,
              detail::WorkPlace where = detail::WorkPlace::current());

// Runs `work` on a pool thread, then `then(result)` (or `then()` for work returning void) on
// the main thread unless `context` was destroyed meanwhile. Call it with `context` alive (on
// the main thread, or from a thread that keeps it alive for the call).
template <class Work, class Then>
void runAsync(const QObject* context, Work work, Then then,
              detail::WorkPlace where = detail::WorkPlace::current()) {
    if (!context)
        return;
    // The weak pointer is taken now, while the caller keeps the context alive.
    auto guard = std::make_shared<QPointer<QObject>>(const_cast<QObject*>(context));
    detail::submitAsync(std::make_unique<detail::ContinuedJob<Work, Then>>(
        detail::asyncWorkName(where), std::move(guard), std::move(work), std::move(then)));
}

// The final shutdown (windows gone, card and network events refused): waits until every
// queued and running piece of work has finished, running the main thread's posted calls
// meanwhile (pool work may wait for the main thread), and ends the pool's threads. Work
// queued later runs on a fresh pool. The one wait of the main thread for workers.
void finishAsyncWork();

// The number of pool threads alive now (tests: every thread ended at quit).
int asyncWorkerCount();

// Tests: the pool's next `count` attempts to make a thread fail as when the system has none
// left.
void failAsyncThreadsForTest(int count);

}  // namespace lumora
