/*
 * Appends stamped lines to log files through plain POSIX calls and moves a large file aside when
 * it is opened. openLogFile() hands out the descriptor, the line writers pass it to writeLine(),
 * where the loop over write() sits, and closeLogFile() ends its use.
 */
#include "LMDataMgr/log/LMLogC.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "LMDataMgr/log/LMLogLine.h"
#include "platform/core/LogTime.h"

namespace {

constexpr int64_t kRotateAt = 8388608;  // 8 MiB

}  // namespace

namespace lumora::logfile {

bool writeLine(int fd, std::string_view line) {
    const char* p = line.data();
    std::size_t left = line.size();
    // Stays true once part of the line is out, so a later error still reports that something was
    // written.
    bool wrote = false;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return wrote;
        }
        if (n == 0)
            return wrote;
        // A regular file opened for appending takes the whole line at once; only a full disk
        // or a signal leaves a rest, which still belongs to this line.
        wrote = true;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return wrote;
}

}  // namespace lumora::logfile

extern "C" {

int64_t getFileSize(const char* path) {
    if (!path)
        return 0;
    struct stat st {};
    // A missing file counts as 0 bytes, which is below the limit, so a first open skips the
    // rotation.
    if (::stat(path, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

int openLogFile(const char* path) {
    if (!path) {
        std::printf("open file:%s error:%d\n", "(null)", EINVAL);
        std::fflush(stdout);
        errno = EINVAL;
        return -1;
    }
    if (getFileSize(path) >= kRotateAt) {
        const std::string backup = std::string(path) + ".bak";
        ::unlink(backup.c_str());
        ::rename(path, backup.c_str());
    }
    const int fd =
        ::open(path, O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        std::printf("open file:%s error:%d\n", path, err);
        std::fflush(stdout);
        // printf and fflush may have changed errno, and LMLog::openFile() reads it after the -1.
        errno = err;
        return -1;
    }
    return fd;
}

int writeLog(int fd, const char* bytes, unsigned long length) {
    if (fd < 0)
        return 0;
    // The bytes follow the time text directly; the extra blank is added only by LMLog::WriteLog().
    std::string line = lumora::logTimeTextNow();
    if (bytes && length > 0)
        line.append(bytes, length);
    line.push_back('\n');
    lumora::logfile::writeLine(fd, line);
    return 0;
}

int closeLogFile(int fd) {
    return ::close(fd);
}

}  // extern "C"
