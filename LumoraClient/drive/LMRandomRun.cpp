#include "LumoraClient/drive/LMRandomRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "LMNetMgr/LMWirelessSet.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/drive/LMSimWorldControl.h"
#include "platform/foundation/Deployment.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/UserDriver.h"
#include "sim/wifi/SimWifi.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The main thread must come round this often; the quit may take this long in all.
constexpr auto kStallLimit = 2s;
constexpr auto kQuitLimit = 60s;
constexpr auto kBeat = 100ms;
constexpr auto kThreadGrace = 5s;
// Threads the simulated peers run inside the client's process: they stand for the machine's
// own services, not for the client's threads.
const char* const kWorldThreads[] = {"sim netconfig"};

// The simulated card's codes (sim/card's default state) and the run's operator account.
const QString kPin = QStringLiteral("1234");
const QString kPuk = QStringLiteral("12345678");
const QString kAccount = QStringLiteral("18900001111@lumora.example");
const QString kAccountPassword = QStringLiteral("demo-pass1");

void say(const QString& line) {
    std::printf("random: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// What the main thread, the watchdog and the final check share.
struct Shared {
    std::mutex m;
    int step = 0;
    QString event;
    quint64 seed = 0;
    double seconds = 0;
    QString runFolder;
    int dialPort = 0;
    bool started = false;
    int skipped = 0;
    std::atomic<qint64> lastBeat{0};
    std::atomic<qint64> longestGap{0};
    std::atomic<bool> armed{false};
    std::atomic<qint64> quitSince{0};  // 0: not quitting
    std::atomic<bool> stop{false};
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::thread watchdog;
};

Shared& shared() {
    // Reachable for the process's life: the final check runs after the client is gone.
    static Shared* s = new Shared;
    return *s;
}

QString where() {
    Shared& s = shared();
    std::lock_guard g(s.m);
    return QStringLiteral("step %1 (%2)")
        .arg(s.step)
        .arg(s.event.isEmpty() ? QStringLiteral("start") : s.event);
}

QString replayLine() {
    Shared& s = shared();
    return QStringLiteral(
               "replay: LUMORA_RANDOM_SEED=%1 LUMORA_RANDOM_SECONDS=%2 scripts/run-demo <build> "
               "--random")
        .arg(s.seed)
        .arg(s.seconds);
}

// The process's threads other than the calling one: "name (tid)".
QStringList otherThreads() {
    QStringList out;
    const auto self = static_cast<long>(::syscall(SYS_gettid));
    for (const QString& t :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (t.toLong() == self)
            continue;
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(t));
        QString name = QStringLiteral("?");
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromUtf8(comm.readAll().trimmed());
        out << QStringLiteral("%1 (%2)").arg(name, t);
    }
    return out;
}

// Every thread's stack, from gdb attached to this process, on standard error.
void printStacks() {
    say(QStringLiteral("threads: %1").arg(otherThreads().join(QStringLiteral(", "))));
    const std::string pid = std::to_string(::getpid());
    const char* argv[] = {"gdb",  "-batch",
                          "-nx",  "-q",
                          "-p",   pid.c_str(),
                          "-ex",  "set pagination off",
                          "-ex",  "thread apply all bt",
                          nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int rc =
        posix_spawnp(&child, "gdb", &files, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        say(QStringLiteral("no stacks: gdb could not be started (%1)")
                .arg(QString::fromLocal8Bit(std::strerror(rc))));
        return;
    }
    for (int i = 0; i < 1200; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    say(QStringLiteral("gdb did not finish within two minutes"));
}

[[noreturn]] void failNow(const QString& why) {
    say(QStringLiteral("FAILED at %1: %2").arg(where(), why));
    say(replayLine());
    printStacks();
    std::fflush(nullptr);
    std::_Exit(3);
}

void watch() {
    Shared& s = shared();
    while (!s.stop) {
        {
            std::unique_lock g(s.wakeMutex);
            s.wake.wait_for(g, 200ms, [&] { return s.stop.load(); });
        }
        if (s.stop)
            return;
        const qint64 now = nowNs();
        if (const qint64 since = s.quitSince.load()) {
            if (now - since > std::chrono::nanoseconds(kQuitLimit).count())
                failNow(QStringLiteral("the quit did not end within %1 s")
                            .arg(std::chrono::seconds(kQuitLimit).count()));
            continue;
        }
        if (!s.armed)
            continue;
        const qint64 gap = now - s.lastBeat.load();
        if (gap > std::chrono::nanoseconds(kStallLimit).count())
            failNow(QStringLiteral("the main thread has not run for %1 s (heartbeat limit %2 s)")
                        .arg(gap / 1e9, 0, 'f', 1)
                        .arg(std::chrono::seconds(kStallLimit).count()));
    }
}

// ---- The world's own thread: what happens outside the client does not wait for it.

class World {
  public:
    World() : thread_([this] { loop(); }) {}
    ~World() {
        {
            std::lock_guard g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> fn) {
        {
            std::lock_guard g(m_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

  private:
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock g(m_);
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                if (stop_)
                    return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// The dial daemon's answer to "pppoe status" on a connection of its own: "none" when no dial is
// left; empty when it does not answer.
std::string dialDaemonStatus(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string text = "pppoe status";
        const std::size_t n = 2 + text.size() + 1;
        std::string request;
        request += static_cast<char>(n & 0xff);
        request += static_cast<char>((n >> 8) & 0xff);
        request += text;
        request += '\0';
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[512];
            std::string got;
            for (;;) {
                const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(r));
                if (got.size() > 2 && got.back() == '\0')
                    break;
            }
            if (got.size() > 3)
                reply = got.substr(2, got.size() - 3);
        }
    }
    ::close(fd);
    return reply;
}

// File panels the random user would open are cancelled: nothing is written anywhere.
class CancelledFiles final : public lumora::ui::ScriptedFileChooser {
  public:
    CancelledFiles() : ScriptedFileChooser([](const QString&) {}) {}
};

}  // namespace

// ---- The schedule ----

struct LMRandomRun::Impl {
    using Rng = std::mt19937_64;

    Impl(LumoraClientAppDelegate& delegate, QString folder)
        : d(delegate), runFolder(std::move(folder)) {}

    LumoraClientAppDelegate& d;
    QString runFolder;
    Rng rng;
    lumora::ui::UserDriver user;
    lumora::ui::ScriptedUrlOpener opener;
    CancelledFiles files;
    std::unique_ptr<World> world;
    QTimer heartbeat;
    QTimer stepTimer;
    SteadyClock::time_point t0;
    SteadyClock::time_point quitAt;
    QString probeSite;
    QStringList ssids;
    std::map<QString, bool> inRange;
    bool quitIssued = false;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T>
    const T& oneOf(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
    }

    QWidget* mainWindow() const { return d.window(); }

    // "" when done, else why nothing happened.
    QString result(bool ok) const { return ok ? QString() : user.error(); }

    void beat();
    void step();
    QString quit();
    QString userEvent();
    QString worldEvent();
    QString answerModal(QWidget* modal);
};

void LMRandomRun::Impl::beat() {
    Shared& s = shared();
    const qint64 now = nowNs();
    const qint64 last = s.lastBeat.exchange(now);
    if (last && s.armed) {
        const qint64 gap = now - last;
        if (gap > s.longestGap)
            s.longestGap = gap;
    }
    if (d.isQuitting() && !s.quitSince)
        s.quitSince = now;
}

void LMRandomRun::Impl::step() {
    if (d.isQuitting() || quitIssued)
        return;
    // The next step is due whatever this one does: an action that opens a modal window runs
    // the later steps inside that window's loop.
    // Bursts of quick steps meet work under way; the slower ones let it finish.
    stepTimer.start(chance(40) ? 20 + pick(130) : 150 + pick(1050));
    Shared& s = shared();
    {
        std::lock_guard g(s.m);
        ++s.step;
    }
    if (SteadyClock::now() >= quitAt) {
        quit();
        return;
    }
    QString outcome;
    if (chance(65)) {
        QWidget* modal = QApplication::activeModalWidget();
        outcome = modal ? answerModal(modal) : userEvent();
    } else {
        outcome = worldEvent();
    }
    if (!outcome.isEmpty()) {
        std::lock_guard g(s.m);
        ++s.skipped;
    }
}

// Says the step's event before it runs, so a stall inside it names it.
#define LM_STEP(text)                                                                           \
    do {                                                                                        \
        const QString what_ = (text);                                                           \
        {                                                                                       \
            std::lock_guard g_(shared().m);                                                     \
            shared().event = what_;                                                             \
        }                                                                                       \
        say(QStringLiteral("step %1 at %2 s: %3")                                               \
                .arg(shared().step)                                                             \
                .arg(std::chrono::duration<double>(SteadyClock::now() - t0).count(), 0, 'f', 1) \
                .arg(what_));                                                                   \
    } while (0)

QString LMRandomRun::Impl::quit() {
    LM_STEP(QStringLiteral("quit"));
    quitIssued = true;
    stepTimer.stop();
    shared().quitSince = nowNs();
    QWidget* modal = QApplication::activeModalWidget();
    const int how = modal ? 2 : pick(4);
    // Said before it is done: the quit runs inside the press.
    if (how <= 1) {
        say(QStringLiteral("quit: Lumora > 退出"));
        if (user.chooseMenuItem(mainWindow(), QStringLiteral("quitAction")))
            return {};
        say(QStringLiteral("  %1").arg(user.error()));
    } else if (how == 3) {
        QMenu* trayMenu = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w);
                m && m->objectName() == QLatin1String("trayMenu"))
                trayMenu = m;
        say(QStringLiteral("quit: the tray icon's menu > 退出"));
        if (user.choosePopupMenuItem(trayMenu, QStringLiteral("trayQuit")))
            return {};
        say(QStringLiteral("  %1").arg(user.error()));
    }
    // The session ends (or the menus are out of reach): SIGTERM, read by the client's loop.
    say(QStringLiteral("quit: SIGTERM%1")
            .arg(modal ? QStringLiteral(" while \"%1\" is up").arg(modal->objectName())
                       : QString()));
    ::kill(::getpid(), SIGTERM);
    return {};
}

QString LMRandomRun::Impl::userEvent() {
    QWidget* w = mainWindow();
    int kind = pick(100);
    QString out;
    // A user whose window is closed mostly brings it back before anything else.
    const bool reopen = (!w->isVisible() || w->isMinimized()) && chance(60);
    if (reopen)
        kind = 81;
    if (kind < 30) {
        // The card's kinds weigh most: they carry the card's PIN, mode and modem line.
        static const std::vector<std::pair<const char*, const char*>> kConnect = {
            {"btn3G", "3G上网"},     {"btn3G", "3G上网"},         {"btn3G", "3G上网"},
            {"btn1X", "1X上网"},     {"btn1X", "1X上网"},         {"btnWiFi", "WiFi热点"},
            {"btnWiFi", "WiFi热点"}, {"btnWireless", "无线宽带"}, {"btnWireless", "无线宽带"},
            {"btnAdsl", "有线宽带"}, {"btnAdsl", "有线宽带"},     {"btnAuto", "自动连接"}};
        const auto& [button, title] = oneOf(kConnect);
        LM_STEP(QStringLiteral("user: connect %1 (%2)").arg(QString::fromUtf8(title), button));
        // On line the connect view is one press of the switcher away.
        if (d.curViewIndex() == 2 && !user.pressToolBarItem(w, QStringLiteral("viewSwitcher")))
            say(QStringLiteral("  the switcher: %1").arg(user.error()));
        out = result(user.click(d.connectView(), QString::fromLatin1(button)));
    } else if (kind < 36) {
        LM_STEP(QStringLiteral("user: cancel the connecting run (取消)"));
        out = result(user.click(d.connectingView(), QStringLiteral("btnCancel")));
    } else if (kind < 42) {
        LM_STEP(QStringLiteral("user: disconnect (toolbar 断开)"));
        out = result(user.pressToolBarItem(w, QStringLiteral("connectState")));
    } else if (kind < 45) {
        LM_STEP(QStringLiteral("user: switch views (toolbar)"));
        out = result(user.pressToolBarItem(w, QStringLiteral("viewSwitcher")));
    } else if (kind < 47) {
        static const std::vector<const char*> kStatus = {"connectType", "downloadRate",
                                                         "uploadRate"};
        const QString item = QString::fromLatin1(oneOf(kStatus));
        LM_STEP(QStringLiteral("user: toolbar item %1").arg(item));
        if (item == QLatin1String("downloadRate")) {
            QToolBar* bar = d.mainWindow()->toolBar();
            QWidget* button = bar->widgetForAction(d.action("downloadRate"));
            out = result(user.hover(button));
            if (out.isEmpty())
                QTimer::singleShot(300 + pick(1500), button,
                                   [this, button] { user.leave(button); });
        } else {
            out = result(user.pressToolBarItem(w, item));
        }
    } else if (kind < 61) {
        static const std::vector<const char*> kMenu = {
            "onAboutMenuEvent", "onUpdateMenuEvent",     "onSetMenuEvent",
            "onQueryMenuEvent", "onMessageMgrMenuEvent", "onDataCardInfoMenuEvent",
            "onHelpMenuEvent"};
        const QString item = QString::fromLatin1(oneOf(kMenu));
        QAction* a = d.action(item.toLatin1().constData());
        LM_STEP(QStringLiteral("user: menu %1 (%2)").arg(a ? a->text() : QString(), item));
        out = result(user.chooseMenuItem(w, item));
    } else if (kind < 70) {
        QWidget* prefs = lumora::ui::UserDriver::window(QStringLiteral("LMProfileSetting"));
        if (!prefs) {
            const bool menu = chance(50);
            LM_STEP(QStringLiteral("user: open the preferences (%1)")
                        .arg(menu ? QStringLiteral("menu 偏好设置...")
                                  : QStringLiteral("button 设置")));
            out = menu ? result(user.chooseMenuItem(w, QStringLiteral("onSetMenuEvent")))
                       : result(user.click(d.connectView(), QStringLiteral("btnSetting")));
        } else if (const int r = pick(100); r < 35) {
            // A button or box of the page shown: requests, PIN dialogs, the lists' moves.
            QWidget* page = nullptr;
            for (QWidget* v : prefs->findChildren<QWidget*>(QStringLiteral("windowView")))
                if (auto* stack = qobject_cast<QStackedWidget*>(v))
                    page = stack->currentWidget();
            std::vector<QAbstractButton*> buttons;
            if (page)
                for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
                    if (lumora::ui::UserDriver::whyNot(b).isEmpty())
                        buttons.push_back(b);
            if (buttons.empty()) {
                LM_STEP(QStringLiteral("user: a button of the preferences page"));
                out = QStringLiteral("no button on the page shown");
            } else {
                QAbstractButton* b = oneOf(buttons);
                LM_STEP(
                    QStringLiteral("user: preferences %1 (%2)").arg(b->text(), b->objectName()));
                out = result(user.click(b));
            }
        } else if (r < 75) {
            static const std::vector<const char*> kPages = {"autoView",     "basicView", "dslView",
                                                            "passportView", "pinView",   "wifiView",
                                                            "wlanView",     "vpdnView"};
            const QString page = QString::fromLatin1(oneOf(kPages));
            LM_STEP(QStringLiteral("user: preferences page %1").arg(page));
            out = result(user.pressToolBarItem(prefs, page));
        } else {
            LM_STEP(QStringLiteral("user: close the preferences"));
            out = result(user.close(prefs));
        }
    } else if (kind < 75) {
        QWidget* mm = lumora::ui::UserDriver::window(QStringLiteral("LMMMView"));
        if (!mm) {
            const bool menu = chance(50);
            LM_STEP(QStringLiteral("user: open the message manager (%1)")
                        .arg(menu ? QStringLiteral("menu") : QStringLiteral("button")));
            QWidget* view = d.curViewIndex() == 2 ? static_cast<QWidget*>(d.applicationView())
                                                  : static_cast<QWidget*>(d.connectView());
            out = menu ? result(user.chooseMenuItem(w, QStringLiteral("onMessageMgrMenuEvent")))
                       : result(user.click(view, QStringLiteral("showMsgMgrAction")));
        } else if (chance(40)) {
            static const std::vector<const char*> kViews = {"forSMS", "serviceInfo",
                                                            "forSysMessage"};
            const QString item = QString::fromLatin1(oneOf(kViews));
            LM_STEP(QStringLiteral("user: message manager %1").arg(item));
            out = result(user.pressToolBarItem(mm, item));
        } else {
            LM_STEP(QStringLiteral("user: close the message manager"));
            out = result(user.close(mm));
        }
    } else if (kind < 80) {
        std::vector<QWidget*> open;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t != w && t->isVisible() && !qobject_cast<QMenu*>(t) && !t->isModal() &&
                !(t->windowFlags() & Qt::Popup))
                open.push_back(t);
        if (open.empty()) {
            LM_STEP(QStringLiteral("user: close a window"));
            out = QStringLiteral("no other window is open");
        } else {
            QWidget* t = oneOf(open);
            LM_STEP(QStringLiteral("user: close the window %1").arg(t->objectName()));
            out = result(user.close(t));
        }
    } else if (kind < 83) {
        if (!reopen && w->isVisible() && !w->isMinimized()) {
            LM_STEP(QStringLiteral("user: close the main window"));
            out = result(user.close(w));
        } else {
            LM_STEP(QStringLiteral("user: click the tray icon (reopen)"));
            out = result(user.clickTrayIcon(d.trayIcon()));
        }
    } else if (kind < 92) {
        LMApplicationView* view = d.applicationView();
        QList<QAbstractButton*> buttons;
        if (view) {
            buttons = view->taggedButtons();
            for (const char* b : {"buyWiFiAction", "showMsgMgrAction"})
                buttons << view->findChild<QAbstractButton*>(QString::fromLatin1(b));
        }
        QAbstractButton* b =
            buttons.value(pick(static_cast<int>(qMax<qsizetype>(1, buttons.size()))));
        LM_STEP(QStringLiteral("user: application view %1 (%2)")
                    .arg(b ? b->text() : QString(), b ? b->objectName() : QString()));
        out = result(user.click(b));
    } else {
        static const std::vector<const char*> kServices = {
            "btnSms",        "btnContacts", "mailApplicationAction", "phtApplicationAction",
            "buyWiFiAction", "btnLogin"};
        const QString button = QString::fromLatin1(oneOf(kServices));
        LM_STEP(QStringLiteral("user: connect view %1").arg(button));
        out = result(user.click(d.connectView(), button));
    }
    if (!out.isEmpty())
        say(QStringLiteral("  skipped: %1").arg(out));
    return out.isEmpty() ? out : QStringLiteral("skipped: ") + out;
}

QString LMRandomRun::Impl::answerModal(QWidget* modal) {
    const QString name = modal->objectName();
    QPointer<QWidget> w(modal);
    bool ok = true;
    auto typeAll = [&](std::initializer_list<std::pair<const char*, QString>> fields) {
        for (const auto& [field, text] : fields)
            ok = ok && w && user.type(w, QString::fromLatin1(field), text);
    };
    auto press = [&](const char* button) {
        ok = ok && w && user.click(w, QString::fromLatin1(button));
    };
    if (name == QLatin1String("DlgPinVerify")) {
        const int r = pick(4);
        if (r < 2) {
            LM_STEP(QStringLiteral("user: PIN dialog: the right PIN, 确定"));
            typeAll({{"textFieldPIN", kPin}});
            press("confirmButton");
        } else if (r == 2) {
            const QString wrong =
                QString::number(1000 + pick(8000)).replace(kPin, QStringLiteral("9999"));
            LM_STEP(QStringLiteral("user: PIN dialog: a wrong PIN, 确定"));
            typeAll({{"textFieldPIN", wrong}});
            press("confirmButton");
        } else {
            LM_STEP(QStringLiteral("user: PIN dialog: 取消"));
            press("cancelButton");
        }
    } else if (name == QLatin1String("DlgUnlockPin")) {
        const int r = pick(5);
        if (r < 3) {
            LM_STEP(QStringLiteral("user: PUK dialog: the right PUK and a new PIN, 确定"));
            typeAll(
                {{"textFieldPUK", kPuk}, {"textFieldNewPin", kPin}, {"textFieldPinConfirm", kPin}});
            press("confirmButton");
        } else if (r == 3) {
            LM_STEP(QStringLiteral("user: PUK dialog: a wrong PUK, 确定"));
            typeAll({{"textFieldPUK", QStringLiteral("87654321")},
                     {"textFieldNewPin", kPin},
                     {"textFieldPinConfirm", kPin}});
            press("confirmButton");
        } else {
            LM_STEP(QStringLiteral("user: PUK dialog: 取消"));
            press("cancelButtonPressed");
        }
    } else if (name == QLatin1String("LMPassportLoginView")) {
        if (chance(50)) {
            LM_STEP(QStringLiteral("user: login window: the account, 登录"));
            typeAll({{"cbbAccountList", kAccount}, {"textFieldPassword", kAccountPassword}});
            press("btnLogin");
        } else {
            LM_STEP(QStringLiteral("user: login window: 取消"));
            QWidget* cancel = w ? w->findChild<QWidget*>(QStringLiteral("btnCancel")) : nullptr;
            press(cancel && cancel->isVisible() ? "btnCancel" : "btnClose");
        }
    } else {
        std::vector<QAbstractButton*> buttons;
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            if (lumora::ui::UserDriver::whyNot(b).isEmpty() && b->window() == modal)
                buttons.push_back(b);
        if (buttons.empty()) {
            LM_STEP(QStringLiteral("user: close %1").arg(name));
            ok = user.close(modal);
        } else {
            QAbstractButton* b = oneOf(buttons);
            LM_STEP(QStringLiteral("user: %1: %2 (%3)").arg(name, b->text(), b->objectName()));
            ok = user.click(b);
        }
    }
    if (!ok) {
        const QString why = w ? user.error() : QStringLiteral("the window went away");
        say(QStringLiteral("  skipped: %1").arg(why));
        return QStringLiteral("skipped: ") + why;
    }
    return {};
}

QString LMRandomRun::Impl::worldEvent() {
    const int kind = pick(100);
    const QString folder = runFolder;
    if (kind < 14) {
        LM_STEP(QStringLiteral("world: the card is plugged"));
        world->post([folder] { lmWriteCardControl(folder, QStringLiteral("plug")); });
    } else if (kind < 22) {
        LM_STEP(QStringLiteral("world: the card is pulled"));
        world->post([folder] { lmWriteCardControl(folder, QStringLiteral("unplug")); });
    } else if (kind < 32) {
        static const std::vector<const char*> kTexts = {"周末一起去图书馆自习吧？", "收到请回复",
                                                        "明天八点教学楼见"};
        const QString line =
            QStringLiteral("sms 13312345678 %1").arg(QString::fromUtf8(oneOf(kTexts)));
        LM_STEP(QStringLiteral("world: an SMS arrives"));
        world->post([folder, line] { lmWriteCardControl(folder, line); });
    } else if (kind < 40) {
        static const std::vector<const char*> kTexts = {
            "尊敬的用户，您本月的账单已出，请登录网上营业厅查询。",
            "尊敬的用户，截至今日您本月套餐内剩余国内流量1.2GB，剩余通话120分钟。"};
        const QString line = QStringLiteral("sms 36963 %1").arg(QString::fromUtf8(oneOf(kTexts)));
        LM_STEP(QStringLiteral("world: an account SMS from 36963 arrives"));
        world->post([folder, line] { lmWriteCardControl(folder, line); });
    } else if (kind < 70) {
        static const std::vector<const char*> kStates = {"online", "online", "offline", "portal"};
        const QString state = QString::fromLatin1(oneOf(kStates));
        LM_STEP(QStringLiteral("world: the operator's link is %1").arg(state));
        if (probeSite.isEmpty())
            return QStringLiteral("skipped: no probe site");
        const QString site = probeSite;
        world->post([site, state] {
            if (!lmSetSimulatedLink(site, state))
                say(QStringLiteral("  the operator did not take the link state %1").arg(state));
        });
    } else {
        auto* radio = dynamic_cast<lumora::sim::SimWifiWorld*>(&lumora::wlan::current());
        if (ssids.isEmpty() || !radio) {
            LM_STEP(QStringLiteral("world: a WiFi network"));
            return QStringLiteral("skipped: no radio world");
        }
        const QString ssid = ssids.value(pick(static_cast<int>(ssids.size())));
        const bool now = !inRange[ssid];
        inRange[ssid] = now;
        LM_STEP(QStringLiteral("world: the WiFi network %1 %2")
                    .arg(ssid, now ? QStringLiteral("comes into range")
                                   : QStringLiteral("leaves range")));
        world->post([radio, ssid, now] { radio->setInRange(ssid, now); });
    }
    return {};
}

// ---- LMRandomRun ----

LMRandomRun::LMRandomRun(LumoraClientAppDelegate& delegate, QString runFolder)
    : d_(std::make_unique<Impl>(delegate, std::move(runFolder))) {
    Shared& s = shared();
    bool given = false;
    const quint64 seed = qEnvironmentVariable("LUMORA_RANDOM_SEED").toULongLong(&given);
    s.seed =
        given ? seed
              : static_cast<quint64>(SteadyClock::now().time_since_epoch().count()) % 1000000007ULL;
    bool lengthGiven = false;
    const double seconds = qEnvironmentVariable("LUMORA_RANDOM_SECONDS").toDouble(&lengthGiven);
    s.seconds = lengthGiven && seconds > 0 ? seconds : 40;
    s.runFolder = d_->runFolder;
    s.dialPort = lumora::clientSetting(QStringLiteral("DialDaemonPort"), 10237).toInt();
    s.started = true;
    d_->rng.seed(s.seed);
    say(QStringLiteral("seed %1, %2 s").arg(s.seed).arg(s.seconds));

    // Addresses and file panels never reach the machine.
    lumora::ui::UrlOpener::install(&d_->opener);
    lumora::ui::FileChooser::install(&d_->files);

    const QVariantList sites = lumora::clientSetting(QStringLiteral("ProbeSites")).toList();
    if (!sites.isEmpty())
        d_->probeSite = sites.first().toString();
    QFile scenario(d_->runFolder + QStringLiteral("/WifiScenario.json"));
    if (scenario.open(QIODevice::ReadOnly)) {
        const QJsonArray networks = QJsonDocument::fromJson(scenario.readAll())
                                        .object()
                                        .value(QStringLiteral("networks"))
                                        .toArray();
        for (const QJsonValue& n : networks) {
            const QString ssid = n.toObject().value(QStringLiteral("ssid")).toString();
            d_->ssids << ssid;
            d_->inRange[ssid] = n.toObject().value(QStringLiteral("inRange")).toBool(true);
        }
    }
    // gdb may attach to this process where the kernel restricts tracing to ancestors.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    d_->world = std::make_unique<World>();
    QObject::connect(&d_->heartbeat, &QTimer::timeout, [this] { d_->beat(); });
    d_->stepTimer.setSingleShot(true);
    QObject::connect(&d_->stepTimer, &QTimer::timeout, [this] { d_->step(); });
}

LMRandomRun::~LMRandomRun() {
    // The heartbeat ends here: what is left of the shutdown runs under the quit's bound.
    if (!shared().quitSince)
        shared().quitSince = nowNs();
    d_->stepTimer.stop();
    d_->heartbeat.stop();
    d_->world.reset();
    lumora::ui::FileChooser::install(nullptr);
    lumora::ui::UrlOpener::install(nullptr);
}

void LMRandomRun::start() {
    Shared& s = shared();
    d_->t0 = SteadyClock::now();
    const auto length = std::chrono::duration<double>(s.seconds);
    // The quit comes at a random moment of the run's second half.
    const double share = 0.5 + std::uniform_real_distribution<double>(0.0, 0.5)(d_->rng);
    d_->quitAt = d_->t0 + std::chrono::duration_cast<SteadyClock::duration>(length * share);
    s.lastBeat = nowNs();
    s.armed = true;
    d_->heartbeat.start(kBeat);
    s.watchdog = std::thread(watch);
    d_->stepTimer.start(200);
}

int LMRandomRun::finish(int exitCode) {
    Shared& s = shared();
    if (!s.started)
        return exitCode;
    s.stop = true;
    s.wake.notify_all();
    if (s.watchdog.joinable())
        s.watchdog.join();
    QStringList problems;
    if (exitCode != 0)
        problems << QStringLiteral("the client exited with %1").arg(exitCode);

    const auto clientThreads = [] {
        QStringList left;
        for (const QString& t : otherThreads()) {
            bool world = false;
            for (const char* w : kWorldThreads)
                world = world || t.startsWith(QString::fromLatin1(w) + QLatin1String(" ("));
            if (!world)
                left << t;
        }
        return left;
    };
    // A thread that was told to end may still be on its way out (under a loaded sanitizer
    // build, for a moment after the quit): only one still there after a grace period is left.
    QStringList left = clientThreads();
    for (auto until = SteadyClock::now() + kThreadGrace;
         !left.isEmpty() && SteadyClock::now() < until; left = clientThreads())
        std::this_thread::sleep_for(50ms);
    if (!left.isEmpty())
        problems << QStringLiteral("threads left after the quit: %1")
                        .arg(left.join(QStringLiteral(", ")));

    const std::string status = dialDaemonStatus(s.dialPort);
    if (status != "none")
        problems << QStringLiteral("the dial daemon answers \"%1\" to status: a dial is left")
                        .arg(status.empty() ? QStringLiteral("(nothing)")
                                            : QString::fromStdString(status));
    if (auto net = lumora::netconfig::SimulatedNetwork::current()) {
        QVariantMap tree;
        QByteArray version;
        net->readPreferences(tree, version);
        const QVariantMap services = tree.value(QStringLiteral("NetworkServices")).toMap();
        for (auto it = services.begin(); it != services.end(); ++it) {
            auto link = net->pppLink(it.key());
            if (link && link->status() != lumora::netconfig::ConnectionStatus::Disconnected)
                problems << QStringLiteral("the PPP link of the service %1 is still %2")
                                .arg(it.key())
                                .arg(static_cast<int>(link->status()));
        }
    }
    // The WiFi account requests and the WiFi purchase associate with a hotspot on purpose and
    // leave it so (the shop page opens in the browser over it): a bare hotspot association is
    // no line of the client. A hotspot still logged in (its logoff record kept) or any other
    // network still associated is.
    if (auto* radio = dynamic_cast<lumora::sim::SimWifiWorld*>(&lumora::wlan::current());
        radio && !radio->associatedSsid().isEmpty()) {
        const QString ssid = radio->associatedSsid();
        QDirIterator logoff(s.runFolder + QStringLiteral("/data"),
                            {QStringLiteral("WiFiLogoff.dat")}, QDir::Files,
                            QDirIterator::Subdirectories);
        if (!LMWirelessSet::defaultSet().IsWlanHotSSID(ssid) || logoff.hasNext())
            problems << QStringLiteral("still associated with the WiFi network %1").arg(ssid);
    }

    const QString figures = QStringLiteral("%1 steps (%2 skipped), longest main-thread gap %3 ms")
                                .arg(s.step)
                                .arg(s.skipped)
                                .arg(s.longestGap / 1000000);
    if (problems.isEmpty()) {
        say(QStringLiteral("passed: seed %1, %2").arg(s.seed).arg(figures));
        return exitCode;
    }
    for (const QString& p : problems)
        say(QStringLiteral("FAILED after the quit (last %1): %2").arg(where(), p));
    say(QStringLiteral("%1; %2").arg(figures, replayLine()));
    if (!left.isEmpty())
        printStacks();
    return 1;
}
