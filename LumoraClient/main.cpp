// LumoraClient: the client application. Options: program() below, or `LumoraClient --help`;
// the tour, the random run and the start-up probe run only on simulated peers
// (LUMORA_SIMULATION). --help and --version answer before anything starts, without a display.
//
// One client per user session: a launch while the user's client runs shows that client's
// window and ends with 0 before it opens anything of its own (no card, store or log).
#include <curl/curl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <climits>
#include <cstdio>
#include <memory>

#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/drive/LMRandomRun.h"
#include "LumoraClient/drive/LMTour.h"
#include "include/LMClientNotifications.h"
#include "platform/core/AppPaths.h"
#include "platform/core/CommandLine.h"
#include "platform/foundation/Deployment.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/Windows.h"
#include "platform/ui/art/Art.h"
#include "platform/wlan/Wlan.h"
#include "sim/wifi/SimWifiNetconfig.h"

namespace {

const lumora::cli::Program& program() {
    static const lumora::cli::Program p{
        "LumoraClient",
        "The Lumora campus broadband client: data card, PPPoE, WiFi hotspot and campus wireless.",
        {
            {"--tour", "",
             "simulated run: the offscreen tour of `make run`; exits with its result"},
            {"--tour-card-at-start", "",
             "simulated run: the short tour of a card in its slot from the start"},
            {"--random", "", "simulated run: the randomised whole-client run"},
            {"--startup-probe", "",
             "simulated run: once the window is painted, print \"painted <ns> <peak KiB>\" and "
             "quit"},
        },
        "A second launch in the same session shows the running client's window and ends.",
        true};
    return p;
}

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

// The start-up benchmark's probe: on the connect view's first paint, the time and the peak
// resident memory, then the quit path.
class StartupProbe final : public QObject {
  public:
    explicit StartupProbe(LumoraClientAppDelegate& delegate) : delegate_(delegate) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [this] {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::printf("painted %lld %ld\n",
                            static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec,
                            peakResidentKiB());
                std::fflush(stdout);
                delegate_.requestQuit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static long peakResidentKiB() {
        QFile f(QStringLiteral("/proc/self/status"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        return 0;
    }
    LumoraClientAppDelegate& delegate_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const auto read = lumora::cli::read(program(), argc, argv);
    if (!read.arguments)
        return read.exitCode;
    const bool cardAtStart = read.arguments->has("--tour-card-at-start");
    const bool tour = cardAtStart || read.arguments->has("--tour");
    const bool probe = read.arguments->has("--startup-probe");
    const bool randomRun = read.arguments->has("--random");
    if ((tour || probe || randomRun) && !lumora::isSimulation())
        return lumora::cli::refuse(program(),
                                   "--tour, --random and --startup-probe run only on "
                                   "simulated peers (LUMORA_SIMULATION)");

    // First of all: a second launch only asks the running client to show itself.
    auto instance = lumora::ui::SingleInstance::claim(QStringLiteral("LumoraClient"));
    if (!instance->isPrimary()) {
        if (instance->raiseRunning()) {
            std::fprintf(stderr, "LumoraClient: already running; its window was shown\n");
            return 0;
        }
        std::fprintf(stderr, "LumoraClient: already running, but it did not answer\n");
        return 1;
    }

    // Before any thread exists, so every thread inherits the mask and the signals are read
    // only from the descriptor, inside the event loop.
    sigset_t quitSet;
    sigemptyset(&quitSet);
    sigaddset(&quitSet, SIGTERM);
    sigaddset(&quitSet, SIGINT);
    sigaddset(&quitSet, SIGHUP);  // the session or its terminal has ended
    pthread_sigmask(SIG_BLOCK, &quitSet, nullptr);
    const int signalFd = ::signalfd(-1, &quitSet, SFD_NONBLOCK | SFD_CLOEXEC);

    // Plug-ins and resources come from this program's own folder only.
    if (const std::string dir = programAppDir(); !dir.empty())
        lumora::pinAppDir(dir);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // A simulated run never scans or joins the machine's wireless: its radio world is the run's
    // scenario, or a world without a wireless interface when the run has none.
    std::unique_ptr<lumora::sim::SimWifiWorld> simulatedRadio;
    if (lumora::isSimulation()) {
        const QString scenario = lumora::simulationFolder() + QStringLiteral("/WifiScenario.json");
        QString error;
        if (QFile::exists(scenario))
            simulatedRadio = lumora::sim::SimWifiWorld::load(scenario, error);
        if (!simulatedRadio) {
            if (!error.isEmpty())
                std::fprintf(stderr, "LumoraClient: %s: %s\n", qPrintable(scenario),
                             qPrintable(error));
            simulatedRadio = std::make_unique<lumora::sim::SimWifiWorld>(
                QString(), QString(), std::vector<lumora::sim::SimNetwork>{});
            simulatedRadio->setInterfacePresent(false);
        }
        lumora::wlan::install(simulatedRadio.get());
        lumora::sim::publishIntoSimulatedNetwork(
            *simulatedRadio, lumora::simulationFolder() + QStringLiteral("/links"));
    }

    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("LumoraClient"));
        QApplication::setApplicationDisplayName(QStringLiteral("Lumora"));
        // The desktop entry's id: the window is matched to its launcher and menu entry by it.
        QGuiApplication::setDesktopFileName(QStringLiteral("com.qorvid.lumoraclient"));
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setWindowIcon(
            QIcon(QPixmap::fromImage(lumora::ui::art::image(QStringLiteral("AppIcon.png")))));

        auto delegate = std::make_unique<LumoraClientAppDelegate>();
        // A second launch is the reopen, like a click on the tray icon; its token lets the
        // desktop hand the focus over.
        instance->listen([&](const lumora::ui::ActivationToken& token) {
            if (!delegate->isQuitting())
                lumora::ui::activateForLaunch(delegate->mainWindow(), token,
                                              [&] { delegate->reopen(); });
        });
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
        std::unique_ptr<StartupProbe> startupProbe;
        std::unique_ptr<LMRandomRun> random;
        QTimer::singleShot(0, [&] {
            if (tour)
                guide = std::make_unique<LMTour>(*delegate, lumora::simulationFolder());
            if (randomRun)
                random = std::make_unique<LMRandomRun>(*delegate, lumora::simulationFolder());
            if (guide && cardAtStart)
                guide->expectCardAtStart();
            delegate->applicationDidFinishLaunching();
            if (probe && delegate->view(lmclient::kConnectView)) {
                startupProbe = std::make_unique<StartupProbe>(*delegate);
                delegate->view(lmclient::kConnectView)->installEventFilter(startupProbe.get());
                delegate->view(lmclient::kConnectView)->update();
            }
            if (guide && !delegate->isQuitting()) {
                const int result =
                    guide->run(cardAtStart ? LMTour::cardAtStartSteps() : LMTour::steps());
                delegate->requestQuit(result);
            }
            if (random && !delegate->isQuitting())
                random->start();
        });
        rc = QApplication::exec();
        instance->stopListening();
        // A quit that did not come through the quit path (the platform's own) still runs the
        // termination handler first.
        if (!delegate->hasQuit())
            delegate->applicationWillTerminate();
        guide.reset();
        random.reset();
        startupProbe.reset();
        quitSignals.reset();
        delegate.reset();
        lumora::ui::runQuitHandlers();
    }
    if (randomRun)
        rc = LMRandomRun::finish(rc);
    if (simulatedRadio)
        lumora::wlan::install(nullptr);
    curl_global_cleanup();
    if (signalFd >= 0)
        ::close(signalFd);
    return rc;
}
