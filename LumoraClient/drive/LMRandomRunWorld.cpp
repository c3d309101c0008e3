/*
 * Disturbs the processes around the client and brings them back. World keeps a queue ordered by
 * due time under one mutex and runs its tasks one after another on its own thread, which the
 * destructor stops and joins. Peer takes a process id and command line from the run folder, then
 * signals that process or spawns a new one, its state guarded by a mutex of its own. The free
 * functions spawn a program, query the dial daemon over loopback and delete link files.
 */
#include "LumoraClient/drive/LMRandomRunWorld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/core/SpawnAttributes.h"

extern char** environ;

namespace lmrandom {

// Starts `args` as a process of its own (SpawnAttributes.h), input from /dev/null and its
// output appended to `log`.
pid_t spawnProgram(const std::vector<std::string>& args, const QString& log) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null; the other pointers borrow from
    // `args`, which outlives the call.
    argv.push_back(nullptr);
    const lumora::SpawnAttributes attr;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, logPath.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order added, so stderr joins the log only after stdout points to it.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &files, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

// The dial daemon's answer to "pppoe status" on a connection of its own: "none" when no dial is
// left; empty when it does not answer.
std::string dialDaemonStatus(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // Limits each send and receive to 5 s, so a stalled daemon gives an empty answer instead of
    // blocking the caller.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string text = "pppoe status";
        // The length counts its own two bytes and the closing NUL: 2 + 12 + 1 = 15, sent low byte
        // first as 0x0f 0x00.
        const std::size_t n = 2 + text.size() + 1;
        std::string request;
        request += static_cast<char>(n & 0xff);
        request += static_cast<char>((n >> 8) & 0xff);
        request += text;
        request += '\0';
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[512];
            std::string got;
            for (;;) {
                const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(r));
                // A reply may come in pieces. A NUL ends it only beyond the two length bytes, as
                // the high one is itself zero for a short reply.
                if (got.size() > 2 && got.back() == '\0')
                    break;
            }
            // Strips the length and the NUL: "none" comes as 7 bytes, of which substr(2, 4) is
            // kept.
            if (got.size() > 3)
                reply = got.substr(2, got.size() - 3);
        }
    }
    ::close(fd);
    return reply;
}

// The dial daemon's dials died with it: its links leave the world's board.
void dropDaemonLinks(const QString& runFolder) {
    QDir links(runFolder + QStringLiteral("/links"));
    for (const QString& f : links.entryList({QStringLiteral("pppoe.*")}, QDir::Files))
        links.remove(f);
}

// thread_ is declared last, so the mutex, queue and flag exist before loop() uses them.
World::World() : thread_([this] { loop(); }) {}

World::~World() {
    {
        std::lock_guard g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // Waits for a task already running, so a long one has to poll stopping().
    thread_.join();
}

void World::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    {
        std::lock_guard g(m_);
        // Tasks with the same due time keep the order they were posted in.
        queue_.emplace(SteadyClock::now() + delay, std::move(fn));
    }
    cv_.notify_all();
}

bool World::stopping() {
    std::lock_guard g(m_);
    return stop_;
}

void World::loop() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock g(m_);
            for (;;) {
                if (stop_)
                    return;
                if (!queue_.empty() && queue_.begin()->first <= SteadyClock::now())
                    break;
                // A post wakes either wait, and the deadline is then taken afresh from the front,
                // so an earlier task is not held up by a later one.
                if (queue_.empty())
                    cv_.wait(g);
                else
                    cv_.wait_until(g, queue_.begin()->first);
            }
            fn = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
        }
        // Runs with m_ released, since a task may itself call postAfter() or stopping().
        fn();
    }
}

Peer::Peer(QString runFolder, QString name)
    : folder_(std::move(runFolder)), name_(std::move(name)) {
    QFile pid(file(QStringLiteral("pid")));
    if (pid.open(QIODevice::ReadOnly))
        pid_ = static_cast<pid_t>(pid.readAll().trimmed().toLong());
    QFile cmd(file(QStringLiteral("cmd")));
    // Each non-empty line is one argument, so an argument with spaces stays whole.
    if (cmd.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cmd.readAll().split('\n'))
            if (!line.isEmpty())
                command_.push_back(line.toStdString());
}

QString Peer::file(const QString& suffix) const {
    return folder_ + u'/' + name_ + u'.' + suffix;
}

bool Peer::broken() const {
    std::lock_guard g(m_);
    return stopped_ || dead_;
}

bool Peer::stall() {
    std::lock_guard g(m_);
    if (stopped_ || dead_ || ::kill(pid_, SIGSTOP) != 0)
        return false;
    stopped_ = true;
    return true;
}

void Peer::resume() {
    std::lock_guard g(m_);
    if (stopped_ && !dead_)
        ::kill(pid_, SIGCONT);
    stopped_ = false;
}

bool Peer::kill() {
    std::lock_guard g(m_);
    if (dead_ || ::kill(pid_, SIGKILL) != 0)
        return false;
    // One started by run-demo is run-demo's to reap.
    if (child_)
        ::waitpid(pid_, nullptr, 0);
    dead_ = true;
    stopped_ = false;
    return true;
}

bool Peer::restart() {
    std::lock_guard g(m_);
    if (!dead_)
        return true;
    const pid_t pid = spawnProgram(command_, file(QStringLiteral("log")));
    if (pid <= 0)
        return false;
    pid_ = pid;
    // From here on kill() must reap the process.
    child_ = true;
    dead_ = false;
    QFile out(file(QStringLiteral("pid")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QByteArray::number(pid) + '\n');
    return true;
}

void Peer::heal() {
    // Each call locks m_ itself, so heal() must not hold it.
    resume();
    restart();
}

}  // namespace lmrandom
