#include "LMNetMgr/SwitchSampler.h"

#include <atomic>
#include <system_error>

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"

namespace lmnet {

struct SwitchSampler::Run {
    std::mutex m;
    lumora::ClockCondition cv{m};
    bool stopped = false;
    std::atomic<bool> running{true};
};

SwitchSampler::SwitchSampler(Hooks hooks) : hooks_(std::move(hooks)) {}

SwitchSampler::~SwitchSampler() {
    stop();
    std::lock_guard g(m_);
    // Only a destructor that runs on the sampling thread itself finds it here.
    for (auto& t : retired_)
        if (t.joinable())
            t.get_id() == std::this_thread::get_id() ? t.detach() : t.join();
    retired_.clear();
}

bool SwitchSampler::start() {
    stop();
    joinRetired();
    auto run = std::make_shared<Run>();
    std::lock_guard g(m_);
    try {
        thread_ = std::thread([this, run] {
            lumora::setCurrentThreadName("network switch montior thread");
            sample(run);
            run->running.store(false);
        });
    } catch (const std::system_error&) {
        return false;
    }
    run_ = std::move(run);
    return true;
}

void SwitchSampler::stop() {
    std::shared_ptr<Run> run;
    std::thread t;
    {
        std::lock_guard g(m_);
        run = std::move(run_);
        t = std::move(thread_);
    }
    if (run) {
        std::lock_guard g(run->m);
        run->stopped = true;
        run->cv.notify_all();
    }
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id()) {
        // A hook stopping its own sampling: the thread ends once the hook returns.
        std::lock_guard g(m_);
        retired_.push_back(std::move(t));
        return;
    }
    t.join();
}

bool SwitchSampler::isRunning() const {
    std::lock_guard g(m_);
    return run_ && run_->running.load();
}

void SwitchSampler::joinRetired() {
    std::vector<std::thread> retired;
    {
        std::lock_guard g(m_);
        retired.swap(retired_);
    }
    for (auto& t : retired) {
        if (!t.joinable())
            continue;
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
            continue;
        }
        t.join();
    }
}

void SwitchSampler::sample(const std::shared_ptr<Run>& run) {
    const auto stopped = [&] {
        std::lock_guard g(run->m);
        return run->stopped;
    };
    if (hooks_.mayStart && !hooks_.mayStart())
        return;
    int inRow = 0;
    for (;;) {
        const auto deadline = lumora::Clock::current().now() + kWait;
        if (hooks_.waiting)
            hooks_.waiting();
        {
            std::unique_lock lock(run->m);
            if (run->cv.waitUntil(lock, deadline, [&] { return run->stopped; }))
                return;
        }
        const int signal = hooks_.readSignal ? hooks_.readSignal() : 0;
        inRow = signal == 0 ? 0 : inRow + 1;
        if (inRow < kReadings)
            continue;
        // The stop mark is checked once more right before the post: a sampler stopped while
        // the last reading was taken stays silent.
        if (hooks_.adviceWanted && hooks_.adviceWanted() && !stopped() && hooks_.post)
            hooks_.post();
        return;
    }
}

}  // namespace lmnet
