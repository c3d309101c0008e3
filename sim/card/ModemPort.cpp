/*
 * Plays a modem's serial port on a pseudo-terminal: it answers dial commands and, during a call,
 * speaks a small line protocol that logs the host in and sends it echoes. A reader thread passes
 * bytes to feed(), which hands lines to commandLine() or dataLine() by the current mode; a second
 * thread runs delayed answers and echoes. Both work under m_, and the helpers they call expect it
 * to be held. Starting, abandoning or ending a call raises call_, so a delayed answer from an
 * earlier call sees a different number and does nothing.
 */
#include "sim/card/ModemPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "platform/core/Thread.h"
#include "sim/links/LinkBoard.h"

namespace lumora::sim {
namespace {

constexpr auto kEchoInterval = std::chrono::seconds(2);

// Reads errno, so it has to be called straight after the failure, before another call can
// overwrite the value.
std::runtime_error errnoError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Changes ASCII letters only, whatever the locale; digits, # and + pass unchanged, so a dialled
// number survives it.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Two digits of either case make one byte: 4a6F gives 74 and 111, the text Jo. An odd count or a
// character that is no hexadecimal digit gives no result, while an empty input gives an empty
// string, so callers can tell an empty value from a malformed one.
std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Takes the place of a login's values in the transcript: a user name of five bytes shows as [user
// 5 bytes].
std::string lengthText(const std::string& what, std::size_t n) {
    return "[" + what + " " + std::to_string(n) + " bytes]";
}

}  // namespace

// The order of the steps matters. The link is made last among the fallible set-up calls, so a host
// that finds it can open a terminal that is ready, and the threads start after that, when the
// descriptors they use exist.
ModemPort::ModemPort(SimCard& card, const std::string& folder, const std::string& name)
    : card_(card), name_(name), loop_(RunLoop::create("sim modem")) {
    try {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0)
            throw errnoError("posix_openpt");
        char dev[128];
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, dev, sizeof dev) != 0) {
            throw errnoError("pseudo-terminal set-up");
        }
        device_ = dev;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The port holds the slave side open itself. On Linux, reading the master fails with EIO
        // once the last slave descriptor is closed, and readerLoop() would end on that; this way
        // the host can close the device and open it again.
        slave_ = ::open(dev, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            throw errnoError("open " + device_);
        // Raw mode turns off the terminal's own echo and its translation of CR. With the echo on,
        // the port would read its own answers back as commands.
        termios t{};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        // readerLoop() and a waiting send() both poll this pipe, and close() writes to it. It is
        // non-blocking so that the write cannot hold close() up.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw errnoError("pipe2");
        const std::string link = folder + "/" + name;
        if (::symlink(device_.c_str(), link.c_str()) != 0)
            throw errnoError("symlink " + link);
        link_ = link;
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the descriptors opened so
        // far are closed by hand. No thread has been started yet, so there is none to join.
        for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0)
                ::close(*fd);
        }
        throw;
    }
    loopThread_ = std::thread([loop = loop_] {
        setCurrentThreadName("sim modem timer");
        loop->run();
    });
    reader_ = std::thread([this] { readerLoop(); });
}

