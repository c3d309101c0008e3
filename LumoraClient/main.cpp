// LumoraClient: the client application.
//
//   LumoraClient [--tour]
//
// --tour (only under LUMORA_SIMULATION): drives the client through the offscreen tour of
// `make run` and exits with its result.
#include <curl/curl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "LumoraClient/LMTour.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Deployment.h"
#include "platform/ui/Windows.h"
#include "platform/ui/art/Art.h"

namespace {

// The folder above bin/ of this program, from the kernel's own record of it.
std::string programAppDir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string exe(path, static_cast<std::size_t>(n));
    for (int i = 0; i < 2; ++i) {
        const auto slash = exe.find_last_of('/');
        if (slash == std::string::npos)
            return {};
        exe.resize(slash);
    }
    return exe;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the mask and the signals are read
    // only from the descriptor, inside the event loop.
    sigset_t quitSet;
    sigemptyset(&quitSet);
    sigaddset(&quitSet, SIGTERM);
    sigaddset(&quitSet, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quitSet, nullptr);
    const int signalFd = ::signalfd(-1, &quitSet, SFD_NONBLOCK | SFD_CLOEXEC);

    bool tour = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--tour") == 0)
            tour = true;
    if (tour && !lumora::isSimulation()) {
        std::fprintf(stderr,
                     "LumoraClient: --tour runs only on simulated peers (LUMORA_SIMULATION)\n");
        return 2;
    }

    // Plug-ins and resources come from this program's own folder only.
    if (const std::string dir = programAppDir(); !dir.empty())
        lumora::pinAppDir(dir);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("LumoraClient"));
        QApplication::setApplicationDisplayName(QStringLiteral("Lumora"));
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setWindowIcon(
            QIcon(QPixmap::fromImage(lumora::ui::art::image(QStringLiteral("AppIcon.png")))));

        auto delegate = std::make_unique<LumoraClientAppDelegate>();
        std::unique_ptr<QSocketNotifier> quitSignals;
        if (signalFd >= 0) {
            quitSignals = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
            QObject::connect(quitSignals.get(), &QSocketNotifier::activated, [&] {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == sizeof info) {
                }
                delegate->requestQuit();
            });
        }
        // The session is ending: the same path as "退出".
        QObject::connect(&app, &QGuiApplication::commitDataRequest,
                         [&](QSessionManager&) { delegate->requestQuit(); });

        std::unique_ptr<LMTour> guide;
        QTimer::singleShot(0, [&] {
            if (tour)
                guide = std::make_unique<LMTour>(*delegate, lumora::simulationFolder());
            delegate->applicationDidFinishLaunching();
            if (guide && !delegate->isQuitting()) {
                const int result = guide->run();
                delegate->requestQuit(result);
            }
        });
        rc = QApplication::exec();
        // A quit that did not come through the quit path (the platform's own) still runs the
        // termination handler first.
        if (!delegate->hasQuit())
            delegate->applicationWillTerminate();
        guide.reset();
        quitSignals.reset();
        delegate.reset();
        lumora::ui::runQuitHandlers();
    }
    curl_global_cleanup();
    if (signalFd >= 0)
        ::close(signalFd);
    return rc;
}
