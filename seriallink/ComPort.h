#pragma once
// The serial port: opening in raw mode at the requested speed with exclusive use, writing with
// bounded retries, and the reader thread that hands every read, as one chunk, to the receive
// thread. Knows nothing of AT commands.
//
// Linux: exclusive use is TIOCEXCL plus an advisory lock (flock), so a second opener fails
// even when it runs as root; the reader waits in poll() on the port and a stop pipe, so
// closing wakes it and joins it; end-of-file or EIO on the port (card removed) marks the port
// lost and ends the reader.
//
// The descriptor stays non-blocking: a write waits for room in poll() on the port, the stop
// pipe and the clock, never inside write(), so a far end that stops reading can hold up a
// write only until the port is closed (RequestStop) or the write's deadline passes.
#include <termios.h>

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Clock.h"
#include "seriallink/Buffer.h"
#include "seriallink/SerialSystem.h"

namespace vserial {

class CRecvQThread;

// How a write ended.
enum class WriteResult {
    Written,   // every byte went out
    Failed,    // the port is not open, or five attempts did not carry every byte
    Stopped,   // the port is being closed (RequestStop)
    TimedOut,  // the deadline passed while the port had no room
};

class CComModel {
  public:
    explicit CComModel(SerialSystem& sys = posixSerialSystem());
    CComModel(const CComModel&) = delete;
    CComModel& operator=(const CComModel&) = delete;
    // Closes the port.
    virtual ~CComModel();

    // The port is open and has not been lost. Any thread.
    virtual bool GetComStatus() const;
    // Called on the reader thread with each read's bytes; then, when the append count is not
    // 0, ProcessRecvData. The base versions do nothing.
    virtual bool AddToRecvBuffer(const unsigned char* data, unsigned long length);
    virtual uint64_t GetRecvBufferAppendCount() const;
    virtual void ProcessRecvData();
    // Called once when the port stops delivering: lost (reader thread) or closed by
    // CloseComModelPort (closing thread, after the reader has ended).
    virtual void OnPortDown() {}

    // Opens and configures the port (8 data bits, no parity, one stop bit, no flow control)
    // and starts the reader. Prints a line for each step that fails.
    bool OpenComModelPort(const char* path, long speed);
    // Ends a write in progress and the reader, drains what is still queued for output for at
    // most kDrainLimit (then drops it), restores the attributes found at opening, and closes.
    // Does nothing when no descriptor is open. Not from the reader thread.
    void CloseComModelPort();
    // Tells a write waiting for room and the reader that the port is closing, without taking
    // any lock, so a thread that holds the caller's locks cannot keep it from being seen.
    // CloseComModelPort does it too. Any thread.
    void RequestStop();
    // Writes all bytes in at most 5 attempts, each waiting for room first. Stops waiting when
    // the port is closing (RequestStop) or at `deadline` (on Clock::current()). One writer
    // thread at a time; the write count is incremented before the first byte goes out.
    WriteResult WriteComModelData(const void* data, long length,
                                  std::optional<lumora::Clock::TimePoint> deadline);
    // The same without a deadline: true when every byte went out.
    bool WriteComModelData(const void* data, long length);

    // How long closing waits for queued output (a line held by flow control, a far end that
    // stopped reading) before it drops it: 4 KiB at 115200 baud take about 0.36 s.
    static constexpr std::chrono::milliseconds kDrainLimit{500};

    // Writes begun so far on this object. The reader notes it with every read, so the link can
    // tell bytes that came before a write from bytes that came after it.
    uint64_t WriteCount() const { return writeCount_.load(); }
    const std::string& Path() const { return path_; }

  protected:
    // The write count noted for the read being handed over (reader thread only).
    uint64_t ReadMark() const { return readMark_; }

  private:
    enum class Room { Ready, Stopped, TimedOut };

    bool OpenSerialPort(const char* path, long speed);
    void CloseSerialPort();
    void DrainOutput();
    void FailOpen(const char* format, const char* path);
    void ClosePipes();
    void ThreadWatchComm();
    Room WaitWritable(const std::optional<lumora::Clock::TimePoint>& deadline);

    SerialSystem& sys_;
    const bool overlapped_ = true;  // kept for the record's shape; not used
    long speed_ = 115200;
    int fd_ = -1;
    const long inQueueSize_ = 4096;
    const long outQueueSize_ = 4096;  // sets the reader's read size
    std::string path_;
    std::atomic<bool> connected_{false};
    bool lost_ = false;  // set by the reader before it ends; read after joining it
    termios originalTTYAttrs_{};
    bool haveOriginal_ = false;
    // Readable once the port is closing; written by RequestStop under pipeMutex_ only.
    int stopPipe_[2] = {-1, -1};
    // Poked when a manual clock moves, so a write waiting for room re-checks its deadline.
    int clockPipe_[2] = {-1, -1};
    std::shared_ptr<lumora::detail::WakeNode> clockWake_;
    boost::mutex pipeMutex_;  // the pipes' descriptors against RequestStop
    // Held by a write for its whole run; closing takes it after RequestStop, so the
    // descriptor is never closed under a write.
    boost::mutex writeMutex_;
    std::unique_ptr<boost::thread> watchThread_;
    std::atomic<uint64_t> writeCount_{0};
    uint64_t readMark_ = 0;
};

// A chunk on its way to the receive thread: the bytes of one read followed by one NUL, the
// port's write count when they were read, and whether the port went down instead.
struct RecvChunk {
    CBuffer data;
    uint64_t writeMark = 0;
    bool portDown = false;
};

class CComInterface : public CComModel {
  public:
    explicit CComInterface(SerialSystem& sys = posixSerialSystem()) : CComModel(sys) {}
    ~CComInterface() override;

    // Opens the port; true when it is open with the reader running.
    bool InitComInterface(const char* path, long speed);
    void UnInitComInterface();

    bool AddToRecvBuffer(const unsigned char* data, unsigned long length) override;
    uint64_t GetRecvBufferAppendCount() const override;
    // Moves the receive buffer, with a NUL after it, into a chunk for the receive thread.
    void ProcessRecvData() override;
    void OnPortDown() override;
    // The receive thread that gets the chunks; set before the port is opened.
    void SetRecvQThreadHandle(CRecvQThread* thread) { recvThread_ = thread; }

  private:
    CBuffer recvBuffer_;
    CRecvQThread* recvThread_ = nullptr;
};

// Baud rate number <-> termios speed code; 0 for a rate or code not in the table.
speed_t SpeedCode(long baud);
long SpeedValue(speed_t code);

}  // namespace vserial
