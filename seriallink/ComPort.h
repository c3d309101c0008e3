#pragma once
// The serial port: opening in raw mode at the requested speed with exclusive use, writing with
// bounded retries, and the reader thread that hands every read, as one chunk, to the receive
// thread. Knows nothing of AT commands.
//
// Linux: exclusive use is TIOCEXCL plus an advisory lock (flock), so a second opener fails
// even when it runs as root; the reader waits in poll() on the port and a stop pipe, so
// closing wakes it and joins it; end-of-file or EIO on the port (card removed) marks the port
// lost and ends the reader.
#include <termios.h>

#include <atomic>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "seriallink/Buffer.h"
#include "seriallink/SerialSystem.h"

namespace vserial {

class CRecvQThread;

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
    // Ends the reader, drains, restores the attributes found at opening, and closes. Does
    // nothing when no descriptor is open. Not from the reader thread.
    void CloseComModelPort();
    // Writes all bytes in at most 5 attempts. False when the port is not open or the bytes
    // could not all be written. One writer thread at a time.
    bool WriteComModelData(const void* data, long length);

    // Writes begun so far on this object. The reader notes it with every read, so the link can
    // tell bytes that came before a write from bytes that came after it.
    uint64_t WriteCount() const { return writeCount_.load(); }
    const std::string& Path() const { return path_; }

  protected:
    // The write count noted for the read being handed over (reader thread only).
    uint64_t ReadMark() const { return readMark_; }

  private:
    bool OpenSerialPort(const char* path, long speed);
    void CloseSerialPort();
    void FailOpen(const char* format, const char* path);
    void ThreadWatchComm();
    bool WaitWritable();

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
    int stopPipe_[2] = {-1, -1};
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
