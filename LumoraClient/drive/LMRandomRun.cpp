/*
 * Drives a running client through a seeded random schedule of user actions and simulated outside
 * events, makes it quit at a random moment and checks what is left afterwards. The constructor
 * seeds the generator and starts the heartbeat and the watchdog thread; start() sets the quit time
 * and the first step. Steps run on the main thread, act through the user driver or post work to
 * the world's thread, and rearm their own timer. The threads share one state object that is never
 * freed, so finish() can still read it after the client is gone and turn it into a pass or a list
 * of problems.
 */
#include "LumoraClient/drive/LMRandomRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMWirelessSet.h"
#include "LumoraClient/LMMainWindow.h"
#include "LumoraClient/LMViews.h"
#include "LumoraClient/LumoraClientAppDelegate.h"
#include "LumoraClient/drive/LMRandomRunWorld.h"
#include "LumoraClient/drive/LMSimWorldControl.h"
#include "include/LMNetConn.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/UserDriver.h"
#include "sim/card/NetworkAccount.h"
#include "sim/wifi/SimWifi.h"

extern char** environ;

namespace {

using lmrandom::dialDaemonStatus;
using lmrandom::dropDaemonLinks;
using lmrandom::Peer;
using lmrandom::spawnProgram;
using lmrandom::SteadyClock;
using lmrandom::World;
using namespace std::chrono_literals;

// The main thread must come round this often; the quit may take this long, counted from when
// it was asked (a quit asked before the start-up has the start-up's length on top).
constexpr auto kStallLimit = 2s;
// Counted by watch() from the earlier of two moments: the run asking for the quit, or the client
// being seen to quit.
constexpr auto kQuitLimit = 10s;
// Added to kQuitLimit when the signal is sent from the constructor, so that quit has 10 + 20 = 30
// s.
constexpr auto kStartUpAllowance = 20s;
// Twenty beats fit into kStallLimit, so a few late ones do not count as a stall; only about 2 s
// without a single beat does.
constexpr auto kBeat = 100ms;
// How long finish() waits for ending threads before it reports those still there.
constexpr auto kThreadGrace = 5s;
// A second launch shows the running client and ends at once; this long is a hang.
constexpr auto kSecondLaunchLimit = 30s;
// Threads the simulated peers run inside the client's process: they stand for the machine's
// own services, not for the client's threads. Qt's D-Bus thread (the tray watches the session
// bus for a panel) is Qt's own too: it ends with the process.
const char* const kWorldThreads[] = {"sim netconfig", "QDBusConnection"};

// The simulated card's codes (sim/card's default state), the run's operator account and its
// hotspot account (sim/operator/scenarios/demo.json).
const QString kPin = QStringLiteral("1234");
// Also typed together with kPin as the new PIN, so unlocking the card leaves the PIN that the
// later PIN dialogs are answered with.
const QString kPuk = QStringLiteral("12345678");
const QString kAccount = QStringLiteral("18900001111@lumora.example");
const QString kAccountPassword = QStringLiteral("demo-pass1");
const QString kHotspotUser = QStringLiteral("18900001111");
const QString kHotspotPassword = QStringLiteral("wifi+pw/42");
// The client's province table does not know that number's range: its user chooses the
// account's province ("gd") by name, or the portal is sent a name of another province.
const QString kHotspotProvince = QStringLiteral("广东");
// The dial daemon's demo script knows this account and refuses it with another password.
const QString kAdslUser = QStringLiteral("adsl2013@lumora.example");
const QString kAdslPassword = QStringLiteral("adsl-pw-7");

// Used only for the closing "on line" line; a type missing here is printed as its number.
const std::map<int, const char*> kNetTypeNames = {
    {lmnet::kNetTypeADSL, "ADSL"}, {lmnet::kNetTypeWireless, "WLAN"},
    {lmnet::kNetTypeWiFi, "WiFi"}, {lmnet::kNetTypeCdma1X, "1X"},
    {lmnet::kNetTypeCdma3G, "3G"}, {lmnet::kNetTypeOther, "other"}};

// Each line is one printf and is flushed at once. Lines from the main thread, the watchdog and the
// world's thread therefore do not mix, and the line naming a step is out before the step runs,
// even if the process dies inside it.
void say(const QString& line) {
    std::printf("random: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Steady time, so a change of the wall clock cannot look like a stall. The shared time fields hold
// these values and use 0 for "not yet".
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

constexpr qint64 ns(std::chrono::nanoseconds d) {
    return d.count();
}

// What the main thread, the watchdog, the world's thread and the final check share.
struct Shared {
    // Guards the plain fields that change during the run; the atomics are read without it. It is
    // not recursive, and where(), problem() and noteBrokenPeers() lock it themselves, so none of
    // them may be called while it is held.
    std::mutex m;
    int step = 0;
    QString event;
    quint64 seed = 0;
    double seconds = 0;
    bool cardAtStart = false;
    QString runFolder;
    int dialPort = 0;
    bool started = false;
    // Steps whose action returned a reason instead of an empty string.
    int skipped = 0;
    std::map<QString, int> events;  // by kind
    std::map<int, int> onLine;      // connects that reached on line, by net type
    QStringList problems;           // found during the run, reported at the end
    QString quitHow;                // the run's quit; empty: none asked
    bool worldBrokenAtQuit = false;
    QStringList brokenAtQuit;  // peers stalled or dead while the quit ran
    // Set once in the constructor; start() takes the start-up's length from it.
    qint64 armedAt = 0;
    qint64 startUpMs = -1;  // the client's start-up, from the watchdog's arming to the schedule
    // Time of the last heartbeat. The constructor fills it before it sets `armed`: measured from
    // 0, the first gap would be far over the limit at once.
    std::atomic<qint64> lastBeat{0};
    // Written only by beat() on the main thread, so its separate compare and store need no lock.
    std::atomic<qint64> longestGap{0};
    std::atomic<bool> armed{false};
    std::atomic<qint64> quitAsked{0};  // 0: not asked by the run
    // Applies only when the quit is counted from quitAsked; one counted from quitBegun gets
    // kQuitLimit.
    std::atomic<qint64> quitAllowance{ns(kQuitLimit)};
    std::atomic<qint64> quitBegun{0};  // 0: the client is not quitting (as far as seen)
    std::atomic<bool> stop{false};
    // Serves only the watchdog's timed wait. finish() sets `stop` without holding it, so a
    // notification can be missed; the wait's 200 ms limit then ends it.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::thread watchdog;
};

Shared& shared() {
    // Reachable for the process's life: the final check runs after the client is gone.
    static Shared* s = new Shared;
    return *s;
}

// Locks the shared mutex, so the caller must not hold it. Before the first event it gives "step 0
// (start)".
QString where() {
    Shared& s = shared();
    std::lock_guard g(s.m);
    return QStringLiteral("step %1 (%2)")
        .arg(s.step)
        .arg(s.event.isEmpty() ? QStringLiteral("start") : s.event);
}

// Seed and length are written in the constructor before the watchdog starts and not changed later,
// which is why they are read here without the lock.
QString replayLine() {
    Shared& s = shared();
    return QStringLiteral(
               "replay: LUMORA_RANDOM_SEED=%1 LUMORA_RANDOM_SECONDS=%2 scripts/run-demo <build> "
               "--random")
        .arg(s.seed)
        .arg(s.seconds);
}

// Records a problem without ending the run: finish() reports the collected ones and then returns
// 1. The step noted is the one current at the time of the call, so a result that arrives late,
// such as a second launch's, carries a later step than the one that caused it.
void problem(const QString& what) {
    say(QStringLiteral("  problem: %1").arg(what));
    Shared& s = shared();
    std::lock_guard g(s.m);
    s.problems << QStringLiteral("%1 (step %2)").arg(what).arg(s.step);
}

// The process's threads other than the calling one: "name (tid)".
QStringList otherThreads() {
    QStringList out;
    // The entries of /proc/self/task are kernel thread ids, so the caller is recognised by gettid
    // and not by a pthread handle.
    const auto self = static_cast<long>(::syscall(SYS_gettid));
    for (const QString& t :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (t.toLong() == self)
            continue;
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(t));
        QString name = QStringLiteral("?");
        // A thread can end between the listing and this open; it is then still listed, with "?"
        // for its name.
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromUtf8(comm.readAll().trimmed());
        // Both values go into one arg() call, which replaces them in a single pass, so a "%1"
        // inside a thread's name is not taken for a placeholder. finish() relies on this "name
        // (tid)" form.
        out << QStringLiteral("%1 (%2)").arg(name, t);
    }
    return out;
}

// Every thread's stack, from gdb attached to this process, on standard error.
void printStacks() {
    // Runs on the calling thread and needs nothing from the main one, so the watchdog can use it
    // while the main thread is stuck.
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
    // gdb's standard output is sent to this process's standard error, which keeps the stacks apart
    // from the "random:" lines on standard output.
    posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
    // With an empty standard input gdb cannot stop and wait for someone to type.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    // posix_spawnp returns the error number itself and does not report through errno, hence
    // strerror(rc) below.
    const int rc =
        posix_spawnp(&child, "gdb", &files, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        say(QStringLiteral("no stacks: gdb could not be started (%1)")
                .arg(QString::fromLocal8Bit(std::strerror(rc))));
        return;
    }
    // 1200 polls of 100 ms make the two minutes named below. After that gdb is killed and reaped,
    // so a hanging gdb cannot keep the run from ending.
    for (int i = 0; i < 1200; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    say(QStringLiteral("gdb did not finish within two minutes"));
}

// Ends the process at once with code 3, from whichever thread noticed the failure. _Exit runs no
// destructors or exit handlers, which could block on the very thread that hangs; since it need not
// flush the streams either, they are flushed just before.
[[noreturn]] void failNow(const QString& why) {
    say(QStringLiteral("FAILED at %1: %2").arg(where(), why));
    say(replayLine());
    printStacks();
    std::fflush(nullptr);
    std::_Exit(3);
}

// The watchdog's loop, waking about every 200 ms. It has two exclusive modes: once a quit is asked
// or begun only the quit's length is checked, before that only the age of the last heartbeat. A
// stall is thus noticed roughly 2.0 to 2.2 s after the last beat.
void watch() {
    Shared& s = shared();
    while (!s.stop) {
        {
            std::unique_lock g(s.wakeMutex);
            // A timed wait in place of a sleep lets finish() end the thread at once.
            s.wake.wait_for(g, 200ms, [&] { return s.stop.load(); });
        }
        if (s.stop)
            return;
        const qint64 now = nowNs();
        const qint64 asked = s.quitAsked.load();
        const qint64 begun = s.quitBegun.load();
        if (begun || asked) {
            // The earlier of the two moments counts. Asked at 5.0 s and seen to begin at 5.1 s,
            // the quit is measured from 5.0 s and fails after 15.0 s; a quit that began before it
            // was asked is measured from its beginning.
            const qint64 since = begun && (!asked || begun < asked) ? begun : asked;
            // The longer allowance belongs to the run's own request, so it holds only when that
            // request is the moment counted from.
            const qint64 allowance =
                asked && since == asked ? s.quitAllowance.load() : ns(kQuitLimit);
            if (now - since > allowance)
                failNow(QStringLiteral("the quit did not end within %1 s")
                            .arg(static_cast<double>(allowance) / 1e9, 0, 'f', 0));
            // The heartbeat is not looked at during a quit, as the main thread may then wait
            // longer than kStallLimit.
            continue;
        }
        // Without this a watchdog running before the first time stamp would measure from 0.
        if (!s.armed)
            continue;
        // The main thread may beat between the reading of `now` and this load. The gap is then
        // slightly negative, which the signed type lets pass as no stall.
        const qint64 gap = now - s.lastBeat.load();
        if (gap > ns(kStallLimit))
            failNow(QStringLiteral("the main thread has not run for %1 s (heartbeat limit %2 s)")
                        .arg(static_cast<double>(gap) / 1e9, 0, 'f', 1)
                        .arg(std::chrono::seconds(kStallLimit).count()));
    }
}

// The peers the run breaks, reachable by the final check after the world's thread is gone.
// (noteBrokenPeers() below records which of them were stalled or dead while the quit ran.)
struct Peers {
    // Created in the LMRandomRun constructor and not reset after it, so the raw pointers handed to
    // the world's thread stay valid.
    std::unique_ptr<Peer> daemon;
    std::unique_ptr<Peer> operatorServers;
    // Claimed on the main thread with exchange(true) and cleared on the world's thread when the
    // card is normal again, so two such periods do not overlap.
    std::atomic<bool> cardManner{false};     // the card silent or slow now
    // Claimed and cleared in the same way as cardManner.
    std::atomic<bool> interfaceGone{false};  // the WiFi interface away now
};

Peers& peers() {
    static Peers* p = new Peers;
    return *p;
}

// Adds the peers stalled or dead now to those the quit met.
void noteBrokenPeers() {
    // The peers are asked before the shared mutex is taken, so it is not held while they look. The
    // function is called at several moments of a quit and adds up: a peer that breaks or recovers
    // in between stays noted, and a name is entered once.
    QStringList broken;
    for (Peer* p : {peers().daemon.get(), peers().operatorServers.get()})
        if (p && p->broken())
            broken << p->name();
    Shared& s = shared();
    std::lock_guard g(s.m);
    for (const QString& b : broken)
        if (!s.brokenAtQuit.contains(b))
            s.brokenAtQuit << b;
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
    // The one source of chance, drawn from on the main thread only. Work posted to the world's
    // thread captures values already drawn; drawing there would make the sequence depend on thread
    // timing. A replay gets the same numbers, but which choice a number feeds also depends on the
    // client's windows and on time.
    Rng rng;
    lumora::ui::UserDriver user;
    lumora::ui::ScriptedUrlOpener opener;
    CancelledFiles files;
    // Runs posted work on its own thread, so a slow control write or a wait for a process does not
    // hold up the heartbeat.
    std::unique_ptr<World> world;
    QTimer heartbeat;
    // Single shot; step() starts it anew each time.
    QTimer stepTimer;
    SteadyClock::time_point t0;
    // Compared with the clock only at the start of a step, so the quit comes with the first step
    // at or after this moment.
    SteadyClock::time_point quitAt;
    QString probeSite;
    QStringList ssids;
    // The schedule's own record of which networks are in range, flipped when a change is posted;
    // the radio is not asked.
    std::map<QString, bool> inRange;
    std::map<QString, QString> keys;  // the scenario's network keys by SSID
    // Set by quitSeen() and never cleared; from then on step() does nothing.
    bool quitIssued = false;
    // After a connect the user often waits for it: until then the schedule only answers what
    // the attempt asks, mostly right, and the world stays whole.
    SteadyClock::time_point patientUntil{};
    bool quitAtStartUp = false;  // the quit comes within the start-up's first moments
    bool secondLaunchRunning = false;
    // Reset in the destructor. A result coming back from the world's thread holds a weak pointer
    // to it and touches the run only while that has not expired.
    std::shared_ptr<QObject> alive = std::make_shared<QObject>();  // the world's hand-backs

    // A number from 0 to n - 1. `n` must be at least 1, as the distribution is undefined for an
    // empty range; callers check for empty lists first.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // chance(40) is true for the draws 0 to 39 of 0 to 99.
    bool chance(int percent) { return pick(100) < percent; }
    // Both ends are included: between(6, 20) is 6 + pick(15), so 6 to 20.
    int between(int lo, int hi) { return lo + pick(hi - lo + 1); }
    bool patient() const { return SteadyClock::now() < patientUntil; }
    // An answer among `n`, 0 being the right one: a waiting user mostly gives that.
    int choose(int n) { return patient() && chance(80) ? 0 : pick(n); }
    template <class T>
    const T& oneOf(const std::vector<T>& v) {
        // The vector must not be empty. The result is a reference into it, so the vector has to
        // outlive its use.
        return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
    }

    QWidget* mainWindow() const { return d.window(); }

    // "" when done, else why nothing happened.
    QString result(bool ok) const { return ok ? QString() : user.error(); }

    void beat();
    void step();
    void quitSeen(const QString& how);
    void quitAsTheStartUpBegins();
    QString quit();
    QString userEvent();
    QString worldEvent(bool gentle = false);
    QString breakWorld(int kind);
    QString answerModal(QWidget* modal);
    QString answerDialog(QWidget* modal, bool& ok);
    QString secondLaunch();
};

// Says the step's event before it runs, so a stall inside it names it; counts it by kind.
#define LM_STEP(kind, text)                                                                     \
    do {                                                                                        \
        const QString what_ = (text);                                                           \
        {                                                                                       \
            std::lock_guard g_(shared().m);                                                     \
            shared().event = what_;                                                             \
            ++shared().events[QStringLiteral(kind)];                                            \
        }                                                                                       \
        say(QStringLiteral("step %1 at %2 s: %3")                                               \
                .arg(shared().step)                                                             \
                .arg(std::chrono::duration<double>(SteadyClock::now() - t0).count(), 0, 'f', 1) \
                .arg(what_));                                                                   \
    } while (0)

void LMRandomRun::Impl::beat() {
    Shared& s = shared();
    // The heartbeat timer fires only while the main thread's event loop turns, nested loops of
    // modal windows included; that is what makes a beat proof that the thread is alive.
    const qint64 now = nowNs();
    // The constructor's time stamp counts as the beat before the first, so the longest gap
    // includes a start-up that kept the loop from turning.
    const qint64 last = s.lastBeat.exchange(now);
    // The quit's own waits are bounded by the quit's limit, not the heartbeat's.
    if (last && s.armed && !s.quitAsked && !s.quitBegun) {
        const qint64 gap = now - last;
        if (gap > s.longestGap)
            s.longestGap = gap;
    }
    // Notices a quit the run did not ask for, and for one it did ask for the moment the client
    // took it up. The peers are looked at again here because they may have broken since the
    // request.
    if (d.isQuitting() && !s.quitBegun) {
        s.quitBegun = now;
        noteBrokenPeers();
    }
}

// The run has seen the client begin its quit through one of its own actions.
void LMRandomRun::Impl::quitSeen(const QString& how) {
    Shared& s = shared();
    // Set before the action that quits, because that action may run an event loop inside itself
    // and steps must not go on there.
    quitIssued = true;
    stepTimer.stop();
    // Only the first request sets the time. When quit() falls back from a menu to a signal it
    // comes here twice, and the limit still counts from the first try.
    if (!s.quitAsked)
        s.quitAsked = nowNs();
    // Must come before the lock below: it takes the same mutex, and locking that twice on one
    // thread would hang.
    noteBrokenPeers();
    std::lock_guard g(s.m);
    s.quitHow = how;
}

// One turn of the schedule. While the user waits for a connect, it answers a modal window, sends a
// gentle world event (15 in 100) or just waits. Otherwise 65 in 100 steps are the user's and 35
// the world's; the world's come even while a modal window is up. Steps can be nested, so the state
// is looked at afresh after the action.
void LMRandomRun::Impl::step() {
    if (d.isQuitting() || quitIssued)
        return;
    // The next step is due whatever this one does: an action that opens a modal window runs
    // the later steps inside that window's loop.
    // Bursts of quick steps meet work under way; the slower ones let it finish.
    stepTimer.start(chance(40) ? 20 + pick(130) : 150 + pick(1050));
    Shared& s = shared();
    {
        // Locked because the watchdog may read the step through where() at the same time.
        std::lock_guard g(s.m);
        ++s.step;
    }
    // The quit takes the place of this step's event; quitSeen() then stops the timer started
    // above.
    if (SteadyClock::now() >= quitAt) {
        quit();
        return;
    }
    // The attempt has ended (the connecting view is gone): no more waiting.
    if (patient() && d.curViewIndex() != 0 && !QApplication::activeModalWidget())
        patientUntil = {};
    QString outcome;
    // Asked once and kept for this step, so the choice below and the answer concern the same
    // window.
    QWidget* modal = QApplication::activeModalWidget();
    if (patient()) {
        if (modal)
            outcome = answerModal(modal);
        else if (chance(15))
            outcome = worldEvent(true);
        else
            LM_STEP("user: waits for the connect", QStringLiteral("user: waits for the connect"));
    } else if (chance(65)) {
        outcome = modal ? answerModal(modal) : userEvent();
    } else {
        outcome = worldEvent();
    }
    // An empty outcome means the action was made, anything else says why not.
    if (!outcome.isEmpty()) {
        std::lock_guard g(s.m);
        ++s.skipped;
    }
    // Only the user's quit may end the client (closing the main window is one when the
    // preferences say so: seen before the close).
    if (d.isQuitting() && !quitIssued) {
        QString event;
        {
            // The name is copied and the lock released before problem() and quitSeen() are called,
            // as both lock the same mutex.
            std::lock_guard g(s.m);
            event = s.event;
        }
        problem(QStringLiteral("the client began to quit after \"%1\"").arg(event));
        // Fills quitHow as well, so finish() does not add a second problem saying that the client
        // ended without the run's quit.
        quitSeen(QStringLiteral("none (the client's own)"));
    }
}

void LMRandomRun::Impl::quitAsTheStartUpBegins() {
    // LM_STEP prints the time since t0, and start() has not set it yet; start() sets it again
    // later.
    t0 = SteadyClock::now();
    LM_STEP("quit: SIGTERM during the start-up",
            QStringLiteral("quit: SIGTERM as the start-up begins"));
    // Has to be stored before quitSeen() sets quitAsked. The other way round the watchdog could
    // see the request with the ordinary 10 s and fail a start-up that is merely slow.
    shared().quitAllowance = ns(kQuitLimit + kStartUpAllowance);
    quitSeen(QStringLiteral("SIGTERM as the start-up begins"));
    ::kill(::getpid(), SIGTERM);
}

QString LMRandomRun::Impl::quit() {
    QWidget* modal = QApplication::activeModalWidget();
    // A modal window leaves only the signals, 2 for SIGTERM and 3 for SIGHUP, half each.
    // Otherwise, of six equal draws, 0 and 1 take the menu, 4 the tray, 2 SIGTERM, and 3 and 5
    // SIGHUP.
    const int how = modal ? 2 + pick(2) : pick(6);
    // Said before it is done: the quit runs inside the press.
    if (how <= 1) {
        LM_STEP("quit: Lumora > 退出", QStringLiteral("quit: Lumora > 退出"));
        quitSeen(QStringLiteral("Lumora > 退出"));
        if (user.chooseMenuItem(mainWindow(), QStringLiteral("quitAction")))
            return {};
        // No return here: a menu that could not be used falls through to the signal below, so the
        // run quits in any case. For 0, 1 and 4 that is SIGTERM, as hangUp is true only for 3 and
        // 5.
        say(QStringLiteral("  %1").arg(user.error()));
    } else if (how == 4) {
        // Found by its object name among the top-level widgets, since the menu need not belong to
        // the main window.
        QMenu* trayMenu = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w);
                m && m->objectName() == QLatin1String("trayMenu"))
                trayMenu = m;
        LM_STEP("quit: the tray's 退出", QStringLiteral("quit: the tray icon's menu > 退出"));
        quitSeen(QStringLiteral("the tray icon's menu > 退出"));
        if (user.choosePopupMenuItem(trayMenu, QStringLiteral("trayQuit")))
            return {};
        say(QStringLiteral("  %1").arg(user.error()));
    }
    // The session ends (or the menus are out of reach): a signal, read by the client's loop.
    const bool hangUp = how == 3 || how == 5;
    const QString sigName = hangUp ? QStringLiteral("SIGHUP") : QStringLiteral("SIGTERM");
    const QString during =
        modal ? QStringLiteral(" while \"%1\" is up").arg(modal->objectName()) : QString();
    if (hangUp)
        LM_STEP("quit: SIGHUP", QStringLiteral("quit: SIGHUP%1").arg(during));
    else
        LM_STEP("quit: SIGTERM", QStringLiteral("quit: SIGTERM%1").arg(during));
    // Said and recorded before the signal goes out. After a failed menu it replaces quitHow, so
    // the report names the way that was really used.
    quitSeen(sigName + during);
    ::kill(::getpid(), hangUp ? SIGHUP : SIGTERM);
    return {};
}

// Starts this same program once more and returns without waiting. The world's thread watches the
// new process, and its outcome comes back to the main thread as a problem or a log line, possibly
// several steps later.
QString LMRandomRun::Impl::secondLaunch() {
    // One at a time: the flag is cleared only when the result is back on the main thread.
    if (secondLaunchRunning)
        return QStringLiteral("skipped: a second launch is still running");
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return QStringLiteral("skipped: no program path");
    secondLaunchRunning = true;
    const std::string program(exe, static_cast<std::size_t>(n));
    const QString log = runFolder + QStringLiteral("/second-launch.log");
    std::weak_ptr<QObject> back = alive;
    LumoraClientAppDelegate* delegate = &d;
    World* w = world.get();
    // On the world's thread `this` is only passed on, not used; what is needed there is captured
    // by itself. Only the part handed back to the main thread touches the run, after its check of
    // `back`.
    world->post([this, w, program, log, back, delegate] {
        // The same session (XDG_RUNTIME_DIR) and folders: it finds this client and asks it to
        // show its window.
        const pid_t pid = spawnProgram({program}, log);
        int status = -1;
        // A failed start counts as ended, which keeps the pid away from waitpid and kill below:
        // kill with -1 would signal every process this user may signal.
        bool ended = pid <= 0;
        // Polls every 50 ms instead of blocking, so the wait also ends at the 30 s limit or when
        // the world is told to stop. The process is then killed and reaped, leaving neither it nor
        // a zombie behind.
        for (auto until = SteadyClock::now() + kSecondLaunchLimit;
             !ended && SteadyClock::now() < until && !w->stopping();
             std::this_thread::sleep_for(50ms))
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        QString outcome;
        if (pid <= 0)
            outcome = QStringLiteral("it could not be started");
        else if (!ended)
            outcome = QStringLiteral("it did not end within %1 s")
                          .arg(std::chrono::seconds(kSecondLaunchLimit).count());
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            outcome = WIFEXITED(status)
                          ? QStringLiteral("it ended with %1").arg(WEXITSTATUS(status))
                          : QStringLiteral("it was ended by signal %1").arg(WTERMSIG(status));
        // The flag, the problem list's step and the client's state belong to the main thread, so
        // the verdict is formed there. The destructor runs there too, so `back` cannot expire
        // between the check and the use.
        lumora::runOnMain([this, back, delegate, outcome] {
            if (back.expired())
                return;
            // Cleared before the outcome is judged, so another launch is possible after a failed
            // one too.
            secondLaunchRunning = false;
            // A launch that met the client's quit may find no one to show; only one that met
            // the running client must end at once with 0.
            if (!outcome.isEmpty() && !delegate->isQuitting() && !quitIssued)
                problem(QStringLiteral("a second launch of the client: %1 (%2)")
                            .arg(outcome, QStringLiteral("second-launch.log")));
            else
                say(QStringLiteral("  the second launch %1")
                        .arg(outcome.isEmpty() ? QStringLiteral("showed this client and ended")
                                               : outcome));
        });
    });
    return {};
}

// One action of the user, chosen by weight from 100: 28 connects, 5 cancels, 5 disconnects, 3 view
// switches, 2 status items, 12 menu items, 9 for the preferences, 4 for the message manager, 6
// window closes, 4 for the main window, 7 and 5 for the two views' buttons, 5 keys, 5 second
// launches. Returns an empty string when the action was made.
QString LMRandomRun::Impl::userEvent() {
    QWidget* w = mainWindow();
    int kind = pick(100);
    QString out;
    // A user whose window is closed mostly brings it back before anything else.
    const bool reopen = (!w->isVisible() || w->isMinimized()) && chance(60);
    // Lands in the main window's branch (74 to 77), where `reopen` selects the tray icon instead
    // of the close.
    if (reopen)
        kind = 76;
    if (kind < 28) {
        // The card's kinds weigh most: they carry the card's PIN, mode and modem line.
        static const std::vector<std::pair<const char*, const char*>> kConnect = {
            {"btn3G", "3G上网"},     {"btn3G", "3G上网"},         {"btn3G", "3G上网"},
            {"btn1X", "1X上网"},     {"btn1X", "1X上网"},         {"btnWiFi", "WiFi热点"},
            {"btnWiFi", "WiFi热点"}, {"btnWireless", "无线宽带"}, {"btnWireless", "无线宽带"},
            {"btnAdsl", "有线宽带"}, {"btnAdsl", "有线宽带"},     {"btnAuto", "自动连接"}};
        // Entries are repeated as weights: of twelve, 3G has three, 1X, WiFi, wireless and ADSL
        // two each, and the automatic connect one. A 3G connect is thus a quarter of the connects,
        // or 7 in 100 of these actions.
        const auto& [button, title] = oneOf(kConnect);
        LM_STEP("user: connect",
                QStringLiteral("user: connect %1 (%2)").arg(QString::fromUtf8(title), button));
        // On line the connect view is one press of the switcher away.
        if (d.curViewIndex() == 2 && !user.pressToolBarItem(w, QStringLiteral("viewSwitcher")))
            say(QStringLiteral("  the switcher: %1").arg(user.error()));
        out = result(user.click(d.connectView(), QString::fromLatin1(button)));
        // Only a press that was made starts a wait, of 6 to 20 s. step() ends it early when the
        // connecting view is gone and no modal window is up.
        if (out.isEmpty() && chance(60))
            patientUntil = SteadyClock::now() + std::chrono::seconds(between(6, 20));
    } else if (kind < 33) {
        LM_STEP("user: cancel", QStringLiteral("user: cancel the connecting run (取消)"));
        out = result(user.click(d.connectingView(), QStringLiteral("btnCancel")));
    } else if (kind < 38) {
        LM_STEP("user: disconnect", QStringLiteral("user: disconnect (toolbar 断开)"));
        out = result(user.pressToolBarItem(w, QStringLiteral("connectState")));
    } else if (kind < 41) {
        LM_STEP("user: switch views", QStringLiteral("user: switch views (toolbar)"));
        out = result(user.pressToolBarItem(w, QStringLiteral("viewSwitcher")));
    } else if (kind < 43) {
        static const std::vector<const char*> kStatus = {"connectType", "downloadRate",
                                                         "uploadRate"};
        const QString item = QString::fromLatin1(oneOf(kStatus));
        LM_STEP("user: toolbar status item", QStringLiteral("user: toolbar item %1").arg(item));
        if (item == QLatin1String("downloadRate")) {
            QToolBar* bar = d.mainWindow()->toolBar();
            // The pointer rests on the button of the toolbar's action and is taken away 300 to
            // 1799 ms later. The button is the timer's context object, so nothing is called if it
            // has been destroyed by then.
            QWidget* button = bar->widgetForAction(d.action("downloadRate"));
            out = result(user.hover(button));
            if (out.isEmpty())
                QTimer::singleShot(300 + pick(1500), button,
                                   [this, button] { user.leave(button); });
        } else {
            out = result(user.pressToolBarItem(w, item));
        }
    } else if (kind < 55) {
        static const std::vector<const char*> kMenu = {
            "onAboutMenuEvent", "onUpdateMenuEvent",     "onSetMenuEvent",
            "onQueryMenuEvent", "onMessageMgrMenuEvent", "onDataCardInfoMenuEvent",
            "onHelpMenuEvent"};
        const QString item = QString::fromLatin1(oneOf(kMenu));
        // May be null; the text falls back to an empty string for that case.
        QAction* a = d.action(item.toLatin1().constData());
        LM_STEP("user: menu item",
                QStringLiteral("user: menu %1 (%2)").arg(a ? a->text() : QString(), item));
        out = result(user.chooseMenuItem(w, item));
    } else if (kind < 64) {
        QWidget* prefs = lumora::ui::UserDriver::window(QStringLiteral("LMProfileSetting"));
        // What the user does depends on whether the window exists: without it they open it by menu
        // or button, half each; with it 35 in 100 press something on the page, 40 change the page
        // and 25 close it.
        if (!prefs) {
            const bool menu = chance(50);
            LM_STEP("user: open the preferences", QStringLiteral("user: open the preferences (%1)")
                                                      .arg(menu ? QStringLiteral("menu 偏好设置...")
                                                                : QStringLiteral("button 设置")));
            out = menu ? result(user.chooseMenuItem(w, QStringLiteral("onSetMenuEvent")))
                       : result(user.click(d.connectView(), QStringLiteral("btnSetting")));
        } else if (const int r = pick(100); r < 35) {
            // A button or box of the page shown: requests, PIN dialogs, the lists' moves, the
            // basic page's "关闭主窗口时" among them.
            QWidget* page = nullptr;
            // The pages are in a stacked widget, and only the current one is searched, since the
            // buttons of the others cannot be seen.
            for (QWidget* v : prefs->findChildren<QWidget*>(QStringLiteral("windowView")))
                if (auto* stack = qobject_cast<QStackedWidget*>(v))
                    page = stack->currentWidget();
            std::vector<QAbstractButton*> buttons;
            // Only buttons the driver has no objection to are kept, so the draw is not wasted on
            // one that could not be pressed.
            if (page)
                for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
                    if (lumora::ui::UserDriver::whyNot(b).isEmpty())
                        buttons.push_back(b);
            if (buttons.empty()) {
                LM_STEP("user: preferences button",
                        QStringLiteral("user: a button of the preferences page"));
                out = QStringLiteral("no button on the page shown");
            } else {
                QAbstractButton* b = oneOf(buttons);
                LM_STEP(
                    "user: preferences button",
                    QStringLiteral("user: preferences %1 (%2)").arg(b->text(), b->objectName()));
                out = result(user.click(b));
            }
        } else if (r < 75) {
            static const std::vector<const char*> kPages = {"autoView",     "basicView", "dslView",
                                                            "passportView", "pinView",   "wifiView",
                                                            "wlanView",     "vpdnView"};
            const QString page = QString::fromLatin1(oneOf(kPages));
            LM_STEP("user: preferences page",
                    QStringLiteral("user: preferences page %1").arg(page));
            out = result(user.pressToolBarItem(prefs, page));
        } else {
            LM_STEP("user: close the preferences", QStringLiteral("user: close the preferences"));
            out = result(user.close(prefs));
        }
    } else if (kind < 68) {
        QWidget* mm = lumora::ui::UserDriver::window(QStringLiteral("LMMMView"));
        // As with the preferences: opened when absent, half by menu and half by button; when open,
        // 40 in 100 change its view and 60 close it.
        if (!mm) {
            const bool menu = chance(50);
            LM_STEP("user: open the message manager",
                    QStringLiteral("user: open the message manager (%1)")
                        .arg(menu ? QStringLiteral("menu") : QStringLiteral("button")));
            // The button has the same name on the application view and the connect view, so it is
            // looked for on the one that is showing.
            QWidget* view = d.curViewIndex() == 2 ? static_cast<QWidget*>(d.applicationView())
                                                  : static_cast<QWidget*>(d.connectView());
            out = menu ? result(user.chooseMenuItem(w, QStringLiteral("onMessageMgrMenuEvent")))
                       : result(user.click(view, QStringLiteral("showMsgMgrAction")));
        } else if (chance(40)) {
            static const std::vector<const char*> kViews = {"forSMS", "serviceInfo",
                                                            "forSysMessage"};
            const QString item = QString::fromLatin1(oneOf(kViews));
            LM_STEP("user: message manager view",
                    QStringLiteral("user: message manager %1").arg(item));
            out = result(user.pressToolBarItem(mm, item));
        } else {
            LM_STEP("user: close the message manager",
                    QStringLiteral("user: close the message manager"));
            out = result(user.close(mm));
        }
    } else if (kind < 74) {
        // Any other window the user sees (not the main one, menus, tool tips or modal ones).
        const QList<QWidget*> open = lumora::ui::UserDriver::closableWindows(w);
        if (open.empty()) {
            LM_STEP("user: close a window", QStringLiteral("user: close a window"));
            out = QStringLiteral("no other window is open");
        } else {
            QWidget* t = open.value(pick(static_cast<int>(open.size())));
            LM_STEP("user: close a window",
                    QStringLiteral("user: close the window %1").arg(t->objectName()));
            out = result(user.close(t));
        }
    } else if (kind < 78) {
        if (!reopen && w->isVisible() && !w->isMinimized()) {
            LM_STEP("user: close the main window", QStringLiteral("user: close the main window"));
            // The basic page's "关闭主窗口时" as the user left it: 退出客户端 makes this the quit,
            // which runs inside the close.
            const QVariant quitWhenClose =
                LMDataCenter::defaultCenter().configTable().configDictionary().value(
                    u"Prefermence.QuitWhenClose");
            if (quitWhenClose.toInt() == 1) {
                say(QStringLiteral("quit: the main window closed (关闭主窗口时：退出客户端)"));
                quitSeen(QStringLiteral("the main window closed"));
            }
            out = result(user.close(w));
        } else {
            // Reached when `reopen` was drawn, and also when this branch was drawn by itself while
            // the window is hidden or minimized.
            LM_STEP("user: tray icon (reopen)",
                    QStringLiteral("user: click the tray icon (reopen)"));
            out = result(user.clickTrayIcon(d.trayIcon()));
        }
    } else if (kind < 85) {
        LMApplicationView* view = d.applicationView();
        QList<QAbstractButton*> buttons;
        if (view) {
            buttons = view->taggedButtons();
            // findChild gives null for a button that is not there, so the list can hold null
            // entries; the step's text allows for that.
            for (const char* b : {"buyWiFiAction", "showMsgMgrAction"})
                buttons << view->findChild<QAbstractButton*>(QString::fromLatin1(b));
        }
        // pick() needs at least 1. With an empty list the draw is 0, and value(0) gives null
        // instead of reading past the end.
        QAbstractButton* b =
            buttons.value(pick(static_cast<int>(qMax<qsizetype>(1, buttons.size()))));
        LM_STEP("user: application view button",
                QStringLiteral("user: application view %1 (%2)")
                    .arg(b ? b->text() : QString(), b ? b->objectName() : QString()));
        out = result(user.click(b));
    } else if (kind < 90) {
        static const std::vector<const char*> kServices = {
            "btnSms",        "btnContacts", "mailApplicationAction", "phtApplicationAction",
            "buyWiFiAction", "btnLogin"};
        const QString button = QString::fromLatin1(oneOf(kServices));
        LM_STEP("user: connect view button", QStringLiteral("user: connect view %1").arg(button));
        out = result(user.click(d.connectView(), button));
    } else if (kind < 95) {
        // Keys on the window in front: Enter presses what has the focus or the default.
        QWidget* front = QApplication::activeWindow();
        if (!front || !front->isVisible())
            front = w;
        const bool enter = chance(50);
        QWidget* target = front->focusWidget() ? front->focusWidget() : front;
        LM_STEP("user: a key on the window in front",
                QStringLiteral("user: %1 on %2 (%3)")
                    .arg(enter ? QStringLiteral("Enter") : QStringLiteral("Esc"),
                         front->objectName(), target->objectName()));
        out = result(user.key(target, enter ? Qt::Key_Return : Qt::Key_Escape));
    } else {
        LM_STEP("user: start the client again",
                QStringLiteral("user: start the client again (a second launch)"));
        out = secondLaunch();
        // The prefix has 9 characters. It is cut off here because the return below puts it in
        // front of every reason.
        if (out.startsWith(QLatin1String("skipped: ")))
            out = out.mid(9);
    }
    if (!out.isEmpty())
        say(QStringLiteral("  skipped: %1").arg(out));
    return out.isEmpty() ? out : QStringLiteral("skipped: ") + out;
}

// The user's reply to a modal window. While waiting for a connect they leave it by Esc in 5 of 100
// cases; otherwise by Esc in 10, Enter in 5 and the title bar in 7. The rest goes to
// answerDialog().
QString LMRandomRun::Impl::answerModal(QWidget* modal) {
    const QString name = modal->objectName();
    // An answer usually closes the window and may delete it, so its name is copied first and the
    // window is only looked at through this guarded pointer afterwards.
    QPointer<QWidget> w(modal);
    bool ok = true;
    // Whatever the window, now and then the user leaves it by a key or its title bar.
    if (const int r = pick(100); r < (patient() ? 5 : 22)) {
        QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
        if (r < 10) {
            LM_STEP("modal: Esc", QStringLiteral("user: %1: Esc").arg(name));
            ok = user.key(target, Qt::Key_Escape);
        } else if (r < 15) {
            LM_STEP("modal: Enter", QStringLiteral("user: %1: Enter").arg(name));
            ok = user.key(target, Qt::Key_Return);
        } else {
            LM_STEP("modal: closed from its title bar",
                    QStringLiteral("user: %1: closed from its title bar").arg(name));
            ok = user.close(modal);
        }
    } else {
        const QString out = answerDialog(modal, ok);
        if (!out.isEmpty())
            return out;
    }
    if (!ok) {
        // If the window is gone, that is the reason given; otherwise the driver's last error
        // explains the failure.
        const QString why = w ? user.error() : QStringLiteral("the window went away");
        say(QStringLiteral("  skipped: %1").arg(why));
        return QStringLiteral("skipped: ") + why;
    }
    return {};
}

// The modal's own answer; `ok` false when a press could not be made. Returns a skip reason
// when nothing was tried.
QString LMRandomRun::Impl::answerDialog(QWidget* modal, bool& ok) {
    const QString name = modal->objectName();
    QPointer<QWidget> w(modal);
    // `ok` carries through the whole answer: after the first failure, or once the window is gone,
    // the later fields and buttons are left alone. A half-filled dialog is therefore not
    // confirmed.
    auto typeAll = [&](std::initializer_list<std::pair<const char*, QString>> fields) {
        for (const auto& [field, text] : fields)
            ok = ok && w && user.type(w, QString::fromLatin1(field), text);
    };
    auto press = [&](const char* button) {
        ok = ok && w && user.click(w, QString::fromLatin1(button));
    };
    // Half the time the box is left as it is. A press toggles it, so the result depends on the
    // state the dialog opened with.
    auto tick = [&](const char* box) {
        if (chance(50))
            press(box);
    };
    // What is typed into the province field opens its completions: the user clicks the one
    // offered, as the rest of the window is out of reach while they are up.
    auto pickCompletion = [&] {
        // Does nothing, and leaves `ok` as it is, when no completion list is open.
        auto* list = qobject_cast<QAbstractItemView*>(QApplication::activePopupWidget());
        if (ok && list && list->model() && list->model()->rowCount() > 0)
            ok = user.clickItem(list, list->model()->index(0, 0));
    };
    if (name == QLatin1String("DlgPinVerify")) {
        // 0 and 1 give the right PIN, 2 a wrong one, 3 cancels. A waiting user gets 0 in 80 of 100
        // cases and a free draw in the other 20, so the right PIN comes in 80 + 10 = 90; otherwise
        // it comes in 50.
        const int r = choose(4);
        if (r < 2) {
            LM_STEP("modal: PIN right", QStringLiteral("user: PIN dialog: the right PIN, 确定"));
            typeAll({{"textFieldPIN", kPin}});
            press("confirmButton");
        } else if (r == 2) {
            // The number lies between 1000 and 8999, so it always has four digits. Should it be
            // the right PIN by chance, it becomes 9999, which the draw cannot give.
            const QString wrong =
                QString::number(1000 + pick(8000)).replace(kPin, QStringLiteral("9999"));
            LM_STEP("modal: PIN wrong", QStringLiteral("user: PIN dialog: a wrong PIN, 确定"));
            typeAll({{"textFieldPIN", wrong}});
            press("confirmButton");
        } else {
            LM_STEP("modal: PIN cancelled", QStringLiteral("user: PIN dialog: 取消"));
            press("cancelButton");
        }
    } else if (name == QLatin1String("DlgUnlockPin")) {
        // 0 to 2 are right, 3 is wrong, 4 cancels: 60, 20 and 20 in 100, or 92, 4 and 4 for a
        // waiting user.
        const int r = choose(5);
        if (r < 3) {
            LM_STEP("modal: PUK right",
                    QStringLiteral("user: PUK dialog: the right PUK and a new PIN, 确定"));
            // The new PIN is the old one. With any other, each "right PIN" answer later in the run
            // would be wrong.
            typeAll(
                {{"textFieldPUK", kPuk}, {"textFieldNewPin", kPin}, {"textFieldPinConfirm", kPin}});
            press("confirmButton");
        } else if (r == 3) {
            LM_STEP("modal: PUK wrong", QStringLiteral("user: PUK dialog: a wrong PUK, 确定"));
            typeAll({{"textFieldPUK", QStringLiteral("87654321")},
                     {"textFieldNewPin", kPin},
                     {"textFieldPinConfirm", kPin}});
            press("confirmButton");
        } else {
            LM_STEP("modal: PUK cancelled", QStringLiteral("user: PUK dialog: 取消"));
            press("cancelButtonPressed");
        }
    } else if (name == QLatin1String("LMPassportLoginView")) {
        if (choose(2) == 0) {
            LM_STEP("modal: account login",
                    QStringLiteral("user: login window: the account, 登录"));
            typeAll({{"cbbAccountList", kAccount}, {"textFieldPassword", kAccountPassword}});
            press("btnLogin");
        } else {
            LM_STEP("modal: account login cancelled", QStringLiteral("user: login window: 取消"));
            // The cancel button may be missing or hidden; then the close button stands for the
            // same answer.
            QWidget* cancel = w ? w->findChild<QWidget*>(QStringLiteral("btnCancel")) : nullptr;
            press(cancel && cancel->isVisible() ? "btnCancel" : "btnClose");
        }
    } else if (name == QLatin1String("LMPPPoELoginUI")) {
        // The ADSL login: the dial daemon's script refuses a wrong password as the operator's
        // server does; an empty password is the dialog's own refusal.
        const int r = choose(10);
        if (r < 6) {
            const bool right = r < 5;
            if (right)
                LM_STEP("modal: ADSL account",
                        QStringLiteral("user: ADSL login: an account and its password, 确定"));
            else
                LM_STEP("modal: ADSL wrong password",
                        QStringLiteral("user: ADSL login: an account and a wrong password, 确定"));
            typeAll({{"textFieldUserName", kAdslUser},
                     {"textFieldPassword", right ? kAdslPassword : QStringLiteral("wrong-pw-8")}});
            tick("buttonSavePassword");
            if (chance(10))
                press("buttonAutoDial");
            press("okEvent");
        } else if (r < 8) {
            LM_STEP("modal: ADSL account without a password",
                    QStringLiteral("user: ADSL login: no password, 确定"));
            typeAll({{"textFieldUserName", kAdslUser}, {"textFieldPassword", QString()}});
            press("okEvent");
        } else {
            LM_STEP("modal: ADSL cancelled", QStringLiteral("user: ADSL login: 取消"));
            press("cancelEvent");
        }
    } else if (name == QLatin1String("WirelessLoginUI")) {
        // Without a visible list holding at least one row there is nothing to choose, so whatever
        // was drawn the user refreshes or cancels. The check also keeps pick() below from being
        // called with 0.
        auto* table = modal->findChild<QTableWidget*>(QStringLiteral("tableViewSSIDList"));
        const bool listed = table && table->isVisible() && table->rowCount() > 0;
        const int r = choose(10);
        if (!listed || r == 9) {
            if (chance(50)) {
                LM_STEP("modal: wireless refresh", QStringLiteral("user: wireless: 刷新"));
                press("onRefreshAction");
            } else {
                LM_STEP("modal: wireless cancelled", QStringLiteral("user: wireless: 取消"));
                press("onCancelAction");
            }
        } else if (r < 8) {
            const int row = pick(table->rowCount());
            const QString ssid = table->item(row, 0) ? table->item(row, 0)->text() : QString();
            // An SSID that is not in the scenario gets an empty key here and is then treated like
            // an open network.
            const QString key = keys[ssid];
            // A waiting user always types the right key, and the draw of 70 in 100 is not made
            // then.
            const bool right = patient() || chance(70);
            const bool pppoe = chance(30);
            LM_STEP("modal: wireless network",
                    QStringLiteral("user: wireless: %1 with %2%3, 确定")
                        .arg(ssid,
                             right ? (key.isEmpty() ? QStringLiteral("no key (none needed)")
                                                    : QStringLiteral("its key"))
                                   : QStringLiteral("a wrong key"),
                             pppoe ? QStringLiteral(" and a PPPoE account") : QString()));
            // The row is clicked first, so the key and account typed after it are meant for this
            // network.
            ok = user.clickItem(table, table->model()->index(row, 0));
            typeAll({{"textFieldKey", right ? key : QStringLiteral("wrong-key-9")}});
            if (pppoe)
                typeAll({{"textFieldAccount", QStringLiteral("campus-user")},
                         {"textFieldPassword", QStringLiteral("campus-pw")}});
            press("onOKAction");
        } else {
            LM_STEP("modal: wireless cancelled", QStringLiteral("user: wireless: 取消"));
            press("onCancelAction");
        }
    } else if (name == QLatin1String("WiFiLoginUI")) {
        // 0 to 9 log in properly, 10 to 13 use a wrong password, 14 and 15 ask for an account or a
        // password, and 16 to 19 cancel. For a waiting user the proper login comes in 90 of 100
        // cases.
        const int r = choose(20);
        if (r < 10) {
            LM_STEP("modal: hotspot account",
                    QStringLiteral("user: WiFi hotspot: the account and its password, 登录"));
            // The password is typed in a second call because the completions opened by the
            // province have to be dealt with in between.
            typeAll({{"textFieldUserName", kHotspotUser}, {"comboBoxProvince", kHotspotProvince}});
            pickCompletion();
            typeAll({{"textFieldPassword", kHotspotPassword}});
            tick("buttonKeepPassword");
            press("onLoginAction");
        } else if (r < 14) {
            LM_STEP("modal: hotspot wrong password",
                    QStringLiteral("user: WiFi hotspot: a wrong password, 登录"));
            typeAll({{"textFieldUserName", kHotspotUser}, {"comboBoxProvince", kHotspotProvince}});
            pickCompletion();
            typeAll({{"textFieldPassword", QStringLiteral("not-the-pw")}});
            press("onLoginAction");
        } else if (r < 16) {
            LM_STEP("modal: hotspot account request",
                    QStringLiteral("user: WiFi hotspot: 获取帐号 / 获取密码"));
            if (chance(50)) {
                press("buttonGetAccount");
            } else {
                typeAll({{"textFieldUserName", kHotspotUser}});
                press("buttonGetPassword");
            }
        } else {
            LM_STEP("modal: hotspot cancelled", QStringLiteral("user: WiFi hotspot: 取消"));
            press("onCancelAction");
        }
    } else if (name == QLatin1String("VpdnLoginUI")) {
        // 0 to 4 give the account the simulated network accepts, 5 to 7 another one, 8 and 9
        // cancel.
        const int r = choose(10);
        if (r < 5) {
            LM_STEP("modal: VPDN account",
                    QStringLiteral("user: VPDN: the network's account and password, 确定"));
            typeAll(
                {{"ccbBoxAccount", QString::fromLatin1(lumora::sim::kCardNetworkUser)},
                 {"textFieldPassword", QString::fromLatin1(lumora::sim::kCardNetworkPassword)}});
            tick("checkSavePassword");
            press("okEvent");
        } else if (r < 8) {
            LM_STEP("modal: VPDN wrong account",
                    QStringLiteral("user: VPDN: an account the network refuses, 确定"));
            typeAll({{"ccbBoxAccount", QStringLiteral("student@vpdn.lumora.example")},
                     {"textFieldPassword", QStringLiteral("wrong-pw")}});
            press("okEvent");
        } else {
            LM_STEP("modal: VPDN cancelled", QStringLiteral("user: VPDN: 取消"));
            press("cancelEvent");
        }
    } else {
        // Any other modal window: one of its usable buttons is pressed at random, or it is closed
        // if it has none. findChildren also reaches windows that are children of this one, so only
        // buttons whose own window is the modal one are kept.
        std::vector<QAbstractButton*> buttons;
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            if (lumora::ui::UserDriver::whyNot(b).isEmpty() && b->window() == modal)
                buttons.push_back(b);
        if (buttons.empty()) {
            LM_STEP("modal: closed", QStringLiteral("user: close %1").arg(name));
            ok = user.close(modal);
        } else {
            QAbstractButton* b = oneOf(buttons);
            LM_STEP("modal: a button",
                    QStringLiteral("user: %1: %2 (%3)").arg(name, b->text(), b->objectName()));
            ok = user.click(b);
        }
    }
    return {};
}

QString LMRandomRun::Impl::worldEvent(bool gentle) {
    // Gentle: what does not break an attempt under way (messages, signal).
    const int kind = gentle ? (chance(50) ? 19 + pick(14) : 62 + pick(9)) : pick(100);
    // Copied so that the work posted below owns its path and does not reach into the run from the
    // world's thread.
    const QString folder = runFolder;
    if (kind < 12) {
        LM_STEP("world: card plugged", QStringLiteral("world: the card is plugged"));
        world->post([folder] { lmWriteCardControl(folder, QStringLiteral("plug")); });
    } else if (kind < 19) {
        LM_STEP("world: card pulled", QStringLiteral("world: the card is pulled"));
        world->post([folder] { lmWriteCardControl(folder, QStringLiteral("unplug")); });
    } else if (kind < 27) {
        static const std::vector<const char*> kTexts = {"周末一起去图书馆自习吧？", "收到请回复",
                                                        "明天八点教学楼见"};
        const QString line =
            QStringLiteral("sms 13312345678 %1").arg(QString::fromUtf8(oneOf(kTexts)));
        LM_STEP("world: an SMS", QStringLiteral("world: an SMS arrives"));
        world->post([folder, line] { lmWriteCardControl(folder, line); });
    } else if (kind < 33) {
        static const std::vector<const char*> kTexts = {
            "尊敬的用户，您本月的账单已出，请登录网上营业厅查询。",
            "尊敬的用户，截至今日您本月套餐内剩余国内流量1.2GB，剩余通话120分钟。"};
        const QString line = QStringLiteral("sms 36963 %1").arg(QString::fromUtf8(oneOf(kTexts)));
        LM_STEP("world: an account SMS",
                QStringLiteral("world: an account SMS from 36963 arrives"));
        world->post([folder, line] { lmWriteCardControl(folder, line); });
    } else if (kind < 53) {
        // "online" stands twice, so the link is up in half of the changes and the other two states
        // have a quarter each.
        static const std::vector<const char*> kStates = {"online", "online", "offline", "portal"};
        const QString state = QString::fromLatin1(oneOf(kStates));
        LM_STEP("world: the operator's link",
                QStringLiteral("world: the operator's link is %1").arg(state));
        if (probeSite.isEmpty())
            return QStringLiteral("skipped: no probe site");
        const QString site = probeSite;
        world->post([site, state] {
            if (!lmSetSimulatedLink(site, state))
                say(QStringLiteral("  the operator did not take the link state %1").arg(state));
        });
    } else if (kind < 62) {
        // The cast gives null when the current radio is not the simulated one; range and signal
        // cannot be set then and the event is skipped.
        auto* radio = dynamic_cast<lumora::sim::SimWifiWorld*>(&lumora::wlan::current());
        if (ssids.isEmpty() || !radio) {
            LM_STEP("world: a WiFi network in or out of range",
                    QStringLiteral("world: a WiFi network"));
            return QStringLiteral("skipped: no radio world");
        }
        const QString ssid = ssids.value(pick(static_cast<int>(ssids.size())));
        const bool now = !inRange[ssid];
        // Recorded at once, before the world's thread has acted, so a second change drawn right
        // after goes the other way.
        inRange[ssid] = now;
        LM_STEP("world: a WiFi network in or out of range",
                QStringLiteral("world: the WiFi network %1 %2")
                    .arg(ssid, now ? QStringLiteral("comes into range")
                                   : QStringLiteral("leaves range")));
        world->post([radio, ssid, now] { radio->setInRange(ssid, now); });
    } else {
        return breakWorld(kind);
    }
    return {};
}

// Signal changes, and the world broken for a while: a silent or slow card, the WiFi interface
// gone, the dial daemon or the operator stalled or killed and started again, no browser.
QString LMRandomRun::Impl::breakWorld(int kind) {
    const QString folder = runFolder;
    // 1 to 8 s, both ends included, drawn on the main thread when the breakage is planned.
    const auto forAWhile = [this] { return std::chrono::milliseconds(between(1000, 8000)); };
    auto* radio = dynamic_cast<lumora::sim::SimWifiWorld*>(&lumora::wlan::current());
    Peers& p = peers();
    // The kinds that arrive here are 62 to 99: up to 66 WiFi signal, to 70 card signal, to 75 card
    // manner, to 79 the WiFi interface, to 86 the dial daemon, to 93 the operator's servers, and
    // the rest the browser.
    if (kind < 67) {
        if (ssids.isEmpty() || !radio) {
            LM_STEP("world: WiFi signal", QStringLiteral("world: a WiFi network's signal"));
            return QStringLiteral("skipped: no radio world");
        }
        const QString ssid = ssids.value(pick(static_cast<int>(ssids.size())));
        // From -20 down to -95 dBm.
        const int rssi = -between(20, 95);
        LM_STEP("world: WiFi signal",
                QStringLiteral("world: the WiFi network %1 at %2 dBm").arg(ssid).arg(rssi));
        world->post([radio, ssid, rssi] { radio->setRssi(ssid, rssi); });
    } else if (kind < 71) {
        // +CSQ 0-31 (99: unknown), ^HDRCSQ 0-100.
        const int rssi = chance(10) ? 99 : pick(32);
        const int hdr = pick(101);
        LM_STEP("world: card signal",
                QStringLiteral("world: the card's signal %1, HDR %2").arg(rssi).arg(hdr));
        world->post([folder, rssi, hdr] {
            lmWriteCardControl(folder, QStringLiteral("signal %1 %2").arg(rssi).arg(hdr));
        });
    } else if (kind < 76) {
        // Tests and claims in one go. If two periods overlapped, the first one's "normal" would
        // cut the second short. This return comes before LM_STEP, so the step raises the skipped
        // count but no event is named for it.
        if (p.cardManner.exchange(true))
            return QStringLiteral("skipped: the card is silent or slow already");
        const auto length = forAWhile();
        const bool silent = chance(50);
        const QString manner =
            silent ? QStringLiteral("silent") : QStringLiteral("slow %1").arg(between(300, 2500));
        LM_STEP("world: card silent or slow", QStringLiteral("world: the card is %1 for %2 s")
                                                  .arg(manner)
                                                  .arg(length.count() / 1000.0, 0, 'f', 1));
        world->post([folder, manner] { lmWriteCardControl(folder, manner); });
        // The end is planned together with the beginning. The flag is cleared only after "normal"
        // has been written, so the next breakage cannot be undone by this one's end.
        world->postAfter(length, [folder] {
            lmWriteCardControl(folder, QStringLiteral("normal"));
            peers().cardManner = false;
        });
    } else if (kind < 80) {
        if (!radio)
            return QStringLiteral("skipped: no radio world");
        // The same claim as for the card's manner: the interface must be back before it can go
        // again.
        if (p.interfaceGone.exchange(true))
            return QStringLiteral("skipped: the WiFi interface is away already");
        const auto length = forAWhile();
        LM_STEP("world: WiFi interface gone",
                QStringLiteral("world: the WiFi interface is gone for %1 s")
                    .arg(length.count() / 1000.0, 0, 'f', 1));
        world->post([radio] { radio->setInterfacePresent(false); });
        world->postAfter(length, [radio] {
            radio->setInterfacePresent(true);
            peers().interfaceGone = false;
        });
    } else if (kind < 94) {
        Peer* peer = kind < 87 ? p.daemon.get() : p.operatorServers.get();
        const QString who = kind < 87 ? QStringLiteral("the dial daemon")
                                      : QStringLiteral("the operator's servers");
        if (!peer || !peer->usable())
            return QStringLiteral("skipped: %1 cannot be reached").arg(who);
        // A peer that is already down is left alone: its own recovery is still due, and a second
        // breakage on top would be ended by it too early.
        if (peer->broken())
            return QStringLiteral("skipped: %1 is stalled or dead already").arg(who);
        const auto length = forAWhile();
        // Worked out here so that the posted work needs only the plain flag.
        const bool daemon = peer == p.daemon.get();
        if (chance(50)) {
            LM_STEP("world: a peer stalled", QStringLiteral("world: %1 stalled for %2 s")
                                                 .arg(who)
                                                 .arg(length.count() / 1000.0, 0, 'f', 1));
            world->post([peer] { peer->stall(); });
            world->postAfter(length, [peer] { peer->resume(); });
        } else {
            LM_STEP("world: a peer killed and restarted",
                    QStringLiteral("world: %1 killed, started again after %2 s")
                        .arg(who)
                        .arg(length.count() / 1000.0, 0, 'f', 1));
            world->post([peer, daemon, folder] {
                // The links are dropped only for the dial daemon and only after a kill that
                // worked; the operator's servers have none here.
                if (peer->kill() && daemon)
                    dropDaemonLinks(folder);
            });
            world->postAfter(length, [peer, who] {
                if (!peer->restart())
                    say(QStringLiteral("  %1 could not be started again").arg(who));
            });
        }
    } else {
        // The browser: it opens, it cannot be started, or its opener finds none.
        const int r = pick(3);
        LM_STEP("world: the browser",
                QStringLiteral("world: the browser %1")
                    .arg(r == 0   ? QStringLiteral("opens addresses")
                         : r == 1 ? QStringLiteral("cannot be started")
                                  : QStringLiteral("is not installed (the opener finds none)")));
        // 0: the opener accepts and nothing follows. 1: it refuses at once. 2: it accepts and
        // reports a failure later. Both settings are written each time, so nothing of the state
        // before remains, and the new state lasts until the next event of this kind.
        opener.setResult(r != 1);
        opener.setLateFailure(r == 2 ? QStringLiteral("the opener found no program for the address")
                                     : QString());
    }
    return {};
}

// ---- LMRandomRun ----

LMRandomRun::LMRandomRun(LumoraClientAppDelegate& delegate, QString runFolder)
    : d_(std::make_unique<Impl>(delegate, std::move(runFolder))) {
    Shared& s = shared();
    bool given = false;
    // `given` is false when the variable is missing or is not a whole number; the clock then
    // supplies the seed, kept below 1000000007 so that it is short enough to type again.
    const quint64 seed = qEnvironmentVariable("LUMORA_RANDOM_SEED").toULongLong(&given);
    s.seed =
        given ? seed
              : static_cast<quint64>(SteadyClock::now().time_since_epoch().count()) % 1000000007ULL;
    bool lengthGiven = false;
    const double seconds = qEnvironmentVariable("LUMORA_RANDOM_SECONDS").toDouble(&lengthGiven);
    // A missing, unreadable, zero or negative length becomes 40 s.
    s.seconds = lengthGiven && seconds > 0 ? seconds : 40;
    s.cardAtStart = qEnvironmentVariable("LUMORA_RANDOM_CARD_AT_START") == QLatin1String("1");
    s.runFolder = d_->runFolder;
    s.dialPort = lumora::clientSetting(QStringLiteral("DialDaemonPort"), 10237).toInt();
    // finish() hands the exit code through unchanged unless this is set, so it can be called when
    // there was no random run.
    s.started = true;
    // Must come before the first draw, which is the one for an early quit at the end of this
    // constructor.
    d_->rng.seed(s.seed);
    say(QStringLiteral("seed %1, %2 s%3")
            .arg(s.seed)
            .arg(s.seconds)
            .arg(s.cardAtStart ? QStringLiteral(", the card in its slot from the start")
                               : QString()));

    // Addresses and file panels never reach the machine.
    lumora::ui::UrlOpener::install(&d_->opener);
    lumora::ui::FileChooser::install(&d_->files);

    const QVariantList sites = lumora::clientSetting(QStringLiteral("ProbeSites")).toList();
    if (!sites.isEmpty())
        d_->probeSite = sites.first().toString();
    // Without a readable scenario the list of networks stays empty, and the WiFi range and signal
    // events are skipped.
    QFile scenario(d_->runFolder + QStringLiteral("/WifiScenario.json"));
    if (scenario.open(QIODevice::ReadOnly)) {
        const QJsonArray networks = QJsonDocument::fromJson(scenario.readAll())
                                        .object()
                                        .value(QStringLiteral("networks"))
                                        .toArray();
        for (const QJsonValue& n : networks) {
            const QJsonObject o = n.toObject();
            const QString ssid = o.value(QStringLiteral("ssid")).toString();
            d_->ssids << ssid;
            // A network that does not say otherwise starts in range, so its first change takes it
            // away.
            d_->inRange[ssid] = o.value(QStringLiteral("inRange")).toBool(true);
            d_->keys[ssid] = o.value(QStringLiteral("key")).toString();
        }
    }
    // finish() looks for these two names among the peers broken at the quit, so they have to stay
    // the same in both places.
    peers().daemon = std::make_unique<Peer>(d_->runFolder, QStringLiteral("lrnetd"));
    peers().operatorServers = std::make_unique<Peer>(d_->runFolder, QStringLiteral("sim-operator"));

    // Connects that reached on line, by kind (posted on the connections' threads).
    lumora::NotificationCenter::defaultCenter().addObserver(
        d_.get(), QString::fromLatin1(lmnet::kConnectNotificationName), {},
        [](const lumora::Notification& n) {
            if (n.userInfo.value(QString::fromLatin1(lmnet::kNetStateKey)).toInt() !=
                lmnet::kStateConnected)
                return;
            Shared& s = shared();
            std::lock_guard g(s.m);
            ++s.onLine[n.userInfo.value(QString::fromLatin1(lmnet::kNetTypeKey)).toInt()];
        });

    // gdb may attach to this process where the kernel restricts tracing to ancestors.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    d_->world = std::make_unique<World>();
    QObject::connect(&d_->heartbeat, &QTimer::timeout, [this] { d_->beat(); });
    d_->stepTimer.setSingleShot(true);
    QObject::connect(&d_->stepTimer, &QTimer::timeout, [this] { d_->step(); });

    // Armed now, before the start-up's first step: a start-up that holds the main thread is a
    // stall like any other.
    s.lastBeat = s.armedAt = nowNs();
    s.armed = true;
    d_->heartbeat.start(kBeat);
    // Started last, when the fields it reads without the lock have their values. finish() joins
    // it.
    s.watchdog = std::thread(watch);

    // One seed in twelve quits during the start-up: the session ends as the client starts (the
    // signal waits for the loop), or the user quits within its first moments.
    if (d_->chance(8)) {
        d_->quitAtStartUp = true;
        // Of the 8 in 100 runs that quit early, 40 in 100 send the signal here (3.2 of all), and
        // the other 4.8 leave it to the first steps after start().
        if (d_->chance(40))
            d_->quitAsTheStartUpBegins();
    }
}

LMRandomRun::~LMRandomRun() {
    // First of all, so that no further connect is reported under a key that is about to be
    // destroyed.
    lumora::NotificationCenter::defaultCenter().removeObserver(d_.get());
    // The heartbeat ends here: what is left of the shutdown runs under the quit's bound.
    if (!shared().quitBegun)
        shared().quitBegun = nowNs();
    noteBrokenPeers();
    d_->stepTimer.stop();
    // quitBegun is set by now, so the watchdog no longer takes the missing beats for a stall.
    d_->heartbeat.stop();
    // Goes before the world: a second launch's result that arrives from now on finds it expired
    // and leaves the run alone.
    d_->alive.reset();
    // Ends while the peers and the shared state are still there, as its remaining work may use
    // both.
    d_->world.reset();
    lumora::ui::FileChooser::install(nullptr);
    lumora::ui::UrlOpener::install(nullptr);
}

// Called when the client is up: takes the length of the start-up, fixes the moment of the quit and
// starts the steps. t0 begins here, so the start-up does not use up the run's length.
void LMRandomRun::start() {
    Shared& s = shared();
    d_->t0 = SteadyClock::now();
    {
        std::lock_guard g(s.m);
        s.startUpMs = (nowNs() - s.armedAt) / 1000000;
    }
    const auto length = std::chrono::duration<double>(s.seconds);
    // The quit comes at a random moment of the run's second half, or within the first moments
    // of the start-up's work.
    const double share =
        d_->quitAtStartUp
            ? std::uniform_real_distribution<double>(0.0, 1.5)(d_->rng) / std::max(1.0, s.seconds)
            : 0.5 + std::uniform_real_distribution<double>(0.0, 0.5)(d_->rng);
    d_->quitAt = d_->t0 + std::chrono::duration_cast<SteadyClock::duration>(length * share);
    // If the signal already went out from the constructor, no steps are started at all.
    if (!d_->quitIssued)
        d_->stepTimer.start(d_->quitAtStartUp ? 0 : 200);
}

namespace {

// Whether the operator's portal holds a session now: it accepted a login after its last start
// and after the last logoff it was asked for (its log has a line a request). The client keeps
// a logoff address after the logoff, so that file tells nothing.
bool portalSessionOpen(const QString& runFolder) {
    QFile log(runFolder + QStringLiteral("/sim-operator.log"));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    // The log is read from the start and the last telling line decides: a login after "ready"
    // opens the session, and a logoff or a further "ready" closes it. An unreadable log counts as
    // no session.
    bool open = false;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains(" POST /portal/login -> 200 verdict 50"))
            open = true;
        else if (line.contains(" /portal/logoff -> ") || line.endsWith(": ready"))
            open = false;
    }
    return open;
}

