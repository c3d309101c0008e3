#pragma once
// CSafeQ: a locked FIFO with a wake-up event raised on every push. Any number of producers,
// one consumer.
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <deque>
#include <optional>

#include "seriallink/GEvent.h"

namespace vserial {

template <class T>
class CSafeQ {
  public:
    CSafeQ() = default;
    CSafeQ(const CSafeQ&) = delete;
    CSafeQ& operator=(const CSafeQ&) = delete;

    // At the back.
    void Push(const T& value) {
        boost::lock_guard<boost::mutex> g(m_);
        list_.push_back(value);
        event_.Raise();
    }
    // Ahead of everything pushed with Push, behind what was pushed with PushFront before, so
    // urgent elements keep their order among themselves.
    void PushFront(const T& value) {
        boost::lock_guard<boost::mutex> g(m_);
        list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(frontCount_), value);
        ++frontCount_;
        event_.Raise();
    }
    // The front element, removed; empty when there is none.
    std::optional<T> TryPop() {
        boost::lock_guard<boost::mutex> g(m_);
        if (list_.empty())
            return std::nullopt;
        std::optional<T> v(std::move(list_.front()));
        list_.pop_front();
        if (frontCount_ > 0)
            --frontCount_;
        return v;
    }
    // The consumer calls it only after it saw the queue non-empty.
    T Pop() { return *TryPop(); }
    bool IsEmpty() const {
        boost::lock_guard<boost::mutex> g(m_);
        return list_.empty();
    }
    std::size_t Size() const {
        boost::lock_guard<boost::mutex> g(m_);
        return list_.size();
    }
    void Clear() {
        boost::lock_guard<boost::mutex> g(m_);
        list_.clear();
        frontCount_ = 0;
    }
    // Raised once per push (and by owners that want the consumer to look again).
    CGEvent& Event() { return event_; }

  private:
    mutable boost::mutex m_;
    std::deque<T> list_;
    std::size_t frontCount_ = 0;
    CGEvent event_;
};

}  // namespace vserial
