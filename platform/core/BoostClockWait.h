/*
 * Supplies the Boost form of the relative timed wait that BasicClockCondition::waitUntil calls in
 * its loop.
 */
#pragma once
// Lets BasicClockCondition drive Boost.Thread condition variables (serial link, AT engine).
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/core/Clock.h"

namespace lumora {

template <>
struct ClockWaitTraits<boost::condition_variable> {
    template <class Lock>
    static void waitFor(boost::condition_variable& cv, Lock& lock, Clock::Duration d) {
        // Rounded up, because 400 ns cut down to 0 µs would make waitUntil spin until the
        // deadline, while ceil gives 1 µs.
        const auto us = std::chrono::ceil<std::chrono::microseconds>(d).count();
        cv.timed_wait(lock, boost::posix_time::microseconds(us));
    }
};

using BoostClockCondition = BasicClockCondition<boost::mutex, boost::condition_variable>;

}  // namespace lumora