// close() joins the reader; the timer thread has to end as well before the members go, because its
// callbacks use them. The wake pipe is closed last, as a send() on either thread may poll it.
ModemPort::~ModemPort() {
    close();
    loop_->end();
    loopThread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ModemPort::close() {
    // The wake byte first: it also frees a send() that waits for the host to read.
    const char w = 'c';
    // Nothing reads this byte out again, so the pipe stays readable and wakes both the reader and
    // a waiting send(), in whichever order they look.
    [[maybe_unused]] auto n = ::write(wake_[1], &w, 1);
    {
        std::lock_guard g(m_);
        if (closed_)
            return;
        closed_ = true;
        // Makes connect and login answers that are still waiting for their timer out of date.
        ++call_;
        mode_ = Mode::Command;
        setUp(false);
        if (echoTimer_)
            loop_->cancelTimer(echoTimer_);
        echoTimer_ = 0;
        record('!', "port closed");
    }
    // The link goes first, so a host that sees the port end finds no link to open again.
    if (!link_.empty())
        ::unlink(link_.c_str());
    // Joined without holding m_: the reader takes that lock for each chunk, and waiting for it
    // under the lock could last for ever. The descriptors are closed only afterwards, so the
    // reader never polls a number that has been given to another file.
    if (reader_.joinable())
        reader_.join();
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool ModemPort::hasCarrier() const {
    std::lock_guard g(m_);
    return mode_ == Mode::Data;
}

bool ModemPort::isUp() const {
    std::lock_guard g(m_);
    return up_;
}

int ModemPort::connections() const {
    std::lock_guard g(m_);
    return connections_;
}

ModemPort::Traffic ModemPort::traffic() const {
    std::lock_guard g(m_);
    return traffic_;
}

// A delay of zero or less gives the answer within the command itself. The values are read when a
// number is dialled or a login comes in, so a change does not move an answer already under way.
void ModemPort::setDelays(Clock::Duration connect, Clock::Duration auth) {
    std::lock_guard g(m_);
    connectDelay_ = connect;
    authDelay_ = auth;
}

void ModemPort::setLinkBoard(const std::string& folder) {
    std::lock_guard g(m_);
    board_ = folder;
}

// boardKind_ is set while the link is marked on the board and empty otherwise, so repeating a call
// with the same value marks nothing twice. It also keeps the kind chosen at the start: a link
// marked under 1x, for sysMode 2, is taken down under 1x even if the mode has changed since.
void ModemPort::setUp(bool up) {
    up_ = up;
    if (up && boardKind_.empty() && !board_.empty()) {
        const int mode = card_.withState([](CardState& s) { return s.sysMode; });
        boardKind_ = mode == 2 ? "1x" : "3g";
        links::markUp(board_, boardKind_, name_);
    } else if (!up && !boardKind_.empty()) {
        links::markDown(board_, boardKind_, name_);
        boardKind_.clear();
    }
}

// The mode is tested when the timer fires, not now: the drop ends the call that is in data mode at
// that moment and does nothing if there is none.
void ModemPort::drop(Clock::Duration after) {
    loop_->addTimer(after, [this] {
        std::lock_guard g(m_);
        if (!closed_ && mode_ == Mode::Data)
            loseCarrier("drop");
    });
}

void ModemPort::readerLoop() {
    setCurrentThreadName("sim modem read");
    char buf[1024];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the master, so closing wins over input that is still waiting.
        if (fds[1].revents & POLLIN)
            return;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        // Held for the whole chunk, so no timer callback can change the mode between two of its
        // lines, and a caller released from waitForLines() also finds the answers that were given
        // at once.
        std::lock_guard g(m_);
        if (closed_)
            return;
        feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// One chunk can span both modes, so the mode is tested again after each command byte: when ATD is
// answered without delay, the bytes behind its CR are already data.
void ModemPort::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (mode_ != Mode::Data) {
            const char c = bytes[i++];
            if (c == '\r') {
                std::string line;
                line.swap(commandBuf_);
                commandLine(line);
            } else if (c != '\n' && commandBuf_.size() < 512) {
                // Characters past the 512th are dropped until the next CR; the line then runs with
                // its first 512.
                commandBuf_.push_back(c);
                // An escape that crossed a lost carrier arrives in command mode: a modem
                // ignores it, so it never glues onto the next command.
                if (commandBuf_ == "+++") {
                    commandBuf_.clear();
                    record('<', "+++ (no call)");
                }
            }
            continue;
        }
        dataBuf_.append(bytes.substr(i));
        i = bytes.size();
        while (mode_ == Mode::Data && !dataBuf_.empty()) {
            // The escape counts only at the start of the buffer, and no pause around it is needed.
            // For +++ATH and a CR, the call ends with one OK, then ATH runs as a command and gets
            // another. The rest is copied out first because the buffer is cleared before it is
            // used.
            if (dataBuf_.rfind("+++", 0) == 0) {
                const std::string rest = dataBuf_.substr(3);
                dataBuf_.clear();
                record('<', "+++");
                hangUp("escape");
                feed(rest);  // what follows the escape is a command
                return;
            }
            // True only for + and ++, since the buffer is not empty here. Something like +A is no
            // start of an escape and goes on as data.
            if (std::string("+++").rfind(dataBuf_, 0) == 0)
                break;  // the start of an escape: wait for the rest
            const auto cr = dataBuf_.find('\r');
            if (cr == std::string::npos) {
                if (dataBuf_.size() > 4096)
                    dataBuf_.clear();
                break;
            }
            std::string line = dataBuf_.substr(0, cr);
            dataBuf_.erase(0, cr + 1);
            if (upper(line) == "ATH" || upper(line) == "ATH0") {
                record('<', line);
                hangUp("ATH");
                send("\r\nOK\r\n", "OK", false);
                continue;
            }
            // The extra one is the CR. The escape and ATH are not counted, and the figures start
            // from zero at each CONNECT.
            traffic_.receivedBytes += line.size() + 1;
            ++traffic_.receivedLines;
            dataLine(line);
        }
    }
}

void ModemPort::commandLine(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.empty())
        return;
    const std::string cmd = upper(line);
    if (cmd.rfind("AT", 0) != 0) {
        record('<', "[" + std::to_string(line.size()) + " bytes, not a command]");
        return;
    }
    record('<', line);
    // Sent before the command is looked at, so ATE0 is itself still echoed, and an ATE1 sent while
    // the echo is off is not.
    if (echo_)
        send(line + "\r", "echo", false);
    if (mode_ == Mode::Dialling) {
        // Any command while the call is being set up abandons it.
        ++call_;
        mode_ = Mode::Command;
        // The command that broke off the dialling is not carried out: a second ATD gets this
        // result and has to be sent again.
        send("\r\nNO CARRIER\r\n", "NO CARRIER", false);
        return;
    }
    if (cmd == "AT" || cmd == "ATH" || cmd == "ATH0" || cmd == "ATE1") {
        if (cmd == "ATE1")
            echo_ = true;
        send("\r\nOK\r\n", "OK", false);
    } else if (cmd == "ATZ") {
        echo_ = true;
        send("\r\nOK\r\n", "OK", false);
    } else if (cmd == "ATE0") {
        echo_ = false;
        send("\r\nOK\r\n", "OK", false);
    } else if (cmd.rfind("ATD", 0) == 0) {
        std::string number = cmd.substr(3);
        // T and P choose tone or pulse dialling and are not part of the number: ATDT#777 leaves
        // #777.
        if (!number.empty() && (number[0] == 'T' || number[0] == 'P'))
            number.erase(0, 1);
        // Taken when the number is dialled, so a change of the card's state during connectDelay_
        // does not alter the result.
        const bool reachable = card_.withState([](CardState& s) {
            return s.pin == PinState::Ready && s.srvStatus == 2 && s.cfun == 1;
        });
        const bool connects = reachable && number == "#777";
        const std::uint64_t call = ++call_;
        mode_ = Mode::Dialling;
        auto answer = [this, call, connects] {
            // The tests are for what can happen during the delay: the port was closed, the
            // dialling was broken off, or it was broken off and started again, which only the call
            // number shows.
            if (closed_ || call != call_ || mode_ != Mode::Dialling)
                return;
            if (!connects) {
                mode_ = Mode::Command;
                send("\r\nNO CARRIER\r\n", "NO CARRIER", false);
                return;
            }
            send("\r\nCONNECT\r\n", "CONNECT", false);
            mode_ = Mode::Data;
            traffic_ = {};
            dataBuf_.clear();
            ++connections_;
        };
        // On this path the reader already holds m_, so answer() runs directly. A timer callback
        // comes without the lock and takes it first, which is why answer() does not lock by
        // itself.
        if (connectDelay_ <= Clock::Duration::zero()) {
            answer();
        } else {
            loop_->addTimer(connectDelay_, [this, answer] {
                std::lock_guard g(m_);
                answer();
            });
        }
    } else {
        send("\r\nERROR\r\n", "ERROR", false);
    }
}

