/*
 * Steers the simulated card through a pipe in the run folder and the simulated operator through an
 * HTTP request, each reporting success as a bool.
 */
#include "LumoraClient/drive/LMSimWorldControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QUrl>
#include <chrono>

#include "platform/http/Http.h"

using namespace std::chrono_literals;

bool lmWriteCardControl(const QString& runFolder, const QString& line) {
    const QByteArray path = QFile::encodeName(runFolder + QStringLiteral("/card.ctl"));
    // With O_NONBLOCK, opening a pipe for writing fails at once when it has no reader.
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray bytes = line.toUtf8() + '\n';
    const bool ok = ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
    ::close(fd);
    return ok;
}

bool lmSetSimulatedLink(const QString& probeSite, const QString& state) {
    lumora::http::Request request;
    request.method = "POST";
    request.timeout = 5s;
    // The leading slash replaces any path in `probeSite`, keeping its scheme, host and port.
    request.url = QUrl(probeSite)
                      .resolved(QUrl(QStringLiteral("/_control/link?state=%1").arg(state)))
                      .toString()
                      .toStdString();
    return lumora::http::perform(request).status == 200;
}
