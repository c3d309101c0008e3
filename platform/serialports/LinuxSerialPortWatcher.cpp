/*
 * Reports the serial ports of a folder as they come and go, on a thread that scans the folder once
 * and then waits on inotify. One half turns a folder entry into a port: it filters by name,
 * requires a character device and takes a lasting name from sysfs. The other half is the watcher,
 * whose thread alone touches the map of present ports and makes the callbacks. Arrivals collect in
 * a batch that is handed over before a removal is reported, so a listener sees changes in order.
 * An eventfd wakes the thread to stop it.
 */
#include "platform/serialports/LinuxSerialPortWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/core/Thread.h"

namespace lumora {

// Ids start at 1 and come from one atomic counter for the whole process, so two watchers on
// different threads do not hand out the same one.
std::uint64_t nextSerialPortId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

namespace serialports {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.back()))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i]))
        ++i;
    return s.substr(i);
}

// A sysfs attribute's first line, or empty. Attributes are small; a bound keeps a stray large
// file (a fake tree, a wrong root) from being read whole.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return {};
    std::string line;
    line.resize(64);
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    // A short file makes read() fail at its end, but gcount() still holds the bytes that came, and
    // cutting to it drops the zero padding.
    line.resize(static_cast<std::size_t>(in.gcount()));
    const auto nl = line.find('\n');
    if (nl != std::string::npos)
        line.resize(nl);
    return trimmed(line);
}

bool isHex(const std::string& s, std::size_t maxLen) {
    if (s.empty() || s.size() > maxLen)
        return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Compares whole path components, so /sys/devices2 is not under /sys/devices as a string prefix
// test would claim. A path counts as under itself.
bool isUnder(const fs::path& p, const fs::path& root) {
    auto r = root.begin();
    auto i = p.begin();
    for (; r != root.end(); ++r, ++i)
        if (i == p.end() || *i != *r)
            return false;
    return true;
}

}  // namespace

// One character other than a digit after "tty" is enough: "ttyS0" and "ttyUSB2" pass, while "tty",
// "tty12" and "ttyprintk" do not.
bool isSerialPortName(std::string_view entry) {
    if (entry.size() <= 3 || entry.substr(0, 3) != "tty")
        return false;
    if (entry == "ttyprintk")
        return false;
    const std::string_view rest = entry.substr(3);
    for (char c : rest)
        if (c < '0' || c > '9')
            return true;
    return false;  // "ttyN": a virtual console
}

// Climbs from the tty's device folder to the nearest USB interface folder and reads the ids from
// its parent. Interface 00 of vendor 1a2b, product 3c4d gives "usb-1a2b_3c4d-if00", whatever
// ttyUSB number the kernel chose. Two units of one model therefore share a name. Returns empty for
// a port that is not on USB or whose attributes are not hex.
std::string stableName(const std::string& sysfsRoot, const std::string& kernelName) {
    if (kernelName.empty() || kernelName.find('/') != std::string::npos || kernelName == "." ||
        kernelName == "..")
        return {};
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec)
        return {};
    // Entries under class/tty are links, so the real path is needed before its parents mean
    // anything; one that leads out of the root is rejected.
    const fs::path device = fs::canonical(root / "class" / "tty" / kernelName / "device", ec);
    if (ec || !isUnder(device, root))
        return {};
    for (fs::path p = device; p != root && isUnder(p, root); p = p.parent_path()) {
        if (!fs::exists(p / "bInterfaceNumber", ec))
            continue;
        const std::string iface = attribute(p / "bInterfaceNumber");
        const std::string vendor = attribute(p.parent_path() / "idVendor");
        const std::string product = attribute(p.parent_path() / "idProduct");
        if (!isHex(iface, 2) || !isHex(vendor, 4) || !isHex(product, 4))
            return {};
        return "usb-" + vendor + "_" + product + "-if" + iface;
    }
    return {};
}

// Only a type of exactly "0" counts as absent. A driver without that attribute reads as empty, and
// its port is kept.
bool absentUart(const std::string& sysfsRoot, const std::string& kernelName) {
    if (kernelName.empty() || kernelName.find('/') != std::string::npos)
        return false;
    return attribute(fs::path(sysfsRoot) / "class" / "tty" / kernelName / "type") == "0";
}

