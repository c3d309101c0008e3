#include "platform/foundation/Async.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/Thread.h"

namespace lumora {
namespace {

// Fire and forget: a failure is only logged.
class PlainJob final : public detail::AsyncJob {
  public:
    PlainJob(std::string name, std::function<void()> work)
        : AsyncJob(std::move(name)), work_(std::move(work)) {}
    void run() override { work_(); }
    void fail(const AsyncFailure&) override {}

  private:
    std::function<void()> work_;
};

class Pool {
  public:
    ~Pool() { finish(false); }

    void submit(std::unique_ptr<detail::AsyncJob> job) {
        std::unique_lock l(m_);
        queue_.push_back(std::move(job));
        if (idle_ > 0 || static_cast<int>(workers_.size()) >= kMaxAsyncWorkers) {
            cv_.notify_one();
            return;
        }
        std::string why;
        try {
            if (failThreads_ > 0) {
                --failThreads_;
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            workers_.emplace_back([this] { serve(); });
            return;
        } catch (const std::system_error& e) {
            why = e.what();
        }
        // No thread could be made. A worker still running takes the job in its turn; without
        // one the job fails here, never left queued for nobody.
        if (static_cast<int>(workers_.size()) - ended_ > 0)
            return;
        auto failed = std::move(queue_.back());
        queue_.pop_back();
        l.unlock();
        const AsyncFailure f{failed->name(), "no thread could be made: " + why};
        logWorkFailure(f.work, f.what);
        runLoggingFailure(f.work, [&] { failed->fail(f); });
    }

    void failThreads(int count) {
        std::lock_guard g(m_);
        failThreads_ = count;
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
            auto job = std::move(queue_.front());
            queue_.pop_front();
            l.unlock();
            if (auto what = runLoggingFailure(job->name(), [&] { job->run(); })) {
                const AsyncFailure f{job->name(), *what};
                runLoggingFailure(job->name(), [&] { job->fail(f); });
            }
            runLoggingFailure(job->name(), [&] { job.reset(); });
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
    std::deque<std::unique_ptr<detail::AsyncJob>> queue_;
    std::vector<std::thread> workers_;
    int idle_ = 0;
    int ended_ = 0;
    bool stopping_ = false;
    int failThreads_ = 0;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

namespace detail {

std::string asyncWorkName(const WorkPlace& where) {
    std::string file = where.file_name();
    if (const auto slash = file.rfind('/'); slash != std::string::npos)
        file.erase(0, slash + 1);
    return std::string(where.function_name()) + " (" + file + ":" + std::to_string(where.line()) +
           ")";
}

void submitAsync(std::unique_ptr<AsyncJob> job) {
    pool().submit(std::move(job));
}

}  // namespace detail

void runAsync(std::function<void()> work, detail::WorkPlace where) {
    pool().submit(std::make_unique<PlainJob>(detail::asyncWorkName(where), std::move(work)));
}

void failAsyncThreadsForTest(int count) {
    pool().failThreads(count);
}

void finishAsyncWork() {
    pool().finish(isMainThread());
}

int asyncWorkerCount() {
    return pool().count();
}

}  // namespace lumora
