#pragma once
// The system calls under the serial port, as one interface: the POSIX backend for the real
// port, and fakes in tests that script failures (a write that fails or only writes part, a
// configuration step that is refused). Every call returns what the POSIX call returns and sets
// errno the same way.
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

namespace vserial {

class SerialSystem {
  public:
    virtual ~SerialSystem() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    // ioctl requests with a pointer argument (or none: pass nullptr).
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int fcntl(int fd, int cmd, long arg) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual int tcgetattr(int fd, termios* attrs) = 0;
    virtual int tcsetattr(int fd, int when, const termios* attrs) = 0;
    virtual int tcflush(int fd, int queue) = 0;
    virtual ssize_t read(int fd, void* buf, size_t n) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
    virtual int poll(pollfd* fds, nfds_t n, int timeoutMs) = 0;
};

// The process's POSIX backend (stateless; lives for the whole process).
SerialSystem& posixSerialSystem();

}  // namespace vserial
