#include "platform/ui/UrlOpener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>

namespace lumora::ui {

namespace {

std::atomic<UrlOpener*> g_installedOpener{nullptr};

DesktopUrlOpener& desktopOpener() {
    static DesktopUrlOpener o;
    return o;
}

}  // namespace

UrlOpener::~UrlOpener() = default;

UrlOpener& UrlOpener::current() {
    UrlOpener* o = g_installedOpener.load();
    return o ? *o : desktopOpener();
}

void UrlOpener::install(UrlOpener* opener) {
    g_installedOpener = opener;
}

QUrl UrlOpener::fromText(const QString& text) {
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(t);
    return QUrl(t, QUrl::TolerantMode);
}

QUrl UrlOpener::normalized(const QUrl& url, QString* why) {
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QUrl();
    };
    if (!url.isValid())
        return refuse(QStringLiteral("not a valid address"));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty())
            return refuse(QStringLiteral("no host"));
        return url;
    }
    if (scheme == QLatin1String("file")) {
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
            return refuse(QStringLiteral("a file on another host"));
        if (url.hasQuery() || url.hasFragment())
            return refuse(QStringLiteral("a file address with a query or fragment"));
        const QString path = url.toLocalFile();
        if (!QDir::isAbsolutePath(path))
            return refuse(QStringLiteral("not an absolute path"));
        const QFileInfo info(path);
        if (!info.exists())
            return refuse(QStringLiteral("no such file"));
        return QUrl::fromLocalFile(info.absoluteFilePath());
    }
    return refuse(QStringLiteral("scheme \"%1\" is not opened").arg(scheme));
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener& o) : previous_(g_installedOpener.load()) {
    UrlOpener::install(&o);
}

ScopedUrlOpener::~ScopedUrlOpener() {
    UrlOpener::install(previous_);
}

DesktopUrlOpener::DesktopUrlOpener(QString program) : program_(std::move(program)) {}

bool DesktopUrlOpener::open(const QUrl& url) {
    const QUrl target = normalized(url);
    if (target.isEmpty())
        return false;
    const QString program = QStandardPaths::findExecutable(program_);
    if (program.isEmpty())
        return QDesktopServices::openUrl(target);
    // One argument, fully encoded: no blank or quote of the address can become a second one.
    return QProcess::startDetached(program, {QString::fromLatin1(target.toEncoded())});
}

void ScriptedUrlOpener::setResult(bool result) {
    std::lock_guard g(m_);
    result_ = result;
}

QList<QUrl> ScriptedUrlOpener::opened() const {
    std::lock_guard g(m_);
    return opened_;
}

QStringList ScriptedUrlOpener::refused() const {
    std::lock_guard g(m_);
    return refused_;
}

bool ScriptedUrlOpener::open(const QUrl& url) {
    const QUrl target = normalized(url);
    std::lock_guard g(m_);
    if (target.isEmpty()) {
        refused_ << url.toString();
        return false;
    }
    opened_ << target;
    return result_;
}

}  // namespace lumora::ui
