/*
 * Replaces, reads and creates files with POSIX calls and reports each outcome as a FileResult.
 * Both writers share one path, as the byte-string form hands its bytes to the piecewise form as a
 * single piece. The order there matters: mode and data go to the temporary file, which is synced
 * and closed before the rename, and the folder is synced last.
 */
#include "platform/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace lumora {
namespace {

FileResult failure(const char* step, const std::string& path, int err) {
    FileResult r;
    r.error = err;
    r.message = std::string(step) + " " + path + ": " + std::strerror(err);
    return r;
}

FileResult success() {
    FileResult r;
    r.ok = true;
    return r;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A write may take only part of the bytes, so the loop goes on from where it stopped, and a signal
// just repeats the call.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A write of nothing sets no errno, so one is supplied for callers that report it.
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FileResult writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    return writeFileAtomically(
        path, [bytes](const ByteSink& sink) { return sink(bytes); }, mode);
}

FileResult writeFileAtomically(const std::string& path,
                               const std::function<bool(const ByteSink&)>& produce, mode_t mode) {
    std::string tmpl = path + ".tmp-XXXXXX";
    // mkostemp fills in the X's in place, so it needs a writable buffer ending in a null
    // character.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return failure("create temporary for", path, errno);
    const std::string tmp(name.data());
    // The errno arrives by value, before close and unlink can overwrite it. Use this only while fd
    // is open, since a second close could hit a descriptor that another thread has just been
    // given.
    auto fail = [&](const char* step, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return failure(step, path, err);
    };
    // mkostemp creates the file as 0600, and fchmod then sets the exact mode, unaffected by the
    // umask.
    if (::fchmod(fd, mode) != 0)
        return fail("chmod", errno);
    // Small pieces are gathered, so a producer may hand over a few bytes at a time.
    std::string pending;
    constexpr std::size_t kChunk = 1 << 16;
    int writeError = 0;
    const ByteSink sink = [&](std::string_view piece) {
        if (writeError != 0)
            return false;
        // With 60,000 bytes pending, a piece of 5,000 is gathered, while one of 6,000 would pass
        // 65,536, so both are written, the pending bytes first to keep the order.
        if (pending.size() + piece.size() < kChunk) {
            pending.append(piece);
            return true;
        }
        if (!writeAll(fd, pending) || !writeAll(fd, piece)) {
            writeError = errno ? errno : EIO;
            return false;
        }
        pending.clear();
        return true;
    };
    const bool produced = produce(sink);
    // Tested before the producer's answer: a producer that stops because the sink returned false
    // is reported with the real write error, not ECANCELED. It also catches a producer that
    // ignored the sink's answer.
    if (writeError != 0)
        return fail("write", writeError);
    if (!produced)
        return fail("produce", ECANCELED);
    if (!writeAll(fd, pending))
        return fail("write", errno);
    // Without this, a crash after the rename could leave the target's name on data that never
    // reached the disk.
    if (::fsync(fd) != 0)
        return fail("fsync", errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return failure("close", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return failure("rename", path, err);
    }
    const int dfd = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // the rename is durable; a failure here cannot undo it
        ::close(dfd);
    }
    return success();
}

FileResult readWholeFile(const std::string& path, std::string& out) {
    // After a failed read, out holds whatever was read up to then.
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure("open", path, errno);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return failure("read", path, err);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return success();
}

FileResult makeFolders(const std::string& path, mode_t mode) {
    if (path.empty())
        return failure("mkdir", path, ENOENT);
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a", then the whole path
        // once no slash is left.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return failure("mkdir", part, errno);
    }
    // mkdir reports EEXIST for a plain file too, so the final path is checked to be a folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return failure("stat", path, errno);
    if (!S_ISDIR(st.st_mode))
        return failure("mkdir", path, ENOTDIR);
    return success();
}

}  // namespace lumora
