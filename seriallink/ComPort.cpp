#include "seriallink/ComPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/core/Thread.h"
#include "seriallink/CommMonitor.h"
#include "seriallink/Console.h"

namespace vserial {
namespace {

struct SpeedRow {
    long baud;
    speed_t code;
};

constexpr SpeedRow kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

speed_t SpeedCode(long baud) {
    for (const auto& row : kSpeeds) {
        if (row.baud == baud)
            return row.code;
    }
    return 0;
}

long SpeedValue(speed_t code) {
    for (const auto& row : kSpeeds) {
        if (row.code == code)
            return row.baud;
    }
    return 0;
}

CComModel::CComModel(SerialSystem& sys) : sys_(sys) {}

CComModel::~CComModel() {
    CloseComModelPort();
}

bool CComModel::GetComStatus() const {
    return connected_.load();
}

bool CComModel::AddToRecvBuffer(const unsigned char*, unsigned long) {
    return true;
}

uint64_t CComModel::GetRecvBufferAppendCount() const {
    return 0;
}

void CComModel::ProcessRecvData() {}

bool CComModel::OpenComModelPort(const char* path, long speed) {
    if (path == nullptr)
        return false;
    return OpenSerialPort(path, speed);
}

void CComModel::FailOpen(const char* format, const char* path) {
    const int err = errno;
    consoleLine(format, path, std::strerror(err), err);
    if (fd_ >= 0)
        sys_.close(fd_);
    fd_ = -1;
    haveOriginal_ = false;
}

bool CComModel::OpenSerialPort(const char* path, long speed) {
    path_ = path;
    speed_ = speed;
    lost_ = false;
    fd_ = sys_.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        FailOpen("Error opening serial port %s - %s(%d).\n", path);
        return false;
    }
    if (sys_.ioctl(fd_, TIOCEXCL, nullptr) == -1) {
        FailOpen("Error setting TIOCEXCL on %s - %s(%d).\n", path);
        return false;
    }
    // TIOCEXCL does not stop a second opener with CAP_SYS_ADMIN; the lock does.
    if (sys_.flock(fd_, LOCK_EX | LOCK_NB) == -1) {
        FailOpen("Error locking serial port %s - %s(%d).\n", path);
        return false;
    }
    // The descriptor stays non-blocking: the reader and the writer wait in poll(), where the
    // stop pipe can end their wait; a blocking write() to a far end that stopped reading
    // could not be ended.
    if (sys_.tcgetattr(fd_, &originalTTYAttrs_) == -1) {
        FailOpen("Error getting tty attributes %s - %s(%d).\n", path);
        return false;
    }
    haveOriginal_ = true;
    consoleLine("Current input baud rate is %ld\n", SpeedValue(cfgetispeed(&originalTTYAttrs_)));
    consoleLine("Current output baud rate is %ld\n", SpeedValue(cfgetospeed(&originalTTYAttrs_)));

    termios options = originalTTYAttrs_;
    cfmakeraw(&options);
    options.c_cflag &= ~(CSTOPB | CRTSCTS);
    options.c_cflag |= CS8 | CLOCAL | CREAD;
    // A read returns as soon as one byte is there, with everything that is there.
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 10;
    const speed_t code = SpeedCode(speed);
    if (code == 0 || cfsetspeed(&options, code) == -1) {
        errno = EINVAL;
        FailOpen("Error setting tty attributes %s - %s(%d).\n", path);
        return false;
    }
    consoleLine("Input baud rate changed to %ld\n", SpeedValue(cfgetispeed(&options)));
    consoleLine("Output baud rate changed to %ld\n", SpeedValue(cfgetospeed(&options)));
    if (sys_.tcsetattr(fd_, TCSANOW, &options) == -1) {
        FailOpen("Error setting tty attributes %s - %s(%d).\n", path);
        return false;
    }

    // Modem lines: a pseudo-terminal has none and answers ENOTTY, which is expected there.
    const auto lineCall = [&](unsigned long request, int bits, const char* message) {
        int arg = bits;
        if (sys_.ioctl(fd_, request, &arg) == -1 && errno != ENOTTY) {
            const int err = errno;
            consoleLine(message, path, std::strerror(err), err);
            return false;
        }
        return true;
    };
    lineCall(TIOCMBIS, TIOCM_DTR, "Error asserting DTR %s - %s(%d).\n");
    lineCall(TIOCMBIC, TIOCM_DTR, "Error clearing DTR %s - %s(%d).\n");
    lineCall(TIOCMSET, TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR,
             "Error setting handshake lines %s - %s(%d).\n");
    int handshake = 0;
    if (sys_.ioctl(fd_, TIOCMGET, &handshake) == -1) {
        if (errno != ENOTTY) {
            const int err = errno;
            consoleLine("Error getting handshake lines %s - %s(%d).\n", path, std::strerror(err),
                        err);
        }
    } else {
        consoleLine("Handshake lines currently set to %d\n", handshake);
    }
    // The receive latency request of other systems has no Linux counterpart: a read already
    // returns as soon as one byte has arrived (VMIN 1).

