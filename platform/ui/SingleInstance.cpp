#include "platform/ui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace lumora::ui {

namespace {

constexpr std::size_t kMaxLine = 64;

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// A notifier may be the one whose signal is being handled: it goes once that is over.
void retire(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

bool socketAddress(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || std::size_t(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    return true;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& name, const QString& folder) {
    std::unique_ptr<SingleInstance> self(new SingleInstance);
    const QString dir = folder.isEmpty()
                            ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                            : folder;
    if (dir.isEmpty()) {
        console(QStringLiteral("%1: no runtime folder; another start is not noticed").arg(name));
        return self;
    }
    const QString base = QStringLiteral("%1/%2-%3").arg(dir, name).arg(::getuid());
    self->socketPath_ = base + QStringLiteral(".socket");
    self->lockFd_ = ::open(QFile::encodeName(base + QStringLiteral(".lock")).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (self->lockFd_ < 0) {
        console(QStringLiteral("%1: %2.lock: %3; another start is not noticed")
                    .arg(name, base, QString::fromLocal8Bit(std::strerror(errno))));
        return self;
    }
    if (::flock(self->lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            self->primary_ = false;
            return self;
        }
        console(QStringLiteral("%1: %2.lock cannot be locked: %3; another start is not noticed")
                    .arg(name, base, QString::fromLocal8Bit(std::strerror(errno))));
        return self;
    }
    // Listening at once: a second start that comes meanwhile finds the socket and waits in its
    // queue until the event loop answers.
    sockaddr_un address{};
    if (!socketAddress(self->socketPath_, address)) {
        console(QStringLiteral("%1: the socket's path is too long: %2").arg(name, dir));
        return self;
    }
    // Whatever is there was left by a process that held the lock before.
    ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        console(QStringLiteral("%1: %2: %3")
                    .arg(name, self->socketPath_, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0)
            ::close(fd);
        return self;
    }
    self->listenFd_ = fd;
    return self;
}

SingleInstance::~SingleInstance() {
    stopListening();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool SingleInstance::raiseRunning(std::chrono::milliseconds timeout) {
    if (primary_)
        return false;
    sockaddr_un address{};
    if (!socketAddress(socketPath_, address))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    };
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        fd = -1;
        // The running process took the lock a moment ago and is about to listen.
        if (left() == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static const char kRequest[] = "raise\n";
    bool answered =
        ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1);
    std::string reply;
    while (answered && reply.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left()));
        if (ready < 0 && errno == EINTR)
            continue;
        char buf[kMaxLine];
        const ssize_t n = ready > 0 ? ::recv(fd, buf, sizeof buf, 0) : 0;
        if (n <= 0 || reply.size() > kMaxLine)
            answered = false;
        else
            reply.append(buf, std::size_t(n));
    }
    ::close(fd);
    return answered && reply == "raised\n";
}

void SingleInstance::listen(std::function<void()> raise) {
    raise_ = std::move(raise);
    if (listenFd_ < 0 || listenNotifier_)
        return;
    listenNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
}

void SingleInstance::stopListening() {
    raise_ = {};
    for (auto& [fd, c] : connections_) {
        c.notifier.reset();
        ::close(fd);
    }
    connections_.clear();
    listenNotifier_.reset();
}

void SingleInstance::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Connection& c = connections_[fd];
        c.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(c.notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
    }
}

void SingleInstance::readFrom(int fd) {
    const auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    char buf[kMaxLine];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        drop(fd);
        return;
    }
    std::string& line = it->second.received;
    line.append(buf, std::size_t(n));
    const auto end = line.find('\n');
    if (end == std::string::npos) {
        if (line.size() > kMaxLine)
            drop(fd);
        return;
    }
    const bool asked = line.compare(0, end, "raise") == 0;
    // Out of the table before the handler runs: it may do anything, this object's end too.
    retire(it->second.notifier);
    connections_.erase(it);
    if (asked) {
        if (const auto raise = raise_)
            raise();
        // One short line always fits the fresh socket's buffer.
        static const char kAnswer[] = "raised\n";
        (void)!::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(fd);
}

void SingleInstance::drop(int fd) {
    const auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    retire(it->second.notifier);
    connections_.erase(it);
    ::close(fd);
}

}  // namespace lumora::ui
