/*
 * Lets one terminal state per begin() through as the task's outcome. The mutex covers the serial
 * and the open flag together, so two threads offering at once cannot both win.
 */
#include "LumoraClient/LMTaskGate.h"

namespace lmclient {

std::optional<TaskResult> resultForState(std::int32_t state) {
    switch (state) {
        case 2:
        case 8:
            return kResultSucceeded;
        case 4:
            return kResultFailed;
        case 6:
            return kResultCancelled;
        default:
            return std::nullopt;
    }
}

std::uint64_t LMTaskGate::begin() {
    std::lock_guard g(m_);
    open_ = true;
    // close() leaves the serial alone, so a reopened gate does not reuse a number.
    return ++serial_;
}

void LMTaskGate::close() {
    std::lock_guard g(m_);
    open_ = false;
}

std::optional<TaskOutcome> LMTaskGate::offer(std::int32_t state) {
    const auto result = resultForState(state);
    // A state such as 3 returns here and leaves the gate open.
    if (!result)
        return std::nullopt;
    std::lock_guard g(m_);
    if (!open_)
        return std::nullopt;
    open_ = false;
    return TaskOutcome{serial_, state, *result};
}

bool LMTaskGate::isOpen() const {
    std::lock_guard g(m_);
    return open_;
}

}  // namespace lmclient
