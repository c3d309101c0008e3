/*
 * Keeps one log descriptor in an atomic, with -1 standing for no file, so writing and closing need
 * only look at its sign.
 */
#include "LMDataMgr/log/LMLog.h"

#include <cerrno>
#include <cstdio>

#include "LMDataMgr/log/LMLogC.h"
#include "LMDataMgr/log/LMLogLine.h"
#include "platform/core/LogTime.h"

LMLog::LMLog() = default;

LMLog::LMLog(const std::string& path) {
    openFile(path);
}

LMLog::~LMLog() {
    close();
}

bool LMLog::openFile(const std::string& path) {
    close();
    const int fd = openLogFile(path.c_str());
    if (fd < 0) {
        // Kept first, since fprintf may change errno.
        const int err = errno;
        std::fprintf(stderr, "open file:%s error:%d\n", path.c_str(), err);
        return false;
    }
    fd_.store(fd);
    return true;
}

void LMLog::close() {
    // The exchange takes the descriptor out in one step, so a second close() or the destructor
    // finds -1 and does not close it again.
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        closeLogFile(fd);
}

bool LMLog::WriteLog(const char* text) {
    if (!text)
        return false;
    return WriteLog(std::string_view(text));
}

bool LMLog::WriteLog(std::string_view text) {
    const int fd = fd_.load();
    if (fd < 0)
        return false;
    std::string line = lumora::logTimeTextNow();
    line.reserve(line.size() + text.size() + 2);
    line.push_back(' ');
    line.append(text);
    line.push_back('\n');
    return lumora::logfile::writeLine(fd, line);
}
