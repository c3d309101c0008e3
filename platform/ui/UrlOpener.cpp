#include "platform/ui/UrlOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/Clock.h"
#include "platform/core/SpawnAttributes.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Windows.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace lumora::ui {

namespace {

std::atomic<UrlOpener*> g_installedOpener{nullptr};

// xdg-open's exit statuses, as its manual gives them.
QString openerStatusText(int status) {
    switch (status) {
        case 1:
            return QStringLiteral("the opener did not understand its arguments");
        case 2:
            return QStringLiteral("the opener found no such file");
        case 3:
            return QStringLiteral("the opener found no program for the address");
        case 4:
            return QStringLiteral("the opener's program failed");
        default:
            return QStringLiteral("the opener ended with status %1").arg(status);
    }
}

// Waits for the opener's end from the main loop, through a process descriptor: no thread, and
// the child is reaped when it ends (or by init after the client has gone).
void watchOpener(pid_t pid, UrlOpener::Failed lateFailure) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return;
    const Clock::TimePoint started = Clock::current().now();
    runOnMain([pidfd, started, lateFailure = std::move(lateFailure)] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            ::close(pidfd);
            return;
        }
        auto* watch = new QSocketNotifier(pidfd, QSocketNotifier::Read, app);
        QObject::connect(watch, &QSocketNotifier::activated, watch, [=] {
            siginfo_t info{};
            if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                         WEXITED | WNOHANG) != 0 ||
                info.si_pid == 0)
                return;
            watch->setEnabled(false);
            watch->deleteLater();
            ::close(pidfd);
            const bool soon = Clock::current().now() - started <=
                              std::chrono::seconds(DesktopUrlOpener::kReportSeconds);
            if (!lateFailure || !soon)
                return;
            if (info.si_code == CLD_EXITED && info.si_status != 0)
                lateFailure(openerStatusText(info.si_status));
            else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
                lateFailure(
                    QStringLiteral("the opener was ended by signal %1").arg(info.si_status));
        });
    });
}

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

QWidget* showAddressToCopy(const QString& message, const QUrl& address) {
    auto* w = new QWidget(nullptr, Qt::Dialog);
    w->setObjectName(QStringLiteral("addressToCopy"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* layout = new QVBoxLayout(w);
    auto* text = new QLabel(message, w);
    text->setObjectName(QStringLiteral("messageLabel"));
    text->setWordWrap(true);
    layout->addWidget(text);
    // A file is given as its file address, which a browser's address bar takes as it is.
    auto* field = new QLineEdit(address.toString(), w);
    field->setObjectName(QStringLiteral("addressField"));
    field->setReadOnly(true);
    field->setMinimumWidth(360);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(w);
    QPushButton* copy = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyButton"));
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(copy, &QPushButton::clicked, field, [field] {
        QGuiApplication::clipboard()->setText(field->text());
        field->selectAll();
    });
    QObject::connect(ok, &QPushButton::clicked, w, &QWidget::close);
    // Still open when the client quits: it goes before the application does.
    onQuit([window = QPointer<QWidget>(w)] { delete window.data(); });
    w->show();
    field->selectAll();
    field->setFocus();
    return w;
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener& o) : previous_(g_installedOpener.load()) {
    UrlOpener::install(&o);
}

ScopedUrlOpener::~ScopedUrlOpener() {
    UrlOpener::install(previous_);
}

bool UrlOpener::openOrTell(const QUrl& url, const QObject* context, Failed failed) {
    // Taken now, read on the main thread where the context dies.
    QPointer<QObject> guard(const_cast<QObject*>(context));
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto tell = [guard, told, failed = std::move(failed)](const QString& why) {
        if (told->exchange(true) || !failed)
            return;
        runOnMain([guard, failed, why] {
            if (guard)
                failed(why);
        });
    };
    QString refused;
    if (normalized(url, &refused).isEmpty()) {
        tell(refused);
        return false;
    }
    if (start(url, tell))
        return true;
    tell(QStringLiteral("no opener could be started"));
    return false;
}

DesktopUrlOpener::DesktopUrlOpener(QString program) : program_(std::move(program)) {}

bool DesktopUrlOpener::start(const QUrl& url, Failed lateFailure) {
    const QUrl target = normalized(url);
    if (target.isEmpty())
        return false;
    const QString program = QStandardPaths::findExecutable(program_);
    if (program.isEmpty())
        return QDesktopServices::openUrl(target);
    // One argument, fully encoded: no blank or quote of the address can become a second one.
    QByteArray exe = QFile::encodeName(program);
    QByteArray address = target.toEncoded();
    char* argv[] = {exe.data(), address.data(), nullptr};
    // A session and signals of its own, and no input: the opener and the browser it starts
    // are not the client's.
    const SpawnAttributes attr(true);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.constData(), &files, attr.get(), argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        std::fprintf(stderr, "[LumoraClient] the opener %s could not be started: %s\n",
                     exe.constData(), std::strerror(rc));
        return false;
    }
    watchOpener(pid, std::move(lateFailure));
    return true;
}

void ScriptedUrlOpener::setResult(bool result) {
    std::lock_guard g(m_);
    result_ = result;
}

void ScriptedUrlOpener::setLateFailure(const QString& why) {
    std::lock_guard g(m_);
    lateFailure_ = why;
}

QList<QUrl> ScriptedUrlOpener::opened() const {
    std::lock_guard g(m_);
    return opened_;
}

QStringList ScriptedUrlOpener::refused() const {
    std::lock_guard g(m_);
    return refused_;
}

bool ScriptedUrlOpener::start(const QUrl& url, Failed lateFailure) {
    const QUrl target = normalized(url);
    QString late;
    bool result = false;
    {
        std::lock_guard g(m_);
        if (target.isEmpty()) {
            refused_ << url.toString();
            return false;
        }
        opened_ << target;
        result = result_;
        late = lateFailure_;
    }
    if (result && !late.isEmpty() && lateFailure)
        lateFailure(late);
    return result;
}

}  // namespace lumora::ui