void ModemPort::dataLine(const std::string& line) {
    if (line.rfind("AUTH ", 0) != 0) {
        record('<', line);
        return;
    }
    // AUTH <hex user> <hex password>
    const auto sp = line.find(' ', 5);
    const std::string hexUser =
        line.substr(5, sp == std::string::npos ? std::string::npos : sp - 5);
    const std::string hexPass = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    const auto user = fromHex(hexUser);
    const auto pass = fromHex(hexPass);
    // A value that is not valid hexadecimal has no byte count, so the number of its characters is
    // shown instead. Either way the login's lengths are recorded and not its values.
    record('<', "AUTH " + lengthText("user", user ? user->size() : hexUser.size()) + " " +
                    lengthText("password", pass ? pass->size() : hexPass.size()));
    std::optional<std::string> address;
    // The login has to match both the pair set by ^PPPCFG and an account of the network. AUTH 61
    // 62 means user a with password b. When a test fails the address stays empty, which answer()
    // below takes as a refusal.
    if (user && pass && sp != std::string::npos) {
        address = card_.withState([&](CardState& s) -> std::optional<std::string> {
            if (*user != s.pppUser || *pass != s.pppPassword)
                return std::nullopt;
            const auto it = s.networkAccounts.find(*user);
            if (it == s.networkAccounts.end() || it->second != *pass)
                return std::nullopt;
            return s.networkAddress;
        });
    }
    const std::uint64_t call = call_;
    auto answer = [this, call, address] {
        if (closed_ || call != call_ || mode_ != Mode::Data)
            return;
        // A refused login also ends the call. The text goes first, so the host reads AUTH FAILED
        // and then NO CARRIER.
        if (!address) {
            send("AUTH FAILED\r\n", "AUTH FAILED", true);
            loseCarrier("authentication failed");
            return;
        }
        // The echoes are timed from before the host can see the address, so a host that moves
        // the clock on seeing it finds them armed.
        setUp(true);
        echoTimer_ = loop_->addTimer(
            kEchoInterval,
            [this, call] {
                std::lock_guard g(m_);
                // A callback can already be waiting for m_ while the call is ended and its timer
                // cancelled; these tests keep it from sending an echo after the call.
                if (closed_ || call != call_ || !up_)
                    return;
                const std::string text = "ECHO " + std::to_string(++echoSeq_);
                send(text + "\r\n", text, true);
            },
            kEchoInterval);
        send("IP " + *address + "\r\n", "IP " + *address, true);
    };
    if (authDelay_ <= Clock::Duration::zero()) {
        answer();
    } else {
        loop_->addTimer(authDelay_, [this, answer] {
            std::lock_guard g(m_);
            answer();
        });
    }
}

