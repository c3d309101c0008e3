#pragma once
// Shared pieces of the link's tests: a fake engine (report matcher and reply sink), a command
// builder, a scripted serial-system layer for faults, console capture, and counts of the
// process's descriptors and threads.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "include/ATComm.h"
#include "seriallink/SerialSystem.h"

namespace linktest {

struct Report {
    std::string guid;
    std::string data;
    int status = -1;
    std::string message;
};

// IsURC says yes to the lines whose name (text before ':', without "\r\n" and "+^") is in
// `urcNames`; hooks let a test act inside the calls.
class FakeEngine final : public IXmlInterface, public IATReply {
  public:
    FakeEngine();

    // IXmlInterface
    bool Init(const char*) override { return true; }
    bool ConvertXmlToPlainText(const char*, char*) override { return false; }
    bool IsURC(const char* line, unsigned length) override;
    bool ConvertURCToXml(const char*, char**) override { return false; }
    bool ConvertResponseToXml(const char*, char**) override { return false; }
    // IATReply
    bool Init() override { return true; }
    int UniqueFunction(const char* guid, const char* data, int length, int status,
                       const char* message) override;
    void UndefinedResponseOrURC(const char* data, int length) override;
    void Release() override {}

    std::set<std::string> urcNames;
    std::function<void(const std::string& line)> onIsUrc;  // runs inside IsURC
    std::function<void(const Report&)> onReport;           // runs inside UniqueFunction

    bool waitReports(std::size_t n) const;  // hang guard only
    std::vector<Report> reports() const;
    std::optional<Report> report(const std::string& guid) const;
    std::vector<std::string> urcs() const;     // lines handed to UndefinedResponseOrURC
    std::vector<std::string> offered() const;  // lines offered to IsURC
    bool waitOffered(const std::string& line) const;
    bool waitUrcs(std::size_t n) const;

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Report> reports_;
    std::vector<std::string> urcs_;
    std::vector<std::string> offered_;
};

// One sub-command for makeCmd.
struct Item {
    std::string name{};
    std::string text{};
    std::string ret{};   // szReturn
    std::string fail{};  // szFailure
    std::string wait{};  // szWaitForEvent
    std::string end = "\\r";
    int64_t timeout = 2000;
    int32_t priority = 0;
};

// A record with fresh identifiers ("guid-<n>"); the last item's is the command's.
tagAT_CMD makeCmd(const std::vector<Item>& items);
std::string lastGuid(const tagAT_CMD& cmd);

// The POSIX layer with scripted faults. Outcomes queued for writes are used one per write
// call; without any, calls go to the real system. Reads of the port can be fed from the test
// (and held inside read(), after the link noted its write count).
class ScriptedSerialSystem final : public vserial::SerialSystem {
  public:
    ScriptedSerialSystem();
    ~ScriptedSerialSystem() override;

    void failWrites(int count, int err);
    void limitWrites(int count, std::size_t maxBytes);
    void failIoctl(unsigned long request, int err);
    void failTcsetattr(int err);
    // TIOCOUTQ reports this many bytes waiting for output until tcflush(TCOFLUSH) drops them
    // (a line held by flow control).
    void holdOutput(int bytes);
    int outputFlushes() const;
    int writeCalls() const;
    std::vector<std::size_t> writeSizes() const;  // bytes each successful write took
    std::set<int> openDescriptors() const;        // opened through open() and not closed

    // The next read of the port returns `bytes`; with `hold`, read() waits for releaseRead().
    void injectRead(std::string bytes, bool hold);
    bool waitReadHeld() const;  // hang guard only
    void releaseRead();
    bool injectionPending() const;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int fcntl(int fd, int cmd, long arg) override;
    int flock(int fd, int operation) override;
    int tcgetattr(int fd, termios* attrs) override;
    int tcsetattr(int fd, int when, const termios* attrs) override;
    int tcflush(int fd, int queue) override;
    ssize_t read(int fd, void* buf, size_t n) override;
    ssize_t write(int fd, const void* buf, size_t n) override;
    int poll(pollfd* fds, nfds_t n, int timeoutMs) override;

  private:
    struct WriteOutcome {
        int err = 0;               // fail with this errno
        std::size_t maxBytes = 0;  // or write at most this much
    };
    vserial::SerialSystem& real_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<WriteOutcome> writes_;
    std::map<unsigned long, int> ioctlFailures_;
    int tcsetattrFailure_ = 0;
    int heldOutput_ = 0;
    int outputFlushes_ = 0;
    int writeCalls_ = 0;
    std::vector<std::size_t> writeSizes_;
    std::set<int> open_;
    std::optional<std::string> injected_;
    bool hold_ = false;
    bool held_ = false;
    int wake_[2] = {-1, -1};
};

// A pseudo-terminal whose far end (the master) reads only when told to: the link opens the
// slave; fill() stuffs the terminal until it has no room, so the link's next write waits.
class StalledPeer {
  public:
    StalledPeer();
    ~StalledPeer();
    StalledPeer(const StalledPeer&) = delete;
    StalledPeer& operator=(const StalledPeer&) = delete;

    const std::string& path() const { return path_; }
    // Writes into the slave until the terminal refuses more (call after the link opened it).
    void fill();
    // The far end sends these bytes to the link.
    void send(const std::string& bytes);
    // The far end reads everything there is now; the bytes read.
    std::size_t drain();

  private:
    int master_ = -1;
    int stuffer_ = -1;  // a second descriptor on the slave, opened before the link's
    std::string path_;
};

// Captures the link's console for its lifetime.
class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::vector<std::string> lines() const;
    std::string text() const;

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

std::size_t openDescriptorCount();  // entries of /proc/self/fd
std::size_t threadCount();          // entries of /proc/self/task

}  // namespace linktest
