/*
 * Keeps one process per name with a file lock, and lets a later process ask the first over a Unix
 * socket to show its window. claim() settles the role: the holder of the lock stays primary and
 * opens the socket at once, while a process that finds it taken calls raiseRunning(). On the
 * primary, listen() ties the socket to the Qt event loop; accept() then adds callers to
 * connections_, and readFrom() gathers a request line, runs the handler and replies. A handler can
 * pass the received token to activateForLaunch(), which brings the window forward with the
 * launch's own claim to the focus.
 */
#include "platform/ui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace lumora::ui {

namespace {

// A request with both tokens at their longest, and room to spare.
constexpr std::size_t kMaxLine = 640;

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// A notifier may be the one whose signal is being handled: it goes once that is over.
void retire(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier)
        return;
    // Switched off at once because the callers go on to close the descriptor, while deleteLater()
    // frees the object only once control is back in the event loop.
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

bool socketAddress(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    // Equal length is refused too, as the terminating zero needs a byte: with a sun_path of 108
    // bytes the longest path is 107. Cutting the path short would name another socket.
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
    // O_CLOEXEC matters for the lock: flock() belongs to the open file, so a program started from
    // here that inherited the descriptor could keep the name held after this process ends.
    self->lockFd_ = ::open(QFile::encodeName(base + QStringLiteral(".lock")).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (self->lockFd_ < 0) {
        console(QStringLiteral("%1: %2.lock: %3; another start is not noticed")
                    .arg(name, base, QString::fromLocal8Bit(std::strerror(errno))));
        return self;
    }
    if (::flock(self->lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            // The one branch that makes a process secondary. socketPath_ is already set by now,
            // which raiseRunning() relies on.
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
    // bind() fails on a path that exists, hence the removal above. The socket is non-blocking so
    // that accept() can empty the queue and return instead of stalling the main thread.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        console(QStringLiteral("%1: %2: %3")
                    .arg(name, self->socketPath_, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0)
            ::close(fd);
        return self;
    }
    // Set only after bind() and listen() have succeeded, so the destructor unlinks the path only
    // when this process created the socket there.
    self->listenFd_ = fd;
    return self;
}

SingleInstance::~SingleInstance() {
    // The order matters: the notifiers go before their descriptor is closed, and the lock goes
    // last. Released earlier, it would let a new process create its socket just before the unlink
    // here removed it.
    stopListening();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool SingleInstance::raiseRunning(std::chrono::milliseconds timeout) {
    return raiseRunning(ActivationToken::fromEnvironment(), timeout);
}

bool SingleInstance::raiseRunning(const ActivationToken& token, std::chrono::milliseconds timeout) {
    if (primary_)
        return false;
    sockaddr_un address{};
    if (!socketAddress(socketPath_, address))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        // One deadline covers connecting and reading. With a timeout of 10000 ms, 50 are left
        // after 9950, and after 10020 the result is 0, not -20, which poll() would take as waiting
        // without limit.
        return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    };
    int fd = -1;
    for (;;) {
        // Each try gets a new socket, as the state of one whose connect() failed is not
        // dependable. At least one try is made, even with a timeout of zero.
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
    const std::string request = raiseRequest(token) + '\n';
    bool answered =
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    std::string reply;
    while (answered && reply.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left()));
        if (ready < 0 && errno == EINTR)
            continue;
        char buf[kMaxLine];
        // A poll() that timed out counts as 0 bytes, the same as a closed connection, and both end
        // the wait without an answer.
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
    listen([raise = std::move(raise)](const ActivationToken&) { raise(); });
}

void SingleInstance::listen(std::function<void(const ActivationToken&)> raise) {
    // Replaced even when already listening, so a second call just swaps the handler and keeps the
    // notifier.
    raise_ = std::move(raise);
    if (listenFd_ < 0 || listenNotifier_)
        return;
    listenNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
}

// A handler may call this: readFrom() has already taken its connection out of the table, so the
// notifier being handled is not deleted here. The listening socket stays open, so later callers
// still connect but get no reply unless listen() is called again.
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
    // One activation can stand for several waiting callers, so connections are taken until
    // accept4() fails, as it does on an empty queue.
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
    // Zero bytes mean the caller closed its end before completing a line.
    if (n <= 0) {
        drop(fd);
        return;
    }
    std::string& line = it->second.received;
    line.append(buf, std::size_t(n));
    const auto end = line.find('\n');
    // A line may come in pieces, say 100 bytes and then 60 with the newline, and is kept in the
    // entry between calls. More than 640 bytes without a newline end the connection.
    if (end == std::string::npos) {
        if (line.size() > kMaxLine)
            drop(fd);
        return;
    }
    // Parsed before the entry is erased, since line refers into it. A request that does not parse
    // is closed without a reply, so the caller's raiseRunning() returns false.
    const auto asked = parseRaiseRequest(std::string_view(line).substr(0, end));
    // Out of the table before the handler runs: it may do anything, this object's end too.
    retire(it->second.notifier);
    connections_.erase(it);
    if (asked) {
        // Called through a copy, because the handler may replace raise_ or destroy this object
        // while it runs. After the call only the local descriptor is used, no member.
        if (const auto raise = raise_)
            raise(*asked);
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
    // Erased before close(), after which the kernel may give the same number to a new connection.
    connections_.erase(it);
    ::close(fd);
}

namespace {

// Waits for the server's reply, one round trip per name. The 0 has the server create an atom that
// does not exist yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The startup notification "remove" message for `id`, in the 20-byte pieces of the protocol,
// so the launcher's busy feedback ends now instead of at its time-out.
void endStartupFeedback(xcb_connection_t* c, xcb_window_t root, xcb_window_t from,
                        const std::string& id) {
    std::string message = "remove: ID=";
    for (const char ch : id) {
        // Quotes and backslashes are escaped, so the id a"b is sent as a\"b.
        if (ch == '"' || ch == '\\')
            message.push_back('\\');
        message.push_back(ch);
    }
    // The zero byte is sent too, as it marks the end of the message. An id of 18 plain characters
    // makes 11 + 18 + 1 = 30 bytes: one piece of 20 and one of 10, padded with zeros.
    message.push_back('\0');
    const xcb_atom_t begin = atomNamed(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atomNamed(c, "_NET_STARTUP_INFO");
    for (std::size_t at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 8;
        ev.window = from;
        ev.type = at == 0 ? begin : more;
        std::memcpy(ev.data.data8, message.data() + at,
                    std::min<std::size_t>(20, message.size() - at));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&ev));
    }
}

}  // namespace

void activateForLaunch(QWidget* window, const ActivationToken& token,
                       const std::function<void()>& reopen) {
    // Qt's xdg-activation takes the token from the environment when the window asks for
    // the focus (reopen() does), and drops it after.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        !token.xdgActivation.empty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token.xdgActivation));
    // Runs before the X11 checks, so the window is reopened even without a token or an X11
    // connection.
    reopen();
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window || token.startupId.empty())
        return;
    const auto win = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // A time of 0 skips the focus request, and only the busy feedback is ended.
    if (const std::uint32_t time = token.startupTime()) {
        // The window's last user time and its activation request become the launch's: the
        // window manager then sees the user asking, not the program.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atomNamed(c, "_NET_WM_USER_TIME"),
                            XCB_ATOM_CARDINAL, 32, 1, &time);
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = atomNamed(c, "_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 1;  // from an application
        ev.data.data32[1] = time;
        // Sent to the root window with the substructure masks, which is where a window manager
        // listens for such requests.
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    }
    endStartupFeedback(c, root, win, token.startupId);
    // xcb buffers its requests; without the flush these could wait until something else is sent.
    xcb_flush(c);
}

}  // namespace lumora::ui
