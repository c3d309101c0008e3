/*
 * Runs a derived class's Go on a thread of its own and tracks it with two states: the running flag
 * asks the body to go on, and done_ tells that it has returned. Start, WaitForComplete and the
 * thread's last step meet under one mutex, and joining happens after it is released. Because a
 * thread cannot join itself, calls made from the body get false where they would have to wait for
 * its end.
 */
#include "seriallink/LinkThread.h"

#include <boost/thread/locks.hpp>
#include <chrono>

#include "platform/core/Thread.h"
#include "seriallink/Console.h"

namespace vserial {

CThread::CThread(std::string name) : name_(std::move(name)) {}

CThread::~CThread() {
    // Normally stopped by the derived destructor already; this is the last guard.
    PreStop();
    if (!WaitForComplete(-1)) {
        boost::lock_guard<boost::mutex> g(m_);
        if (thread_)
            thread_->detach();
    }
}

bool CThread::PreStart() {
    running_ = true;
    return true;
}

bool CThread::Start() {
    std::unique_ptr<boost::thread> finished;
    {
        boost::unique_lock<boost::mutex> lk(m_);
        if (thread_) {
            if (!done_ && running_.load())
                return true;
            // Stopped but still leaving its loop (it stopped itself from a callback): let it
            // finish, then start afresh.
            if (id_ == boost::this_thread::get_id())
                return false;
            // A body that has already returned left done_ set, so this passes at once and just the
            // join remains.
            doneCv_.wait(lk, [&] { return done_; });
            finished = std::move(thread_);
        }
    }
    if (finished && finished->joinable())
        finished->join();
    // Has to come before the thread exists: Go could otherwise find the running flag clear at its
    // first check and leave.
    if (!PreStart())
        return false;
    // Held until id_ is stored, so a new thread calling IsCurrentThread waits here and then sees
    // its own id.
    boost::lock_guard<boost::mutex> g(m_);
    done_ = false;
    thread_ = std::make_unique<boost::thread>(&CThread::ThreadProc, this);
    id_ = thread_->get_id();
    return true;
}

void CThread::ThreadProc(CThread* self) {
    lumora::setCurrentThreadName(self->name_);
    try {
        self->Go();
    } catch (...) {
        consoleLine(" [LumoraClient] [VeltranaSerial] %s thread ended by an exception",
                    self->name_.c_str());
    }
    boost::lock_guard<boost::mutex> g(self->m_);
    self->done_ = true;
    self->doneCv_.notify_all();
}

bool CThread::IsRunning() const {
    boost::lock_guard<boost::mutex> g(m_);
    return thread_ != nullptr && !done_;
}

void CThread::PreStop() {
    running_ = false;
}

bool CThread::IsCurrentThread() const {
    boost::lock_guard<boost::mutex> g(m_);
    return thread_ != nullptr && id_ == boost::this_thread::get_id();
}

bool CThread::WaitForComplete(long milliseconds) {
    std::unique_ptr<boost::thread> t;
    {
        boost::unique_lock<boost::mutex> lk(m_);
        if (!thread_)
            return true;
        if (id_ == boost::this_thread::get_id())
            return false;
        const auto ended = [&] { return done_; };
        if (milliseconds < 0) {
            doneCv_.wait(lk, ended);
        } else if (!doneCv_.waitFor(lk, std::chrono::milliseconds(milliseconds), ended)) {
            // The handle stays in place after a time-out, so a later call can wait for the same
            // thread again.
            return false;
        }
        t = std::move(thread_);
    }
    if (t->joinable())
        t->join();
    return true;
}

}  // namespace vserial
