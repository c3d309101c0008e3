/*
 * Records what the link under test does and makes its surroundings misbehave on demand. Engine
 * callbacks append to lists under a mutex and signal a condition variable, so a test can wait for
 * an event and then take a copy of the list. The scripted serial layer answers a call from its
 * script when an entry applies and otherwise forwards it to the real system. Its poll() and read()
 * work as a pair: an injected buffer makes poll() report input, and the following read() consumes
 * it. The pseudo-terminal peer and the console sink cover what happens outside that layer.
 */
#include "seriallink/tests/LinkTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/testing/Eventually.h"
#include "seriallink/Console.h"
#include "seriallink/Lines.h"

namespace linktest {

using lumora::test::kHangGuard;

FakeEngine::FakeEngine() = default;

// The line is recorded before the hook runs, so waitOffered() can succeed while the hook still
// holds this call. The hook runs without the lock and may therefore use the getters. `urcNames`
// and the hooks are read unlocked: set them before lines arrive.
bool FakeEngine::IsURC(const char* line, unsigned length) {
    const std::string text(line, length);
    {
        std::lock_guard g(m_);
        offered_.push_back(text);
    }
    cv_.notify_all();
    if (onIsUrc)
        onIsUrc(text);
    return urcNames.count(vserial::FormatName(text)) > 0;
}

int FakeEngine::UniqueFunction(const char* guid, const char* data, int length, int status,
                               const char* message) {
    // `guid` and `message` must be terminated strings, while `data` is taken by length and may
    // contain zero bytes. The report is stored only after the hook returns, so waitReports() never
    // counts one whose hook is still running.
    Report r{guid, std::string(data, static_cast<std::size_t>(length)), status, message};
    if (onReport)
        onReport(r);
    {
        std::lock_guard g(m_);
        reports_.push_back(std::move(r));
    }
    cv_.notify_all();
    return 0;
}

void FakeEngine::UndefinedResponseOrURC(const char* data, int length) {
    {
        std::lock_guard g(m_);
        urcs_.emplace_back(data, static_cast<std::size_t>(length));
    }
    cv_.notify_all();
}

bool FakeEngine::waitReports(std::size_t n) const {
    std::unique_lock lk(m_);
    // On timeout this returns the condition's value, so false means fewer than n reports arrived.
    // Nothing removes reports, so n counts from construction, not from this call.
    return cv_.wait_for(lk, kHangGuard, [&] { return reports_.size() >= n; });
}

std::vector<Report> FakeEngine::reports() const {
    std::lock_guard g(m_);
    return reports_;
}

std::optional<Report> FakeEngine::report(const std::string& guid) const {
    std::lock_guard g(m_);
    for (const auto& r : reports_) {
        if (r.guid == guid)
            return r;
    }
    return std::nullopt;
}

std::vector<std::string> FakeEngine::urcs() const {
    std::lock_guard g(m_);
    return urcs_;
}

std::vector<std::string> FakeEngine::offered() const {
    std::lock_guard g(m_);
    return offered_;
}

bool FakeEngine::waitOffered(const std::string& line) const {
    std::unique_lock lk(m_);
    // Compares the whole line, including any line ending it was offered with. Lines offered before
    // the wait began count too.
    return cv_.wait_for(lk, kHangGuard, [&] {
        for (const auto& o : offered_) {
            if (o == line)
                return true;
        }
        return false;
    });
}

bool FakeEngine::waitUrcs(std::size_t n) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, kHangGuard, [&] { return urcs_.size() >= n; });
}

namespace {
// Shared by all commands in the process, so two records never get the same identifier.
std::atomic<int> g_guid{0};

// Truncates to leave room for the terminator: ten characters in an 8-byte field keep the first
// seven. `size` must be at least 1, or size - 1 wraps.
void copyField(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}
}  // namespace

