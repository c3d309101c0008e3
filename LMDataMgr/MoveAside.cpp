#include "LMDataMgr/MoveAside.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/core/Clock.h"

namespace lumora {
namespace {

QString stamp() {
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            Clock::current().wallNow()));
    std::tm t{};
    localtime_r(&secs, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return QString::fromLatin1(buf);
}

bool exists(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), F_OK) == 0;
}

}  // namespace

QString moveAside(const QString& path, const QStringList& companionSuffixes, QString* error) {
    const QString base = path + QStringLiteral(".broken-") + stamp();
    QString target;
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? base : base + u'-' + QString::number(n);
        bool taken = exists(candidate);
        for (const QString& suffix : companionSuffixes)
            taken = taken || exists(candidate + suffix);
        if (!taken) {
            target = candidate;
            break;
        }
    }
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("no free name beside %1").arg(path);
        return {};
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        if (error)
            *error = QStringLiteral("rename %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    for (const QString& suffix : companionSuffixes) {
        const QString from = path + suffix;
        if (exists(from))
            ::rename(QFile::encodeName(from).constData(),
                     QFile::encodeName(target + suffix).constData());
    }
    return target;
}

}  // namespace lumora
