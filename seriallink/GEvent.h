#pragma once
// CGEvent: a counted wake-up with a timed wait on the clock seam. CCmdEvent: the wait event of
// the one sub-command in flight, with its reply tokens and the reply text collected for it.
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/BoostClockWait.h"
#include "platform/core/Clock.h"

namespace vserial {

// A raise that comes before the wait is kept until a wait consumes it. Any thread.
class CGEvent {
  public:
    CGEvent() = default;
    CGEvent(const CGEvent&) = delete;
    CGEvent& operator=(const CGEvent&) = delete;
    virtual ~CGEvent() = default;

    // Counts one raise and wakes one waiter.
    void Raise();
    // True at once when a raise is pending, else waits until raised or until `milliseconds`
    // (on Clock::current()) have passed; a raise that ends the wait is consumed.
    bool waitForSignal(double milliseconds);
    bool waitUntil(lumora::Clock::TimePoint deadline);

  private:
    boost::mutex m_;
    lumora::BoostClockCondition cv_{m_};
    int32_t count_ = 0;
};

// Why a command's wait ended other than by a reply token or its time-out.
enum class AbortReason {
    None,
    PortClosed,  // the port went away (card removed) or was closed under the command
    Stopped,     // the link is being stopped: the command is not reported
};

// Created by the send thread for one sub-command and destroyed when it ends. Its tokens, reply
// text and flags are used under the link monitor's lock (see CommMonitor); Wait runs without it.
class CCmdEvent : public CGEvent {
  public:
    enum Code : int32_t { kNone = 0, kSuccess = 1, kFailure = 2, kIntermediate = 3 };

    // Milliseconds (default 2000).
    void SetTimeOut(int64_t milliseconds) { timeoutMs_ = milliseconds; }
    int64_t GetTimeOut() const { return timeoutMs_; }
    // Where the wait ends; without one it ends the time-out after it began.
    void SetDeadline(lumora::Clock::TimePoint deadline) {
        deadline_ = deadline;
        hasDeadline_ = true;
    }
    void SetPriority(int32_t priority) { priority_ = priority; }
    int32_t GetPriority() const { return priority_; }
    void SetCommandText(std::string text) { commandText_ = std::move(text); }
    const std::string& CommandText() const { return commandText_; }
    void SetEndChar(int32_t c) { endChar_ = c; }
    int32_t EndChar() const { return endChar_; }

    // Sets a token's code; a later call for the same token replaces it.
    void PushEvent(const std::string& token, int32_t code);
    // The name (spaces at both ends removed) is a token, or "*" is one.
    bool IsAction(std::string_view name) const;
    bool IsActionAll() const;
    // The name is a token of its own (not only through "*").
    bool IsToken(std::string_view name) const;
    // The name's code is success or failure / failure.
    bool IsRaiseAction(std::string_view name) const;
    bool IsRaiseActionFailure(std::string_view name) const;

    // Appends to the reply text. The console shows the length only.
    void PushBuffer(std::string_view text);
    const std::string& ReplyText() const { return reply_; }

    // Waits until raised or until the deadline (or the time-out from now, without one). Sets
    // the timed-out flag when nothing raised it. True when raised.
    bool Wait();
    void RaiseException();  // failure token seen: sets the failure flag, then raises
    void Abort(AbortReason reason);
    bool IsTimeout() const { return timedOut_; }
    bool IsException() const { return failure_; }
    AbortReason Aborted() const { return aborted_; }

    // Bookkeeping of the link: the port's write count of this item's write (lines received
    // earlier are never its reply), whether its echo was removed, whether a token ended it.
    void SetWriteMark(uint64_t mark) { writeMark_ = mark; }
    uint64_t WriteMark() const { return writeMark_; }
    bool EchoRemoved() const { return echoRemoved_; }
    void SetEchoRemoved() { echoRemoved_ = true; }
    bool IsCompleted() const { return completed_; }
    void SetCompleted() { completed_ = true; }

  private:
    int32_t Find(std::string_view name) const;

    std::map<std::string, int32_t, std::less<>> tokens_;
    std::string reply_;
    std::string commandText_;
    int32_t endChar_ = 0;
    int64_t timeoutMs_ = 2000;
    int32_t priority_ = 1;
    lumora::Clock::TimePoint deadline_{};
    bool hasDeadline_ = false;
    bool timedOut_ = false;
    bool failure_ = false;
    AbortReason aborted_ = AbortReason::None;
    uint64_t writeMark_ = 0;
    bool echoRemoved_ = false;
    bool completed_ = false;
};

// A time-out from the description file, kept within 0 .. 24 h so deadlines cannot overflow.
inline int64_t ClampTimeoutMs(int64_t ms) {
    constexpr int64_t kDay = 24 * 3600 * 1000;
    return ms < 0 ? 0 : (ms > kDay ? kDay : ms);
}

// Spaces (only) removed at both ends.
std::string_view TrimSpaces(std::string_view s);

}  // namespace vserial
