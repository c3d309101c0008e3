#include "LumoraClient/SignOnPage.h"

#include <QFile>

#include <sys/stat.h>

#include "platform/core/AtomicFile.h"

namespace lumora::client {

namespace {

const char* const kPageName = "sign-on.html";

QString pagePath(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(kPageName);
}

// For an attribute value in double quotes and for text.
QString htmlEscaped(const QString& s) {
    return s.toHtmlEscaped();
}

// A JavaScript string literal: everything but letters, digits and a few URL characters as
// \uXXXX, so no quote, "<" or line break can end the literal or the script.
QString jsString(const QString& s) {
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') ||
                           QStringLiteral(":/?&=%.-_~+#,;@!$*()").contains(c);
        if (plain)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

}  // namespace

QByteArray forwardingPageHtml(const QString& address) {
    const QString a = htmlEscaped(address);
    const QString page =
        QStringLiteral(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
            "<meta name=\"referrer\" content=\"no-referrer\">\n"
            "<meta http-equiv=\"refresh\" content=\"0;url=%1\">\n"
            "<title>Lumora</title>\n"
            "<script>window.location.replace(%2);</script>\n"
            "</head><body><a href=\"%1\" rel=\"noreferrer\">Lumora</a></body></html>\n")
            .arg(a, jsString(address));
    return page.toUtf8();
}

QString writeForwardingPage(const QString& folder, const QString& address) {
    const std::string dir = QFile::encodeName(folder).toStdString();
    if (folder.isEmpty() || !makeFolders(dir, 0700))
        return {};
    // A folder that existed before may be wider than ours; the page alone is not enough.
    ::chmod(dir.c_str(), 0700);
    const QString path = pagePath(folder);
    const QByteArray html = forwardingPageHtml(address);
    if (!writeFileAtomically(QFile::encodeName(path).toStdString(),
                             std::string_view(html.constData(), std::size_t(html.size())), 0600))
        return {};
    return path;
}

void removeForwardingPage(const QString& folder) {
    if (!folder.isEmpty())
        QFile::remove(pagePath(folder));
}

}  // namespace lumora::client