QString countsText(const std::map<QString, int>& counts) {
    QStringList out;
    for (const auto& [kind, n] : counts)
        out << QStringLiteral("%1 %2").arg(kind).arg(n);
    return out.join(QStringLiteral(", "));
}

}  // namespace

// The final check, to be called after the client is gone. It ends the watchdog, waits for threads,
// mends the peers, then asks the dial daemon, the network settings and the radio whether a
// connection was left. What the client must answer for goes to `problems` and makes the result 1;
// what a broken peer explains goes to `notes`, which are only printed.
int LMRandomRun::finish(int exitCode) {
    Shared& s = shared();
    if (!s.started)
        return exitCode;
    // Taken first, so that the waits below are not counted as part of the quit.
    const qint64 ended = nowNs();
    // The watchdog has to end before anything else here: the checks can take longer than the
    // quit's limit, and its own thread would be listed among those left over.
    s.stop = true;
    s.wake.notify_all();
    if (s.watchdog.joinable())
        s.watchdog.join();
    QStringList problems, notes;
    QString quitHow, brokenAtQuit;
    {
        // Copied under the lock; from here on the function adds to its own list.
        std::lock_guard g(s.m);
        problems = s.problems;
        quitHow = s.quitHow;
        brokenAtQuit = s.brokenAtQuit.join(QStringLiteral(" and "));
    }
    if (exitCode != 0)
        problems << QStringLiteral("the client exited with %1").arg(exitCode);
    if (quitHow.isEmpty())
        problems << QStringLiteral("the client ended without the run's quit");
    // Counted from the run's request if there was one, else from the client's own beginning; with
    // neither, the quit's length is given as 0.
    const qint64 since = s.quitAsked ? s.quitAsked.load() : s.quitBegun.load();
    const qint64 quitMs = since ? (ended - since) / 1000000 : 0;

    const auto clientThreads = [] {
        QStringList left;
        for (const QString& t : otherThreads()) {
            bool world = false;
            // Compares the whole name up to the " (" that otherThreads() puts before the id. Linux
            // keeps 15 characters of a thread's name, which both listed names fit.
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
    // Looks again every 50 ms and goes on as soon as the list is empty, so the full 5 s pass only
    // when something is really left.
    for (auto until = SteadyClock::now() + kThreadGrace;
         !left.isEmpty() && SteadyClock::now() < until; left = clientThreads())
        std::this_thread::sleep_for(50ms);
    if (!left.isEmpty())
        problems << QStringLiteral("threads left after the quit: %1")
                        .arg(left.join(QStringLiteral(", ")));

    // The world put right before its lines are read: a stalled peer goes on, a dead one is
    // started again and answers.
    if (peers().daemon)
        peers().daemon->heal();
    if (peers().operatorServers)
        peers().operatorServers->heal();
    std::string status;
    // Asks at least once and repeats while the answer is empty, for up to 10 s, because a daemon
    // just started again may need a moment.
    for (auto until = SteadyClock::now() + 10s;
         (status = dialDaemonStatus(s.dialPort)).empty() && SteadyClock::now() < until;)
        std::this_thread::sleep_for(100ms);
    const bool daemonWasBroken = brokenAtQuit.contains(QLatin1String("lrnetd"));
    // "none" is the only good answer. Any other text is excused as a note if the daemon was broken
    // at the quit; silence is a problem in either case, since the daemon was mended just before.
    if (status != "none") {
        const QString line =
            QStringLiteral("the dial daemon answers \"%1\" to status: a dial is left")
                .arg(status.empty() ? QStringLiteral("(nothing)") : QString::fromStdString(status));
        // Hung up while the daemon could not hear: the world's line, not the client's.
        if (daemonWasBroken && !status.empty())
            notes << line + QStringLiteral(" (the daemon was stalled or dead at the quit)");
        else
            problems << line;
    }
    // Each configured service that has a PPP link must show it as disconnected. Without a
    // simulated network there is nothing to look at.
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
    // no line of the client. A hotspot the operator still counts as logged in is, or any other
    // network still associated; a logoff the operator could not hear at the quit is the
    // world's.
    if (auto* radio = dynamic_cast<lumora::sim::SimWifiWorld*>(&lumora::wlan::current());
        radio && !radio->associatedSsid().isEmpty()) {
        const QString ssid = radio->associatedSsid();
        const bool hotspot = LMWirelessSet::defaultSet().IsWlanHotSSID(ssid);
        const bool loggedIn = portalSessionOpen(s.runFolder);
        // Four cases: a network that is no hotspot is a problem; a hotspot still logged in is a
        // note if the operator was broken at the quit and a problem if not; a hotspot without a
        // session is left unmentioned.
        if (!hotspot)
            problems << QStringLiteral("still associated with the WiFi network %1").arg(ssid);
        else if (loggedIn && brokenAtQuit.contains(QLatin1String("sim-operator")))
            notes << QStringLiteral(
                         "the hotspot %1 is still logged in (the operator was stalled "
                         "or dead at the quit)")
                         .arg(ssid);
        else if (loggedIn)
            problems << QStringLiteral("still logged in to the hotspot %1").arg(ssid);
    }

    QString onLine;
    {
        std::lock_guard g(s.m);
        QStringList parts;
        for (const auto& [type, n] : s.onLine) {
            const auto name = kNetTypeNames.find(type);
            parts << QStringLiteral("%1 %2")
                         .arg(name != kNetTypeNames.end() ? QString::fromLatin1(name->second)
                                                          : QString::number(type))
                         .arg(n);
        }
        onLine = parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
    }
    // arg() fills the lowest number still open, so the values follow in the order %1 to %6,
    // although %6 stands earlier in the text than %3.
    const QString figures =
        QStringLiteral(
            "%1 steps (%2 skipped), start-up %6 ms, longest main-thread gap %3 ms, "
            "quit (%4) in %5 ms")
            .arg(s.step)
            .arg(s.skipped)
            .arg(s.longestGap / 1000000)
            .arg(quitHow.isEmpty() ? QStringLiteral("none") : quitHow)
            .arg(quitMs)
            .arg(s.startUpMs);
    {
        std::lock_guard g(s.m);
        say(QStringLiteral("events: %1").arg(countsText(s.events)));
    }
    say(QStringLiteral("on line: %1").arg(onLine));
    for (const QString& n : notes)
        say(QStringLiteral("note: %1").arg(n));
    if (problems.isEmpty()) {
        say(QStringLiteral("passed: seed %1, %2").arg(s.seed).arg(figures));
        // The exit code is 0 here, as any other would have been entered as a problem above.
        return exitCode;
    }
    // One line for each problem, with the last step and event of the run; the replay line after
    // them gives the seed and length to run again.
    for (const QString& p : problems)
        say(QStringLiteral("FAILED after the quit (last %1): %2").arg(where(), p));
    say(QStringLiteral("%1; %2").arg(figures, replayLine()));
    // The stacks show where the left-over threads are waiting; for other problems they would tell
    // nothing.
    if (!left.isEmpty())
        printStacks();
    return 1;
}
