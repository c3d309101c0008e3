/*
 * Hands each call of the serial interface straight to the system function of the same name.
 * Nothing is retried or translated, so an interrupted call (EINTR) or a partial write is left to
 * the caller, with errno as the system set it. Callers reach the one instance through
 * posixSerialSystem().
 */
#include "seriallink/SerialSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vserial {
namespace {

class PosixSerialSystem final : public SerialSystem {
  public:
    // The leading :: is needed here and below: without it the name would find the member itself
    // and recurse. No mode is passed, so flags must not ask to create a file.
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
    int fcntl(int fd, int cmd, long arg) override { return ::fcntl(fd, cmd, arg); }
    int flock(int fd, int operation) override { return ::flock(fd, operation); }
    int tcgetattr(int fd, termios* attrs) override { return ::tcgetattr(fd, attrs); }
    int tcsetattr(int fd, int when, const termios* attrs) override {
        return ::tcsetattr(fd, when, attrs);
    }
    int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
    ssize_t read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
    ssize_t write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
    int poll(pollfd* fds, nfds_t n, int timeoutMs) override { return ::poll(fds, n, timeoutMs); }
};

}  // namespace

SerialSystem& posixSerialSystem() {
    // Built on the first call, so callers do not depend on the order in which static objects are
    // set up.
    static PosixSerialSystem sys;
    return sys;
}

}  // namespace vserial
