#pragma once
// What the benchmark programs of `make bench` share: medians of repeated runs, peers run as
// child processes, and one printed line per figure (ours, the floor or peer measured in the
// same run, the ratio, the goal and whether it is met).
//
// Machines here are shared and noisy, so a figure is never one run: ours and the peer run
// in alternating rounds (drifting load hits both alike) and each side's median is kept. A
// goal is always a ratio (or a memory limit), never a time.
//
// Output: the programs' own code and the libraries they drive print console lines; quiet()
// sends standard output and error to /dev/null and keeps the figures on the terminal. Each
// figure is also appended to the file named by LUMORA_BENCH_SUMMARY (scripts/run-bench sets
// it and prints the summary after the last program).
//
// Single-threaded: call from the program's main thread.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace benchfig {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Wall time of one call, in seconds.
template <class F>
double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return seconds(Clock::now() - start);
}

double median(std::vector<double> values);

// `rounds` rounds of ours, then the peer; each function returns one measurement in seconds
// (it may time a batch and divide). The medians of each side.
struct Medians {
    double ours = 0;
    double peer = 0;
};
Medians alternate(int rounds, const std::function<double()>& ours,
                  const std::function<double()>& peer);
// `rounds` measurements of one side; their median.
double medianOf(int rounds, const std::function<double()>& measure);

// A child process: argv[0] is looked up on PATH. Standard input comes from `inputFile`
// (empty: /dev/null); standard output is returned when `captureOutput`, else discarded;
// standard error is discarded.
struct ChildResult {
    bool ok = false;      // started and exited with status 0
    double seconds = 0;   // from start to exit, as seen by the parent
    long peakRssKiB = 0;  // getrusage ru_maxrss: includes the spawning parent's (see above)
    std::string output;   // standard output when captured
};
ChildResult runChild(const std::vector<std::string>& argv, const std::string& inputFile = {},
                     bool captureOutput = false);

// This program's own executable, for measurements that need a fresh process.
std::string selfPath();

// The calling process's peak resident set in KiB (VmHWM of /proc/self/status), 0 when unknown.
// A child measures itself with this: the ru_maxrss its parent sees also counts the parent's
// address space the child was spawned from before its exec.
long selfPeakRssKiB();

enum class Goal {
    RatioAtMost,     // ours / peer <= limit
    SpeedupAtLeast,  // peer / ours >= limit
    BelowMiB,        // ours (KiB of peak resident memory) < limit MiB; no peer
    NoGoal,          // printed for context only, not in the summary's count
};

struct Figure {
    std::string id;        // "4a"
    std::string name;      // what is measured
    double ours = 0;       // seconds (KiB for BelowMiB)
    std::string peerName;  // the floor or peer
    double peer = 0;       // seconds (KiB for BelowMiB: a reference process, 0: none)
    Goal goal = Goal::RatioAtMost;
    double limit = 0;
    std::string note;  // appended in brackets
};

// Prints the figure's line and records it for the summary; returns whether the goal is met.
bool report(const Figure& f);
// A line of context (how a peer was timed, what a failure was), printed as it stands.
void note(const std::string& line);

// Sends standard output and error to /dev/null; figure lines keep the original output.
void quiet();
// A line on the figure stream exactly as given (a child process's answer to its parent).
void output(const std::string& line);

// "412.3 µs", "41.2 ms", "4.12 s"; "12.3 MiB".
std::string duration(double seconds);
std::string mebibytes(long kib);

// A measurement that went wrong (a peer that would not run, a result that lost rows): printed,
// and the program's exit status becomes 1. A goal not met is no failure.
void failed(const std::string& what);
int exitStatus();

}  // namespace benchfig
