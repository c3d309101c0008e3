#include "platform/foundation/Async.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Thread.h"

namespace lumora {
namespace {

class Pool {
  public:
    ~Pool() { finish(false); }

    void submit(std::function<void()> work) {
        std::lock_guard g(m_);
        queue_.push_back(std::move(work));
        if (idle_ == 0 && static_cast<int>(workers_.size()) < kMaxAsyncWorkers)
            workers_.emplace_back([this] { serve(); });
        else
            cv_.notify_one();
    }

    // Waits for the queue to drain and the workers to end; on the main thread it runs the
    // posted calls meanwhile, since pool work may be waiting for one.
    void finish(bool onMainLoop) {
        std::unique_lock l(m_);
        stopping_ = true;
        cv_.notify_all();
        // Work still running may queue more (and so make a worker): loop until none is left.
        while (!workers_.empty()) {
            if (onMainLoop) {
                while (ended_ < static_cast<int>(workers_.size())) {
                    l.unlock();
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    l.lock();
                }
            }
            std::vector<std::thread> workers;
            workers.swap(workers_);
            l.unlock();
            for (auto& t : workers)
                t.join();
            l.lock();
            ended_ -= static_cast<int>(workers.size());
        }
        stopping_ = false;
    }

    int count() const {
        std::lock_guard g(m_);
        return static_cast<int>(workers_.size()) - ended_;
    }

  private:
    void serve() {
        setCurrentThreadName("async worker");
        std::unique_lock l(m_);
        for (;;) {
            ++idle_;
            cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty())
                break;  // stopping, and nothing left
            auto work = std::move(queue_.front());
            queue_.pop_front();
            l.unlock();
            work();
            work = nullptr;
            l.lock();
        }
        ++ended_;
        l.unlock();
        // A finish() on the main thread checks again.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    int idle_ = 0;
    int ended_ = 0;
    bool stopping_ = false;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void runAsync(std::function<void()> work) {
    pool().submit(std::move(work));
}

void finishAsyncWork() {
    pool().finish(isMainThread());
}

int asyncWorkerCount() {
    return pool().count();
}

}  // namespace lumora