    {
        boost::lock_guard<boost::mutex> g(pipeMutex_);
        if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) == -1 ||
            ::pipe2(clockPipe_, O_CLOEXEC | O_NONBLOCK) == -1) {
            const int err = errno;
            for (int* p : {stopPipe_, clockPipe_}) {
                for (int i : {0, 1}) {
                    if (p[i] >= 0)
                        ::close(p[i]);
                    p[i] = -1;
                }
            }
            errno = err;
            FailOpen("Error creating the stop pipe of %s - %s(%d).\n", path);
            return false;
        }
    }
    // A write waiting for room under a manual clock re-checks its deadline when the clock
    // moves; under the real clock its poll() has a time-out instead.
    const int clockWrite = clockPipe_[1];
    clockWake_ = lumora::detail::registerWake([clockWrite] {
        const char tick = 't';
        [[maybe_unused]] const auto n = ::write(clockWrite, &tick, 1);
    });
    // The flag is set before the reader starts: the reader ends at once when it is clear.
    connected_ = true;
    watchThread_ = std::make_unique<boost::thread>([this] { ThreadWatchComm(); });
    return true;
}

void CComModel::RequestStop() {
    boost::lock_guard<boost::mutex> g(pipeMutex_);
    if (stopPipe_[1] >= 0) {
        const char stop = 's';
        [[maybe_unused]] const auto n = ::write(stopPipe_[1], &stop, 1);
    }
}

void CComModel::ClosePipes() {
    if (clockWake_) {
        lumora::detail::unregisterWake(clockWake_);  // waits for a wake-up in progress
        clockWake_.reset();
    }
    boost::lock_guard<boost::mutex> g(pipeMutex_);
    for (int* p : {stopPipe_, clockPipe_}) {
        for (int i : {0, 1}) {
            if (p[i] >= 0)
                ::close(p[i]);
            p[i] = -1;
        }
    }
}

void CComModel::CloseComModelPort() {
    if (fd_ < 0)
        return;
    connected_ = false;
    // First the signal, then the lock: a write waiting for room holds writeMutex_ until it
    // sees the stop pipe.
    RequestStop();
    boost::lock_guard<boost::mutex> writing(writeMutex_);
    if (watchThread_) {
        watchThread_->join();
        watchThread_.reset();
    }
    const bool wasLost = lost_;
    if (wasLost) {
        sys_.close(fd_);  // hung up: nothing to drain or restore
    } else {
        CloseSerialPort();
    }
    fd_ = -1;
    haveOriginal_ = false;
    ClosePipes();
    lost_ = false;
    if (!wasLost)
        OnPortDown();
}

void CComModel::DrainOutput() {
    // What the port still holds goes out at the line's own pace; a line held by flow control
    // or a far end that stopped reading would hold it for ever, so after kDrainLimit (real
    // time: it is the wire's) the rest is dropped. A pseudo-terminal reports nothing queued.
    const auto limit = std::chrono::steady_clock::now() + kDrainLimit;
    for (;;) {
        int queued = 0;
        if (sys_.ioctl(fd_, TIOCOUTQ, &queued) == -1 || queued <= 0)
            return;
        if (std::chrono::steady_clock::now() >= limit) {
            consoleLine("Dropping %d bytes not sent.\n", queued);
            if (sys_.tcflush(fd_, TCOFLUSH) == -1) {
                const int err = errno;
                consoleLine("Error flushing output - %s(%d).\n", std::strerror(err), err);
            }
            return;
        }
        // The output queue has no event of its own to wait for.
        sys_.poll(nullptr, 0, 10);
    }
}

void CComModel::CloseSerialPort() {
    DrainOutput();
    if (haveOriginal_ && sys_.tcsetattr(fd_, TCSANOW, &originalTTYAttrs_) == -1) {
        const int err = errno;
        consoleLine("Error resetting tty attributes - %s(%d).\n", std::strerror(err), err);
    }
    // Linux keeps a pseudo-terminal exclusive after we close it while its other side stays
    // open; give the exclusivity back explicitly.
    sys_.ioctl(fd_, TIOCNXCL, nullptr);
    sys_.close(fd_);
}

CComModel::Room CComModel::WaitWritable(const std::optional<lumora::Clock::TimePoint>& deadline) {
    pollfd fds[3] = {{fd_, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}, {clockPipe_[0], POLLIN, 0}};
    lumora::Clock& clock = lumora::Clock::current();
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto now = clock.now();
            if (now >= *deadline)
                return Room::TimedOut;
            if (!clock.isManual()) {
                timeoutMs = static_cast<int>(std::min<int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count(),
                    std::numeric_limits<int>::max()));
            }
        }
        for (auto& f : fds)
            f.revents = 0;
        const int r = sys_.poll(fds, 3, timeoutMs);
        if (r < 0 && errno != EINTR)
            return Room::Ready;  // let the write report the error
        if (fds[1].revents & POLLIN)
            return Room::Stopped;
        if (fds[2].revents & POLLIN) {
            char drain[64];
            while (::read(clockPipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents != 0)
            return Room::Ready;  // room, or an error or hang-up that the write reports
        if (r > 0 && fds[2].revents == 0)
            return Room::Ready;  // a poll that flags nothing we know: let write() tell
    }
}

