/*
 * Tells whether a serial port can be opened now and when it is worth asking again. A probe opens
 * the node, tries its lock and sorts the errno of the failing step into a class. The watch blocks
 * a thread in poll() on an inotify descriptor and on a pipe, through which the destructor ends it.
 * Its callback carries no answer, so a caller has to probe again.
 */
#include "platform/serialports/PortAccess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Thread.h"

namespace lumora::serialports {

PortAccess classifyOpenError(int error) {
    switch (error) {
        case 0:
            return PortAccess::Open;
        case EBUSY:
        case EWOULDBLOCK:  // the serial link's advisory lock, held by another client
            return PortAccess::Busy;
        case EACCES:
        case EPERM:
            return PortAccess::Forbidden;
        default:
            return PortAccess::Other;
    }
}

PortProbe probePort(const std::string& path) {
    PortProbe p;
    // Without O_NONBLOCK the open of a serial line can wait for carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        p.error = errno;
        p.access = classifyOpenError(p.error);
        return p;
    }
    // Root passes TIOCEXCL; another client's lock stops it all the same.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close(), which may overwrite errno.
        p.error = errno;
        p.access = classifyOpenError(p.error);
    } else {
        ::flock(fd, LOCK_UN);
        p.access = PortAccess::Open;
    }
    ::close(fd);
    return p;
}

PortChangeWatch::PortChangeWatch(const std::string& path, std::function<void()> changed)
    : changed_(std::move(changed)) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0)
        return;
    if (::inotify_add_watch(inotify_, path.c_str(), IN_ATTRIB | IN_DELETE_SELF) < 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(inotify_);
        // watching() reads this, and the destructor skips negative descriptors.
        inotify_ = -1;
        return;
    }
    // Started last, because run() reads both descriptors without a lock.
    thread_ = std::thread([this] { run(); });
}

PortChangeWatch::~PortChangeWatch() {
    if (thread_.joinable()) {
        const char w = 'w';
        [[maybe_unused]] const auto n = ::write(wake_[1], &w, 1);
        thread_.join();
    }
    for (int fd : {inotify_, wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PortChangeWatch::run() {
    setCurrentThreadName("port watch");
    alignas(inotify_event) char buf[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        bool any = false;
        // Empties the queue until the non-blocking read fails, so three changes queued together
        // give one callback.
        for (;;) {
            const ssize_t n = ::read(inotify_, buf, sizeof buf);
            if (n <= 0)
                break;
            any = true;
        }
        if (any && changed_)
            changed_();
    }
}

}  // namespace lumora::serialports