// Leaves out untouched when it returns false. The path keeps the entry's own name, while sysfs is
// asked about the node it resolves to, so a link to ttyUSB0 gets the stable name of ttyUSB0.
bool describePort(const std::string& folder, const std::string& sysfsRoot, const std::string& entry,
                  SerialPort& out) {
    if (!isSerialPortName(entry))
        return false;
    const std::string path = folder + "/" + entry;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return false;
    const std::string kernel = fs::path(real).filename().string();
    std::free(real);
    if (absentUart(sysfsRoot, kernel))
        return false;
    std::string name = stableName(sysfsRoot, kernel);
    out.name = name.empty() ? entry : std::move(name);
    out.path = path;
    return true;
}

}  // namespace serialports

LinuxSerialPortWatcher::LinuxSerialPortWatcher(LinuxSerialPortOptions options)
    : options_(std::move(options)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The thread polls wakeFd_, so it must be joined before the descriptor is closed.
LinuxSerialPortWatcher::~LinuxSerialPortWatcher() {
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void LinuxSerialPortWatcher::start(SerialPortEvents events) {
    std::lock_guard g(m_);
    if (thread_.joinable())
        return;
    // Set before the thread exists, so run() can read the callbacks without the lock.
    events_ = std::move(events);
    thread_ = std::thread([this] { run(); });
}

// Takes no lock, because stop() calls it while holding m_. Nothing reads the counter back, so a
// request made before the thread reaches poll() is still seen.
void LinuxSerialPortWatcher::requestStop() {
    if (wakeFd_ < 0)
        return;
    const std::uint64_t one = 1;
    const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // the counter is already non-zero when this fails
}

void LinuxSerialPortWatcher::stop() {
    std::lock_guard g(m_);
    requestStop();
    // A callback may call this on the watcher's own thread, which cannot join itself; there it
    // only asks for the end.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    thread_.join();
}

// Calls started first and finished last on either path, with failed just before finished when the
// watch could not be set up.
void LinuxSerialPortWatcher::run() {
    setCurrentThreadName(options_.threadName);
    if (events_.started)
        events_.started();
    std::string reason;
    if (wakeFd_ < 0) {
        reason = std::string("eventfd: ") + std::strerror(errno);
    } else if (setUp(reason)) {
        if (options_.afterWatchSet)
            options_.afterWatchSet();
        std::vector<SerialPort> first;
        rescan(first);
        // Sent even when empty, unlike later batches, so the listener learns that the first scan
        // is done.
        if (events_.arrived)
            events_.arrived(first);
        for (;;) {
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
            // Once the folder is gone there is no watch left, and the thread waits for the stop
            // request alone.
            const nfds_t n = watch_ >= 0 ? 2 : 1;
            if (::poll(fds, n, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents)
                break;
            if (n == 2 && fds[1].revents)
                drainEvents();
        }
        tearDown();
        if (events_.finished)
            events_.finished();
        return;
    }
    tearDown();
    if (events_.failed)
        events_.failed(reason);
    if (events_.finished)
        events_.finished();
}

// May return false with the inotify descriptor open; run() calls tearDown() on that path too.
bool LinuxSerialPortWatcher::setUp(std::string& reason) {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        reason = std::string("inotify_init1: ") + std::strerror(errno);
        return false;
    }
    // Watch before the first scan, so that a port appearing in between is not missed (it may
    // then be seen twice, and the second sighting finds it present already).
    watch_ = ::inotify_add_watch(inotifyFd_, options_.folder.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch_ < 0) {
        reason = "cannot watch " + options_.folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Forgets the present ports without reporting them removed: stopping the watcher does not mean
// they went away.
void LinuxSerialPortWatcher::tearDown() {
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    inotifyFd_ = -1;
    watch_ = -1;
    present_.clear();
}

void LinuxSerialPortWatcher::drainEvents() {
    alignas(inotify_event) char buf[16 * 1024];
    std::vector<SerialPort> batch;
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;  // EAGAIN: the queue is empty
        }
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Records vary in length, since len counts the name with its padding; stepping by
            // sizeof alone would land inside a name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // The kernel dropped events, so only comparing the folder with present_ can tell what
            // changed.
            if (ev->mask & IN_Q_OVERFLOW) {
                rescan(batch);
                continue;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // The folder itself went away: every port in it is gone with it.
                removeAll(batch);
                // A moved folder keeps its watch and would go on reporting from its new place.
                // After IN_IGNORED the kernel has already removed the watch.
                if (watch_ >= 0 && !(ev->mask & IN_IGNORED))
                    ::inotify_rm_watch(inotifyFd_, watch_);
                watch_ = -1;
                continue;
            }
            if (ev->len == 0 || (ev->mask & IN_ISDIR))
                continue;
            const std::string entry(ev->name);
            if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                appeared(entry, batch);
            else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                disappeared(entry, batch);
        }
        if (watch_ < 0)
            break;
    }
    flush(batch);
}

void LinuxSerialPortWatcher::rescan(std::vector<SerialPort>& batch) {
    std::set<std::string> entries;
    if (DIR* d = ::opendir(options_.folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (serialports::isSerialPortName(e->d_name))
                entries.insert(e->d_name);
        ::closedir(d);
    }
    // Names are collected first because disappeared() erases from present_, which would break the
    // loop over it.
    std::vector<std::string> gone;
    for (const auto& [entry, port] : present_)
        if (!entries.count(entry))
            gone.push_back(entry);
    for (const auto& entry : gone)
        disappeared(entry, batch);
    for (const auto& entry : entries)
        if (!present_.count(entry))
            appeared(entry, batch);
}

// The entry's inode tells a repeat from a replacement. lstat() takes that of the link itself, so a
// new link renamed over ttyX is reported as a removal and then an arrival, even if both point to
// the same device.
void LinuxSerialPortWatcher::appeared(const std::string& entry, std::vector<SerialPort>& batch) {
    struct stat st {};
    const bool exists = ::lstat((options_.folder + "/" + entry).c_str(), &st) == 0;
    const std::uint64_t entryId = exists ? static_cast<std::uint64_t>(st.st_ino) : 0;
    if (const auto it = present_.find(entry); it != present_.end()) {
        // The same entry seen twice (made between setting the watch and the first scan) is
        // one port; a new entry under a present name (a rename over it) replaces that port.
        if (exists && it->second.entryId == entryId)
            return;
        disappeared(entry, batch);
    }
    SerialPort port;
    if (!exists || !serialports::describePort(options_.folder, options_.sysfsRoot, entry, port))
        return;
    // Each arrival gets a fresh id, so a port unplugged and plugged in again under the same name
    // is a different port to the listener.
    port.id = nextSerialPortId();
    present_[entry] = {port, entryId};
    batch.push_back(std::move(port));
}

// Names that were never accepted as ports are ignored. If A and B arrive and A goes within one
// batch, the listener gets arrived with A and B, then removed with A.
void LinuxSerialPortWatcher::disappeared(const std::string& entry, std::vector<SerialPort>& batch) {
    const auto it = present_.find(entry);
    if (it == present_.end())
        return;
    // Arrivals seen before this removal are reported before it.
    flush(batch);
    // Copied because the erase destroys the stored port before the callback needs it.
    const SerialPort port = it->second.port;
    present_.erase(it);
    if (events_.removed)
        events_.removed(port);
}

void LinuxSerialPortWatcher::flush(std::vector<SerialPort>& batch) {
    if (batch.empty())
        return;
    std::vector<SerialPort> out;
    // Empties the caller's batch before the callback, so a later flush cannot report these ports
    // again.
    out.swap(batch);
    if (events_.arrived)
        events_.arrived(out);
}

void LinuxSerialPortWatcher::removeAll(std::vector<SerialPort>& batch) {
    std::vector<std::string> entries;
    for (const auto& [entry, port] : present_)
        entries.push_back(entry);
    for (const auto& entry : entries)
        disappeared(entry, batch);
}

}  // namespace lumora