WriteResult CComModel::WriteComModelData(const void* data, long length,
                                         std::optional<lumora::Clock::TimePoint> deadline) {
    boost::lock_guard<boost::mutex> writing(writeMutex_);
    if (!connected_.load() || fd_ == -1)
        return WriteResult::Failed;
    ++writeCount_;
    const auto* bytes = static_cast<const unsigned char*>(data);
    long written = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        consoleLine("Try #%d\n", attempt);
        ssize_t n = -1;
        for (;;) {
            switch (WaitWritable(deadline)) {
                case Room::Ready:
                    break;
                case Room::Stopped:
                    consoleLine("Error writing to modem - %s(%d).\n", "port closing", 0);
                    return WriteResult::Stopped;
                case Room::TimedOut:
                    consoleLine("Error writing to modem - %s(%d).\n", "no room before the deadline",
                                0);
                    return WriteResult::TimedOut;
            }
            n = sys_.write(fd_, bytes + written, static_cast<size_t>(length - written));
            // No room after all (poll and write raced, or the poll flagged an error that has
            // gone): not an attempt, wait again.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            break;
        }
        if (n < 0) {
            const int err = errno;
            consoleLine("Error writing to modem - %s(%d).\n", std::strerror(err), err);
        } else {
            consoleLine("Wrote %zd bytes.\n", n);
            written += n;
        }
        if (written >= length)
            return WriteResult::Written;
    }
    return WriteResult::Failed;
}

bool CComModel::WriteComModelData(const void* data, long length) {
    return WriteComModelData(data, length, std::nullopt) == WriteResult::Written;
}

void CComModel::ThreadWatchComm() {
    lumora::setCurrentThreadName("serial reader");
    std::vector<unsigned char> buf(static_cast<std::size_t>(outQueueSize_) + 12);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int err = 0;
    while (connected_.load()) {
        fds[0].revents = fds[1].revents = 0;
        const int r = sys_.poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            lost_ = true;
            break;
        }
        if (fds[1].revents & POLLIN)
            break;  // closing
        if (fds[0].revents == 0)
            continue;
        if (fds[0].revents & POLLNVAL) {
            err = EBADF;
            lost_ = true;
            break;
        }
        readMark_ = writeCount_.load();
        const ssize_t n = sys_.read(fd_, buf.data(), buf.size() - 1);
        if (n > 0) {
            buf[static_cast<std::size_t>(n)] = 0;
            AddToRecvBuffer(buf.data(), static_cast<unsigned long>(n));
            if (GetRecvBufferAppendCount() != 0)
                ProcessRecvData();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file or an error such as EIO: the card was removed or the other side closed.
        err = n == 0 ? 0 : errno;
        lost_ = true;
        break;
    }
    if (lost_) {
        connected_ = false;
        consoleLine(" [LumoraClient] [VeltranaSerial] port lost:%s - %s(%d)", path_.c_str(),
                    err ? std::strerror(err) : "end of file", err);
        OnPortDown();
    }
}

CComInterface::~CComInterface() {
    CloseComModelPort();
}

bool CComInterface::InitComInterface(const char* path, long speed) {
    recvBuffer_.Reset();
    return OpenComModelPort(path, speed) && GetComStatus();
}

void CComInterface::UnInitComInterface() {
    CloseComModelPort();
}

bool CComInterface::AddToRecvBuffer(const unsigned char* data, unsigned long length) {
    recvBuffer_.SetAppendCount(recvBuffer_.AppendCount() + 1);
    recvBuffer_.Append(data, length);
    return true;
}

uint64_t CComInterface::GetRecvBufferAppendCount() const {
    return recvBuffer_.AppendCount();
}

void CComInterface::ProcessRecvData() {
    const unsigned char nul = 0;
    recvBuffer_.Append(&nul, 1);
    RecvChunk chunk;
    chunk.data = std::move(recvBuffer_);
    chunk.writeMark = ReadMark();
    recvBuffer_.Reset();
    if (recvThread_) {
        recvThread_->PushQ(std::move(chunk));
        recvThread_->Raise();
    }
}

void CComInterface::OnPortDown() {
    if (!recvThread_)
        return;
    RecvChunk down;
    down.writeMark = WriteCount();
    down.portDown = true;
    recvThread_->PushQ(std::move(down));
    recvThread_->Raise();
}

}  // namespace vserial