// Ends a call at the host's own wish, so no NO CARRIER is sent. Only the escape gets its OK here;
// for ATH, feed() sends it.
void ModemPort::hangUp(const char* why) {
    ++call_;
    mode_ = Mode::Command;
    setUp(false);
    dataBuf_.clear();
    if (echoTimer_)
        loop_->cancelTimer(echoTimer_);
    echoTimer_ = 0;
    record('!', std::string("hang-up: ") + why);
    if (std::string(why) == "escape")
        send("\r\nOK\r\n", "OK", false);
}

// Ends a call the host did not ask to end, hence NO CARRIER. That line is not counted as traffic,
// so traffic() keeps the call's figures until the next CONNECT.
void ModemPort::loseCarrier(const char* why) {
    ++call_;
    mode_ = Mode::Command;
    setUp(false);
    dataBuf_.clear();
    if (echoTimer_)
        loop_->cancelTimer(echoTimer_);
    echoTimer_ = 0;
    record('!', std::string("carrier lost: ") + why);
    send("\r\nNO CARRIER\r\n", "NO CARRIER", false);
}

// Goes on after a partial write until all bytes are out. If the port closes or the write fails,
// the text is neither counted nor recorded, even when part of it was written. The transcript gets
// `shown`, and `counted` is set for the lines of the data protocol only.
void ModemPort::send(const std::string& bytes, const std::string& shown, bool counted) {
    if (closed_ || master_ < 0)
        return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A host that does not read holds the port until it reads or the port closes.
            pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN)
                return;
            continue;
        }
        return;
    }
    if (counted) {
        traffic_.sentBytes += bytes.size();
        ++traffic_.sentLines;
    }
    record('>', shown);
}

// Only '<' entries raise the count that waitForLines() watches; '>' and '!' do not. The waiters
// are notified before the entry is added, but they need m_ to go on and so find it in place.
void ModemPort::record(char direction, std::string text) {
    if (direction == '<') {
        ++linesReceived_;
        receivedCv_.notify_all();
    }
    transcript_.push_back({Clock::current().wallNow(), direction, std::move(text)});
}

std::size_t ModemPort::linesReceived() const {
    std::lock_guard g(m_);
    return linesReceived_;
}

// The number is a running total, which a new call does not reset, and not a count of further
// lines: to wait for one more, take linesReceived() before writing and pass that plus one. The
// result is false if the limit passes first.
bool ModemPort::waitForLines(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(m_);
    return receivedCv_.wait_for(lk, limit, [&] { return linesReceived_ >= n; });
}

std::vector<TranscriptEntry> ModemPort::transcript() const {
    std::lock_guard g(m_);
    return transcript_;
}

std::string ModemPort::transcriptText() const {
    std::string text;
    // transcript() returns a copy made under m_, so the formatting runs without the lock and the
    // port can go on recording.
    for (const auto& e : transcript()) {
        const auto t = Clock::WallTime::clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::seconds>(e.at));
        // to_time_t gives whole seconds, so the milliseconds come from the time since the epoch: a
        // count of 12345 prints as .345.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(e.at.time_since_epoch()).count() %
            1000;
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms));
        text += std::string(stamp) + " " + e.direction + " " + e.text + "\n";
    }
    return text;
}

}  // namespace lumora::sim
