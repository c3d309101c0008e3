/*
 * Dials over a serial modem port by exchanging text lines, and reports progress as PPP status
 * numbers and one exit code. A reader thread posts what the port sends to the run loop, where
 * onBytes() cuts it into lines and onLine() moves step_ on, so step_, buffer_ and the timer need
 * no lock. Getters read copies kept under m_. Failures, time-outs, a lost port and hang-ups meet
 * in finish(), which closes the port and ends the loop; the destructor closes the port without it.
 */
#include "platform/netconfig/ModemDialler.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/Thread.h"
#include "platform/netconfig/PppCodes.h"

namespace lumora::netconfig {
namespace {

const char* const kInit[] = {"AT", "ATZ", "ATE0"};

// Writes two digits per byte, high half first, so "a" (0x61) becomes "61" and a space or CR in a
// name cannot split the AUTH line. The unsigned loop variable matters: as a signed char, a byte
// from 0x80 up would give a negative index.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// Whole-line comparison works because onBytes() has already cut the CR and spaces after the text.
bool isDialFailure(const std::string& line) {
    return line == "NO CARRIER" || line == "ERROR" || line == "BUSY" || line == "NO DIALTONE" ||
           line == "NO ANSWER";
}

}  // namespace

ModemDialler::ModemDialler(DialRequest request, Events events)
    : request_(std::move(request)), events_(std::move(events)), loop_(RunLoop::create("dial")) {
    // begin() treats -1 as a failed open, since without the pipe closePort() could not wake the
    // reader before joining it.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

ModemDialler::~ModemDialler() {
    if (loopThread_.joinable()) {
        // Runs on the loop thread because step_ and fd_ belong to it. If finish() came first, the
        // port is already closed and only the join is left.
        loop_->post([this] {
            silent_ = true;
            // A call that is up is hung up the way the modem expects; the card takes the
            // escape and the command in one piece.
            if (step_ == Step::Auth || step_ == Step::Up)
                writeRaw("+++ATH\r");
            else if (step_ == Step::Dial)
                writeRaw("ATH\r");
            step_ = Step::Ended;
            closePort();
            loop_->end();
        });
        loopThread_.join();
    }
    loop_->end();
    wipe(request_.password);
    for (int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ModemDialler::start() {
    // The thread stays joinable until the destructor, so a second call does nothing even after the
    // dial has ended.
    if (loopThread_.joinable())
        return;
    loop_->post([this] { begin(); });
    loopThread_ = std::thread([this] {
        setCurrentThreadName("modem dial");
        loop_->run();
    });
}

void ModemDialler::hangUp() {
    loop_->post([this] {
        switch (step_) {
            case Step::Idle:
            case Step::Init:
            case Step::Dial:
                setStatus(kPppTerminating);
                // step_ is left unchanged before this call, because finish() sends ATH only if it
                // still finds Dial there.
                finish(kPppExitUserRequest);
                return;
            case Step::Auth:
            case Step::Up:
                setStatus(kPppTerminating);
                // Escape waits for the card's OK before onLine() sends ATH. The timer carries the
                // user-request code, so a card that never answers still ends the dial as a hang-up
                // and not as a failure.
                step_ = Step::Escape;
                arm(request_.commandTimeout, kPppExitUserRequest);
                writeRaw("+++");
                return;
            case Step::Escape:
            case Step::HangUpCommand:
            case Step::Ended:
                return;
        }
    });
}

int ModemDialler::status() const {
    std::lock_guard g(m_);
    return status_;
}

bool ModemDialler::hasEnded() const {
    std::lock_guard g(m_);
    return ended_;
}

int ModemDialler::exitCode() const {
    std::lock_guard g(m_);
    return exitCode_;
}

std::string ModemDialler::address() const {
    std::lock_guard g(m_);
    return address_;
}

DialTraffic ModemDialler::traffic() const {
    std::lock_guard g(m_);
    return traffic_;
}

void ModemDialler::begin() {
    if (step_ != Step::Idle)
        return;  // hung up before it began
    setStatus(kPppInitializing);
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    fd_ = ::open(request_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || wake_[0] < 0) {
        finish(kPppExitOpenFailed);
        return;
    }
    termios t{};
    // Raw mode stops the terminal layer from echoing or translating the CR and LF that the line
    // cutting relies on. A device that is no terminal fails the query and is used as it is.
    if (::tcgetattr(fd_, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    // fd_ is set before the reader starts and closed only after it is joined, so the reader uses
    // it without a lock.
    reader_ = std::thread([this] { readerLoop(); });
    step_ = Step::Init;
    initIndex_ = 0;
    setStatus(kPppConnectingDevice);
    // Every time-out is armed before its command leaves, so it runs from before the answer.
    arm(request_.commandTimeout, kPppExitConnectFailed);
    command(kInit[0]);
}

void ModemDialler::readerLoop() {
    setCurrentThreadName("modem dial read");
    char buf[1024];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake byte is checked before the data, so a close is not held up by waiting input. It
        // skips onPortEnded(), since the close was our own.
        if (fds[1].revents & POLLIN)
            return;
        if (fds[0].revents == 0)
            continue;
        // Hang-up and error events come here too; read() then returns 0 or an error and the loop
        // is left.
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;  // the port went away (a pseudo-terminal's master closed: EIO)
        std::string bytes(buf, static_cast<std::size_t>(n));
        if (!loop_->post([this, bytes = std::move(bytes)] { onBytes(bytes); }))
            return;
    }
    loop_->post([this] { onPortEnded(); });
}

void ModemDialler::onBytes(const std::string& bytes) {
    if (step_ == Step::Ended)
        return;
    buffer_ += bytes;
    std::size_t nl;
    // Text after the last newline stays in buffer_ for the next read. "\r\nOK\r\n" gives an empty
    // line, which is dropped, and then "OK". step_ is tested each round because onLine() may
    // finish the dial between two lines.
    while (step_ != Step::Ended && (nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Taken before trimming so that the traffic figures include the line ending: "OK\r\n"
        // counts as 4 bytes.
        const std::size_t raw = line.size() + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        std::size_t lead = 0;
        while (lead < line.size() && line[lead] == '\r')
            ++lead;
        line.erase(0, lead);
        // An echo and the answer after it arrive as "ATE0\r\r\nOK": the echo's CR is not a
        // line of its own here, so the text before it is dropped.
        const auto cr = line.rfind('\r');
        if (cr != std::string::npos)
            line.erase(0, cr + 1);
        if (!line.empty())
            onLine(line, raw);
    }
}

// Lines a step does not expect, such as an echo during Init, change no step and leave the running
// time-out as it is.
void ModemDialler::onLine(const std::string& line, std::size_t rawSize) {
    const auto count = [&] {
        std::lock_guard g(m_);
        traffic_.bytesIn += rawSize;
        ++traffic_.packetsIn;
    };
    switch (step_) {
        case Step::Idle:
        case Step::Ended:
            return;
        case Step::Init:
            if (line == "OK") {
                // The first two OKs raise the index to 1 and 2 and send the next command; the
                // third makes it 3, the size of kInit, and dialling starts.
                if (++initIndex_ < static_cast<int>(std::size(kInit))) {
                    arm(request_.commandTimeout, kPppExitConnectFailed);
                    command(kInit[initIndex_]);
                    return;
                }
                step_ = Step::Dial;
                setStatus(kPppDialing);
                arm(request_.connectTimeout, kPppExitConnectFailed);
                command("ATD" + request_.number);
            } else if (line == "ERROR") {
                finish(kPppExitConnectFailed);
            }
            return;
        case Step::Dial:
            // Only the start is compared, so "CONNECT 115200" is accepted too.
            if (line.rfind("CONNECT", 0) == 0) {
                step_ = Step::Auth;
                {
                    std::lock_guard g(m_);
                    traffic_ = {};
                }
                setStatus(kPppNegotiatingLink);
                setStatus(kPppAuthenticating);
                arm(request_.authTimeout, kPppExitNegotiationFailed);
                std::string auth = "AUTH " + hex(request_.user) + " " + hex(request_.password);
                writeData(auth);
                wipe(auth);
                wipe(request_.password);
            } else if (isDialFailure(line)) {
                finish(kPppExitConnectFailed);
            }
            return;
        case Step::Auth:
            if (line == "NO CARRIER") {
                finish(kPppExitHangup);
                return;
            }
            count();
            if (line == "AUTH FAILED") {
                finish(kPppExitAuthToPeerFailed);
            } else if (line.rfind("IP ", 0) == 0) {
                {
                    std::lock_guard g(m_);
                    address_ = line.substr(3);
                }
                // Up has no time limit: left armed, the authentication timer would end a running
                // call.
                if (timeout_)
                    loop_->cancelTimer(timeout_);
                timeout_ = 0;
                step_ = Step::Up;
                setStatus(kPppNegotiatingNetwork);
                setStatus(kPppRunning);
            }
            return;
        case Step::Up:
            if (line == "NO CARRIER") {
                finish(kPppExitHangup);
                return;
            }
            count();
            // "ECHO abc" is answered with "ECHO-REPLY abc" and a CR, which adds 15 bytes and one
            // packet to the outgoing figures.
            if (line.rfind("ECHO ", 0) == 0)
                writeData("ECHO-REPLY " + line.substr(5));
            return;
        case Step::Escape:
            if (line == "OK") {
                step_ = Step::HangUpCommand;
                arm(request_.commandTimeout, kPppExitUserRequest);
                command("ATH");
            } else if (line == "NO CARRIER") {
                finish(kPppExitUserRequest);
            } else {
                count();  // sent by the card before it saw the escape
            }
            return;
        case Step::HangUpCommand:
            if (line == "OK" || line == "NO CARRIER" || line == "ERROR") {
                setStatus(kPppDisconnectingLink);
                finish(kPppExitUserRequest);
            }
            return;
    }
}

void ModemDialler::onPortEnded() {
    switch (step_) {
        case Step::Idle:
        case Step::Ended:
            return;
        case Step::Init:
        case Step::Dial:
            finish(kPppExitConnectFailed);
            return;
        case Step::Auth:
        case Step::Up:
            finish(kPppExitHangup);
            return;
        case Step::Escape:
        case Step::HangUpCommand:
            finish(kPppExitUserRequest);
            return;
    }
}

void ModemDialler::command(const std::string& text) {
    writeRaw(text + "\r");
}

void ModemDialler::writeData(const std::string& text) {
    const std::string line = text + "\r";
    {
        // Counted before it leaves: once the card has it, the count has it too.
        std::lock_guard g(m_);
        traffic_.bytesOut += line.size();
        ++traffic_.packetsOut;
    }
    writeRaw(line);
}

void ModemDialler::writeRaw(const std::string& bytes) {
    std::size_t done = 0;
    // The port is non-blocking, so one write may take only part of the bytes; done keeps the place
    // between rounds.
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);  // a port that takes nothing for a second is gone
            if (!(p.revents & POLLOUT))
                return;
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

void ModemDialler::setStatus(int status) {
    {
        std::lock_guard g(m_);
        // An unchanged status returns here, so the callback sees changes only. It is called after
        // m_ is released and may therefore use the getters.
        if (status_ == status)
            return;
        status_ = status;
    }
    if (!silent_ && events_.status)
        events_.status(status);
}

void ModemDialler::arm(Clock::Duration d, int exitCode) {
    if (timeout_)
        loop_->cancelTimer(timeout_);
    timeout_ = loop_->addTimer(d, [this, exitCode] {
        // Cleared first, so finish() does not try to cancel the timer that is just firing.
        timeout_ = 0;
        finish(exitCode);
    });
}

void ModemDialler::finish(int exitCode) {
    // A time-out, a closing line and a lost port can follow each other; the first one here decides
    // the exit code.
    if (step_ == Step::Ended)
        return;
    // A call given up on is abandoned the way the modem expects (a real port drops DTR).
    if (step_ == Step::Dial)
        writeRaw("ATH\r");
    else if ((step_ == Step::Auth || step_ == Step::Up) && exitCode != kPppExitHangup &&
             exitCode != kPppExitAuthToPeerFailed)
        writeRaw("+++ATH\r");
    step_ = Step::Ended;
    if (timeout_)
        loop_->cancelTimer(timeout_);
    timeout_ = 0;
    // A dial that ends before CONNECT still holds the password at this point.
    wipe(request_.password);
    closePort();
    {
        // Set before the status goes idle, so a callback for that last status already finds
        // hasEnded() true and the exit code in place.
        std::lock_guard g(m_);
        ended_ = true;
        exitCode_ = exitCode;
    }
    setStatus(kPppIdle);
    if (!silent_ && events_.ended)
        events_.ended(exitCode);
    // Nothing is left to do: the loop's thread ends now, not when its owner lets it go (an
    // ended dial may be kept for its figures long after).
    loop_->end();
}

void ModemDialler::closePort() {
    if (reader_.joinable()) {
        const char w = 'w';
        // The reader may sleep in poll() without limit, and this byte wakes it. Joining before the
        // close keeps it from polling a descriptor number that has been closed or reused.
        [[maybe_unused]] auto n = ::write(wake_[1], &w, 1);
        reader_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
    // With -1, writeRaw() sends nothing and a second closePort() has nothing to close.
    fd_ = -1;
}

}  // namespace lumora::netconfig
