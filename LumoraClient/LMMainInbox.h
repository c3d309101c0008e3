#pragma once
// Hands work from any thread to the main thread on behalf of one owner, in the order posted,
// and drops what has not run once the owner closes it. Unlike runOnMain(context, fn) it needs
// no QObject that a worker could see dying: the worker only touches the inbox's shared state.
//
// post() from any thread (on the main thread too: the work still waits its turn in the main
// loop). close() on the main thread, before the owner goes; work that has not run by then
// never runs. Copies share one inbox.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/foundation/MainThread.h"

class LMMainInbox {
  public:
    LMMainInbox() : open_(std::make_shared<std::atomic<bool>>(true)) {}

    void post(std::function<void()> fn) const {
        if (!open_->load())
            return;
        lumora::runOnMain([open = open_, fn = std::move(fn)] {
            if (open->load())
                fn();
        });
    }
    void close() const { open_->store(false); }
    bool isOpen() const { return open_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> open_;
};
