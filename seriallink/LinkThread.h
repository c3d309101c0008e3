#pragma once
// CThread: base of the link's worker threads (Boost.Thread). The body (Go) loops while the
// running flag is set and checks it after every wait; the owner stops a thread by PreStop,
// then raising whatever the thread waits on, then WaitForComplete(-1). So a thread always
// leaves its loop by itself and never ends while it holds a lock.
//
// Derived classes must stop their thread in their own destructor: Go must not run while the
// derived part is being destroyed.
#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <memory>
#include <string>

#include "platform/core/BoostClockWait.h"

namespace vserial {

class CThread {
  public:
    explicit CThread(std::string name);
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // The thread body.
    virtual void Go() = 0;
    // Called by Start before the thread is created; the base sets the running flag.
    virtual bool PreStart();

    // True at once when a thread runs; otherwise PreStart and, when it agrees, a new thread.
    // Returns whether a thread now exists. A thread that was stopped but has not ended yet
    // (it stopped itself, see WaitForComplete) is waited for and joined first.
    bool Start();
    bool IsRunning() const;
    // Clears the running flag; the thread leaves its loop at its next check.
    void PreStop();
    // Waits until the thread has ended (-1: no limit; milliseconds on Clock::current()) and
    // joins it; true when no thread is left. Called from the thread itself it returns false
    // at once: the thread ends when its body returns and is joined by the next Start or the
    // destructor.
    bool WaitForComplete(long milliseconds);
    // True when called on this object's thread.
    bool IsCurrentThread() const;

  protected:
    bool Running() const { return running_.load(); }

  private:
    static void ThreadProc(CThread* self);

    const std::string name_;
    std::atomic<bool> running_{false};
    mutable boost::mutex m_;
    lumora::BoostClockCondition doneCv_{m_};
    bool done_ = true;
    std::unique_ptr<boost::thread> thread_;
    boost::thread::id id_;
};

}  // namespace vserial