tagAT_CMD makeCmd(const std::vector<Item>& items) {
    tagAT_CMD cmd;
    cmd.uiCount = static_cast<uint32_t>(items.size());
    for (std::size_t i = 0; i < items.size() && i < tagAT_CMD::kMaxItems; ++i) {
        const Item& it = items[i];
        tagAT_CMD_ITEM& item = cmd.stItem[i];
        item.iPriority = it.priority;
        item.iTimeout = it.timeout;
        copyField(item.szName, sizeof item.szName, it.name);
        copyField(item.szReturn, sizeof item.szReturn, it.ret);
        copyField(item.szFailure, sizeof item.szFailure, it.fail);
        copyField(item.szWaitForEvent, sizeof item.szWaitForEvent, it.wait);
        copyField(item.szEnd, sizeof item.szEnd, it.end);
        copyField(item.szGuid, sizeof item.szGuid, "guid-" + std::to_string(++g_guid));
        // Unlike the other fields, the text may fill its whole array, and no terminator is written
        // here; uiTextLen marks its end.
        const std::size_t n = std::min(it.text.size(), sizeof item.szText);
        std::memcpy(item.szText, it.text.data(), n);
        item.uiTextLen = static_cast<uint32_t>(n);
    }
    return cmd;
}

// The command needs at least one item and no more than the array holds, since the count is used
// directly as an index.
std::string lastGuid(const tagAT_CMD& cmd) {
    return cmd.stItem[cmd.uiCount - 1].szGuid;
}

ScriptedSerialSystem::ScriptedSerialSystem() : real_(vserial::posixSerialSystem()) {
    // Both ends must not block: poll() empties the pipe by reading until a read fails, and
    // injectRead() must not stall on a full pipe.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2");
}

