#pragma once
// The link monitor (the send thread) and the receive thread of one port.
//
// Threads: the send thread takes one command at a time from the send queue, writes its items
// and waits for each item's reply; the receive thread joins what the port reader delivers into
// lines and dispatches each line; the port reader (ComPort.h) reads. One lock (lock_)
// serialises the in-flight state: the send thread holds it while it takes a command and sets
// up an item, and again from the end of the item's write and wait until the next item or the
// end of the command; never during a write, which may wait for room for as long as the far end
// does not read. The receive thread holds it while it dispatches one line (IsURC and
// UndefinedResponseOrURC run under it). The completion report (IATReply::UniqueFunction) is
// made on the send thread after the command left the in-flight state, with no lock held.
// Stopping and reopening tell the port to close before they take the lock.
#include <atomic>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <memory>
#include <string>

#include "include/ATComm.h"
#include "platform/core/Clock.h"
#include "seriallink/ComPort.h"
#include "seriallink/GEvent.h"
#include "seriallink/Lines.h"
#include "seriallink/LinkThread.h"
#include "seriallink/SafeQ.h"

namespace vserial {

class CommMonitor;

// A command on the send queue with the time it was handed over; its time-out runs from then.
struct QueuedCmd {
    tagAT_CMD cmd;
    lumora::Clock::TimePoint handedOver{};
};

class CRecvQThread : public CThread {
  public:
    CRecvQThread(CGEvent& wake, CommMonitor& monitor);
    ~CRecvQThread() override;

    void Go() override;
    bool PreStart() override;
    // Hands the front chunk to CommMonitor::OnRecv.
    virtual void ProcessRecvQ();

    void PushQ(RecvChunk chunk);
    void Raise();  // wakes the thread
    void ClearQ();
    std::size_t QueuedChunks() const { return CRecvDataQ_.Size(); }
    // The front chunk, taken off the queue (for a thread that is not started).
    std::optional<RecvChunk> TakeQ() { return CRecvDataQ_.TryPop(); }
    // PreStop, wake, join.
    void Stop();

  private:
    CSafeQ<RecvChunk> CRecvDataQ_;
    CGEvent& wake_;
    CommMonitor& monitor_;
};

class CommMonitor : public CThread {
  public:
    CommMonitor(IXmlInterface* xml, IATReply* reply, SerialSystem& sys = posixSerialSystem());
    ~CommMonitor() override;

    void Go() override;
    bool PreStart() override;
    // Receive thread: joins a chunk into lines and dispatches them (or handles the port going
    // down).
    virtual void OnRecv(const RecvChunk& chunk);

    // Stores the port and speed and opens the port (OpenCOM).
    bool InitPort(const char* port, long speed);
    // Closes any open port (a command in flight on it ends with "Port closed") and opens it.
    bool OpenCOM();
    // Starts the send thread and, unless it runs, the receive thread; whether the latter runs.
    bool StartMonitoring();
    // Stops both threads, discards queued commands, closes the port. A command in flight or
    // queued is not reported. Callable from the reply callback (the send thread then ends when
    // the callback returns).
    void StopMonitoring();
    // Queues a command; false for a record with no item or more than six.
    bool BeActiveCmd(const tagAT_CMD& command);

    bool IsPortOpen() const { return port_.GetComStatus(); }
    bool IsBusy() const { return busy_.load(); }
    std::size_t QueuedCommands() const { return CSendDataQ_.Size(); }

  private:
    struct Report {
        bool due = false;
        std::string guid;
        std::string data;
        int status = AT_STATUS_OK;
        std::string message;
    };

    void OnSend();
    // Writes the items of the command in flight and waits for each; fills `report` when the
    // command ends in a way that is reported. Called with lock_ held; returns with it held
    // (released around each write and wait).
    void SendItems(boost::unique_lock<boost::mutex>& lk, lumora::Clock::TimePoint handedOver,
                   Report& report);
    void ClearInFlight();
    void Dispatch(const RecvLine& line);
    void FinishItem(tagAT_CMD_ITEM& item) const;

    std::atomic<bool> busy_{false};
    boost::mutex lock_;
    std::string portName_;
    long speed_ = 115200;
    CGEvent wake_;  // the receive thread's
    boost::mutex cmdMutex_;
    tagAT_CMD inFlight_;
    CSafeQ<QueuedCmd> CSendDataQ_;
    CRecvQThread recvThread_;
    CComInterface port_;
    std::unique_ptr<CCmdEvent> event_;
    std::string currentName_;  // name of the item in flight, for console lines
    IXmlInterface* xml_;
    IATReply* reply_;
    CLineAssembler lines_;  // receive thread
    std::atomic<bool> stopping_{false};
};

// Fills a sub-command's event from its item: the echo to remove (its text), end character,
// time-out, priority and tokens. Success tokens are `szReturn` (or "OK"), failure tokens
// `szFailure` (or "ERROR"), intermediate tokens `szWaitForEvent`; each text is split at "|" and
// its pieces trimmed of spaces. When two of the texts are equal, failure wins over success and
// success over intermediate; a token found in two texts keeps the code of the text that sorts
// later.
void UpdateCmdEvent(const tagAT_CMD_ITEM& item, CCmdEvent& event);

// The end character of an item: 0 for "", 13 for the two characters backslash and r, else the
// decimal value of the text.
int32_t EndCharOf(const char* szEnd);

}  // namespace vserial
