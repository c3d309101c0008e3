#pragma once
// The randomised run's world outside the client (LMRandomRun.h): a thread of its own for what
// the world does, with tasks due later; the peers scripts/run-demo started, which the run
// stalls, kills and starts again; the dial daemon's status as the final check asks it.
//
// World: its own thread. Peer: any thread. The functions: any thread.
#include <sys/types.h>

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lmrandom {

using SteadyClock = std::chrono::steady_clock;

// Starts `args` as a process of its own (SpawnAttributes.h), input from /dev/null and its
// output appended to `log`.
pid_t spawnProgram(const std::vector<std::string>& args, const QString& log);

// The dial daemon's answer to "pppoe status" on a connection of its own: "none" when no dial is
// left; empty when it does not answer.
std::string dialDaemonStatus(int port);

// The dial daemon's dials died with it: its links leave the world's board.
void dropDaemonLinks(const QString& runFolder);

// A thread of its own on which the world's tasks run in the order they are due.
class World {
  public:
    World();
    // Ends the thread; tasks still waiting are dropped (the final check puts the peers right
    // itself).
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void post(std::function<void()> fn) { postAfter(std::chrono::milliseconds(0), std::move(fn)); }
    // `fn` after `delay`.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> fn);
    // The world is ending: a task that waits on something stops waiting.
    bool stopping();

  private:
    void loop();
    std::mutex m_;
    std::condition_variable cv_;
    std::multimap<SteadyClock::time_point, std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// A peer that scripts/run-demo started: <run>/<name>.pid names its process and <name>.cmd its
// command line for a restart. The run stalls it (SIGSTOP, SIGCONT later) or kills it (SIGKILL)
// and starts it again; a peer started here is this process's child and is reaped here.
class Peer {
  public:
    // Reads <runFolder>/<name>.pid and <name>.cmd.
    Peer(QString runFolder, QString name);
    const QString& name() const { return name_; }
    // Both files were there.
    bool usable() const { return pid_ > 0 && !command_.empty(); }
    // Stalled or dead now.
    bool broken() const;
    // SIGSTOP; false when it is stalled or dead already.
    bool stall();
    // SIGCONT after a stall.
    void resume();
    // SIGKILL; false when it is dead already.
    bool kill();
    // Starts it again after a kill (its pid file names the new process); false when it could
    // not be started.
    bool restart();
    // Running and not stalled.
    void heal();

  private:
    QString file(const QString& suffix) const;
    const QString folder_;
    const QString name_;
    std::vector<std::string> command_;
    mutable std::mutex m_;
    pid_t pid_ = 0;
    bool child_ = false;
    bool stopped_ = false;
    bool dead_ = false;
};

}  // namespace lmrandom