ScriptedSerialSystem::~ScriptedSerialSystem() {
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Shares one queue with limitWrites(), in call order. After failWrites(2, EAGAIN) and
// limitWrites(1, 3), two writes fail, the third takes at most 3 bytes and the fourth is
// unrestricted.
void ScriptedSerialSystem::failWrites(int count, int err) {
    std::lock_guard g(m_);
    for (int i = 0; i < count; ++i)
        writes_.push_back({err, 0});
}

void ScriptedSerialSystem::limitWrites(int count, std::size_t maxBytes) {
    std::lock_guard g(m_);
    for (int i = 0; i < count; ++i)
        writes_.push_back({0, maxBytes});
}

void ScriptedSerialSystem::failIoctl(unsigned long request, int err) {
    std::lock_guard g(m_);
    // Stays in force for every later ioctl with this request, unlike the write outcomes, which are
    // used up.
    ioctlFailures_[request] = err;
}

void ScriptedSerialSystem::failTcsetattr(int err) {
    std::lock_guard g(m_);
    tcsetattrFailure_ = err;
}

void ScriptedSerialSystem::holdOutput(int bytes) {
    std::lock_guard g(m_);
    heldOutput_ = bytes;
}

int ScriptedSerialSystem::outputFlushes() const {
    std::lock_guard g(m_);
    return outputFlushes_;
}

int ScriptedSerialSystem::writeCalls() const {
    std::lock_guard g(m_);
    return writeCalls_;
}

std::vector<std::size_t> ScriptedSerialSystem::writeSizes() const {
    std::lock_guard g(m_);
    return writeSizes_;
}

std::set<int> ScriptedSerialSystem::openDescriptors() const {
    std::lock_guard g(m_);
    return open_;
}

void ScriptedSerialSystem::injectRead(std::string bytes, bool hold) {
    {
        // The buffer is set before the wake byte is sent, so a poll() woken by it finds the
        // injection. An earlier injection not yet read is replaced. The write's result can be
        // ignored: a full pipe already wakes the poller.
        std::lock_guard g(m_);
        injected_ = std::move(bytes);
        hold_ = hold;
        held_ = false;
    }
    const char w = 'w';
    [[maybe_unused]] auto n = ::write(wake_[1], &w, 1);
}

bool ScriptedSerialSystem::waitReadHeld() const {
    std::unique_lock lk(m_);
    // Only useful with `hold`: otherwise read() sets and clears held_ without giving up the lock,
    // so no waiter sees it.
    return cv_.wait_for(lk, kHangGuard, [&] { return held_; });
}

void ScriptedSerialSystem::releaseRead() {
    {
        std::lock_guard g(m_);
        hold_ = false;
    }
    cv_.notify_all();
}

bool ScriptedSerialSystem::injectionPending() const {
    std::lock_guard g(m_);
    // Still true while read() is held, because the buffer is taken only after the release.
    return injected_.has_value();
}

int ScriptedSerialSystem::open(const char* path, int flags) {
    const int fd = real_.open(path, flags);
    if (fd >= 0) {
        std::lock_guard g(m_);
        open_.insert(fd);
    }
    return fd;
}

int ScriptedSerialSystem::close(int fd) {
    {
        // Forgotten before the real close: afterwards another thread's open() could get the same
        // number, and its entry would be erased instead.
        std::lock_guard g(m_);
        open_.erase(fd);
    }
    return real_.close(fd);
}

int ScriptedSerialSystem::ioctl(int fd, unsigned long request, void* arg) {
    {
        std::lock_guard g(m_);
        const auto it = ioctlFailures_.find(request);
        if (it != ioctlFailures_.end()) {
            errno = it->second;
            return -1;
        }
        if (request == TIOCOUTQ && heldOutput_ > 0) {
            *static_cast<int*>(arg) = heldOutput_;
            return 0;
        }
    }
    return real_.ioctl(fd, request, arg);
}

int ScriptedSerialSystem::fcntl(int fd, int cmd, long arg) {
    return real_.fcntl(fd, cmd, arg);
}

int ScriptedSerialSystem::flock(int fd, int operation) {
    return real_.flock(fd, operation);
}

int ScriptedSerialSystem::tcgetattr(int fd, termios* attrs) {
    return real_.tcgetattr(fd, attrs);
}

int ScriptedSerialSystem::tcsetattr(int fd, int when, const termios* attrs) {
    {
        std::lock_guard g(m_);
        if (tcsetattrFailure_ != 0) {
            errno = tcsetattrFailure_;
            return -1;
        }
    }
    return real_.tcsetattr(fd, when, attrs);
}

int ScriptedSerialSystem::tcflush(int fd, int queue) {
    {
        std::lock_guard g(m_);
        if (queue == TCOFLUSH || queue == TCIOFLUSH) {
            // Only flushes that include output drop the held bytes; TCIFLUSH leaves them and the
            // count alone.
            heldOutput_ = 0;
            ++outputFlushes_;
        }
    }
    return real_.tcflush(fd, queue);
}

ssize_t ScriptedSerialSystem::read(int fd, void* buf, size_t n) {
    std::unique_lock lk(m_);
    if (injected_ && open_.count(fd)) {
        held_ = true;
        cv_.notify_all();
        // The wait gives up the lock, so releaseRead() and the other calls can proceed meanwhile.
        cv_.wait(lk, [&] { return !hold_; });
        const std::string bytes = std::move(*injected_);
        injected_.reset();
        held_ = false;
        // One read consumes the whole injection: 10 bytes read into a 4-byte buffer deliver 4 and
        // drop 6. An empty injection returns 0, which a caller sees as end of file.
        const std::size_t k = std::min(n, bytes.size());
        std::memcpy(buf, bytes.data(), k);
        return static_cast<ssize_t>(k);
    }
    // The real read may block, so the lock must not be held across it.
    lk.unlock();
    return real_.read(fd, buf, n);
}

ssize_t ScriptedSerialSystem::write(int fd, const void* buf, size_t n) {
    std::unique_lock lk(m_);
    // Counts attempts, including scripted failures; writeSizes_ gets only the writes that
    // succeeded.
    ++writeCalls_;
    if (!writes_.empty()) {
        const WriteOutcome o = writes_.front();
        writes_.erase(writes_.begin());
        if (o.err != 0) {
            errno = o.err;
            return -1;
        }
        n = std::min(n, o.maxBytes);
    }
    lk.unlock();
    const ssize_t r = real_.write(fd, buf, n);
    if (r >= 0) {
        std::lock_guard g(m_);
        writeSizes_.push_back(static_cast<std::size_t>(r));
    }
    return r;
}

int ScriptedSerialSystem::poll(pollfd* fds, nfds_t n, int timeoutMs) {
    // The test's wake pipe joins every poll, so an injection reaches a reader already waiting.
    for (;;) {
        // The wake pipe goes last, so the first n results match the caller's entries by index.
        std::vector<pollfd> all(fds, fds + n);
        all.push_back({wake_[0], POLLIN, 0});
        {
            std::lock_guard g(m_);
            // Checked before each sleep. A pending injection is answered without asking the real
            // system, so output readiness is not reported in that round.
            if (injected_) {
                for (nfds_t i = 0; i < n; ++i) {
                    fds[i].revents =
                        open_.count(fds[i].fd) && (fds[i].events & POLLIN) ? POLLIN : 0;
                }
                return 1;
            }
        }
        const int r = real_.poll(all.data(), all.size(), timeoutMs);
        if (r < 0)
            return r;
        char drain[16];
        // Without this, a leftover byte would end every later poll at once.
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = all[i].revents;
            if (fds[i].revents)
                ++ready;
        }
        // A wake byte alone is not an event for the caller. An endless wait goes round again and
        // finds the injection; a timed one returns 0, possibly early, and the next call finds it.
        if (ready > 0 || timeoutMs >= 0)
            return ready;
    }
}

