#include "LMNetMgr/SwitchSampler.h"

#include "platform/core/Clock.h"

namespace lmnet {

// One sampling's stop mark. The wait is on a deadline set before the `waiting` hook runs.
struct SwitchSampler::Run {
    std::mutex m;
    lumora::ClockCondition cv{m};
    bool stopped = false;

    void stop() {
        std::lock_guard g(m);
        stopped = true;
        cv.notify_all();
    }
    bool isStopped() {
        std::lock_guard g(m);
        return stopped;
    }
};

SwitchSampler::SwitchSampler(Hooks hooks) : hooks_(std::move(hooks)) {}

SwitchSampler::~SwitchSampler() {
    join();
}

void SwitchSampler::join() {
    stop();
    thread_.join();
}

bool SwitchSampler::start() {
    auto run = std::make_shared<Run>();
    std::lock_guard g(m_);
    if (run_)
        run_->stop();
    if (!thread_.start("network switch montior thread",
                       [this, run](lumora::StoppableThread::Run&) { sample(*run); }))
        return false;
    run_ = std::move(run);
    return true;
}

void SwitchSampler::stop() {
    std::lock_guard g(m_);
    if (run_)
        run_->stop();
    thread_.stop();
}

bool SwitchSampler::isRunning() const {
    return thread_.isRunning();
}

void SwitchSampler::sample(Run& run) {
    if (run.isStopped())
        return;
    if (hooks_.mayStart && !hooks_.mayStart())
        return;
    int inRow = 0;
    for (;;) {
        const auto deadline = lumora::Clock::current().now() + kWait;
        if (hooks_.waiting)
            hooks_.waiting();
        {
            std::unique_lock lock(run.m);
            if (run.cv.waitUntil(lock, deadline, [&] { return run.stopped; }))
                return;
        }
        const int signal = hooks_.readSignal ? hooks_.readSignal() : 0;
        inRow = signal == 0 ? 0 : inRow + 1;
        if (inRow < kReadings)
            continue;
        // The stop mark is checked once more right before the post: a sampler stopped while
        // the last reading was taken stays silent.
        if (hooks_.adviceWanted && hooks_.adviceWanted() && !run.isStopped() && hooks_.post)
            hooks_.post();
        return;
    }
}

}  // namespace lmnet
