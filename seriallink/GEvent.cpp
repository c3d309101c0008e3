/*
 * Keeps a count of raises under a mutex and lets a wait that succeeds take one of them. The
 * command event builds on this: a failure token or an abort first records its cause in a flag and
 * then raises, so the thread coming out of Wait finds the cause already set. Tokens sit in one map
 * from text to code, which the match tests look up by trimmed name.
 */
#include "seriallink/GEvent.h"

#include <boost/thread/locks.hpp>
#include <chrono>

#include "seriallink/Console.h"

namespace vserial {

void CGEvent::Raise() {
    boost::lock_guard<boost::mutex> g(m_);
    ++count_;
    cv_.notify_one();
}

bool CGEvent::waitForSignal(double milliseconds) {
    const auto limit = std::chrono::duration_cast<lumora::Clock::Duration>(
        std::chrono::duration<double, std::milli>(milliseconds < 0 ? 0 : milliseconds));
    return waitUntil(lumora::Clock::current().now() + limit);
}

bool CGEvent::waitUntil(lumora::Clock::TimePoint deadline) {
    boost::unique_lock<boost::mutex> lk(m_);
    if (!cv_.waitUntil(lk, deadline, [&] { return count_ > 0; }))
        return false;
    // Lowered under the same lock as the test, so two raises satisfy two waits: 2 becomes 1, then
    // 0.
    --count_;
    return true;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

void CCmdEvent::PushEvent(const std::string& token, int32_t code) {
    tokens_[token] = code;
}

int32_t CCmdEvent::Find(std::string_view name) const {
    // Tokens are stored as given, so one pushed with outer spaces would never match the trimmed
    // name.
    const auto it = tokens_.find(TrimSpaces(name));
    return it == tokens_.end() ? kNone : it->second;
}

bool CCmdEvent::IsActionAll() const {
    return tokens_.find(std::string_view("*")) != tokens_.end();
}

bool CCmdEvent::IsToken(std::string_view name) const {
    return tokens_.find(TrimSpaces(name)) != tokens_.end();
}

bool CCmdEvent::IsAction(std::string_view name) const {
    return IsToken(name) || IsActionAll();
}

bool CCmdEvent::IsRaiseAction(std::string_view name) const {
    // A name accepted only through "*" gets kNone here, so it does not end the wait.
    const int32_t code = Find(name);
    return code == kSuccess || code == kFailure;
}

bool CCmdEvent::IsRaiseActionFailure(std::string_view name) const {
    return Find(name) == kFailure;
}

void CCmdEvent::PushBuffer(std::string_view text) {
    reply_.append(text);
    consoleLine(" [LumoraClient] [VeltranaSerial] CCmdEvent::PushBuffer: len:%zu", text.size());
}

bool CCmdEvent::Wait() {
    timedOut_ = false;
    const auto end = hasDeadline_ ? deadline_
                                  : lumora::Clock::current().now() +
                                        std::chrono::milliseconds(ClampTimeoutMs(timeoutMs_));
    const bool raised = waitUntil(end);
    if (!raised)
        timedOut_ = true;
    return raised;
}

void CCmdEvent::RaiseException() {
    failure_ = true;
    Raise();
}

void CCmdEvent::Abort(AbortReason reason) {
    // The first reason stays: PortClosed followed by Stopped still reads PortClosed, though both
    // raise.
    if (aborted_ == AbortReason::None)
        aborted_ = reason;
    Raise();
}

}  // namespace vserial