StalledPeer::StalledPeer() {
    // Nonblocking, so that drain() stops when nothing is left instead of waiting for more.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        throw std::runtime_error("pseudo-terminal");
    }
    path_ = name;
    // Opened before the link asks for exclusive use, which would refuse it afterwards.
    stuffer_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (stuffer_ < 0)
        throw std::runtime_error("open " + path_);
}

StalledPeer::~StalledPeer() {
    ::close(stuffer_);
    ::close(master_);
}

void StalledPeer::fill() {
    const std::string block(512, 'x');
    for (;;) {
        // A short write still counts as progress; only a refused one leads to the 100 ms check for
        // room.
        const ssize_t n = ::write(stuffer_, block.data(), block.size());
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        // The terminal moves what it holds on to the far end's buffer on a kernel worker, which
        // may free room a moment after a refused write: full means no room for a while.
        pollfd p{stuffer_, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            return;
    }
}

// Returns only once everything is written. A full terminal is retried without pause, so a large
// block needs the link to be reading.
void StalledPeer::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            throw std::runtime_error("write to the link");
    }
}

std::size_t StalledPeer::drain() {
    char buf[4096];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return total;
    }
}

ConsoleCapture::ConsoleCapture() {
    // The sink holds `this`, so the destructor must replace it before the lines and mutex go away.
    vserial::setConsoleSink([this](std::string_view line) {
        std::lock_guard g(m_);
        lines_.emplace_back(line);
    });
}

ConsoleCapture::~ConsoleCapture() {
    vserial::setConsoleSink({});
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard g(m_);
    return lines_;
}

std::string ConsoleCapture::text() const {
    std::string all;
    // lines() takes the lock and returns a copy; locking here as well would deadlock. Lines are
    // joined without a separator.
    for (const auto& l : lines())
        all += l;
    return all;
}

namespace {
std::size_t entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}
}  // namespace

std::size_t openDescriptorCount() {
    // The iterator's own open directory is counted too, so compare two counts rather than relying
    // on the absolute number.
    return entries("/proc/self/fd");
}
std::size_t threadCount() {
    // One entry per thread, including the caller.
    return entries("/proc/self/task");
}

}  // namespace linktest
