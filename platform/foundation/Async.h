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
// The pool makes at most kMaxAsyncWorkers threads, as work needs them; further work queues in
// order. finishAsyncWork() ends them at the final shutdown.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/foundation/MainThread.h"

namespace lumora {

inline constexpr int kMaxAsyncWorkers = 6;

// Runs `work` on a pool thread (fire and forget).
void runAsync(std::function<void()> work);

// Runs `work` on a pool thread, then `then(result)` (or `then()` for work returning void) on
// the main thread unless `context` was destroyed meanwhile. Call it with `context` alive (on
// the main thread, or from a thread that keeps it alive for the call).
template <class Work, class Then>
void runAsync(const QObject* context, Work work, Then then) {
    if (!context)
        return;
    // The weak pointer is taken now, while the caller keeps the context alive.
    auto guard = std::make_shared<QPointer<QObject>>(const_cast<QObject*>(context));
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        runAsync([guard, work = std::move(work), then = std::move(then)]() mutable {
            work();
            runOnMain([guard, then = std::move(then)]() mutable {
                if (*guard)
                    then();
            });
        });
    } else {
        runAsync([guard, work = std::move(work), then = std::move(then)]() mutable {
            auto result = std::make_shared<Result>(work());
            runOnMain([guard, then = std::move(then), result]() mutable {
                if (*guard)
                    then(std::move(*result));
            });
        });
    }
}

// The final shutdown (windows gone, card and network events refused): waits until every
// queued and running piece of work has finished, running the main thread's posted calls
// meanwhile (pool work may wait for the main thread), and ends the pool's threads. Work
// queued later runs on a fresh pool. The one wait of the main thread for workers.
void finishAsyncWork();

// The number of pool threads alive now (tests: every thread ended at quit).
int asyncWorkerCount();

}  // namespace lumora
