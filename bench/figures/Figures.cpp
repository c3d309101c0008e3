/*
 * Turns repeated timings and child process runs into printed figures with a verdict. Measurements
 * pass through alternate() or medianOf() to median(), and report() turns the resulting numbers
 * into one line plus, for figures with a goal, a summary record. Printed lines share one stream,
 * g_out, which quiet() points at a duplicate of the original standard output, so it has to run
 * before anything noisy. failed() sets a flag that exitStatus() reads at the end; a missed goal
 * leaves it alone.
 */
#include "bench/figures/Figures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace benchfig {
namespace {

FILE* g_out = stdout;
bool g_failed = false;

// fmt must hold exactly one conversion for a double; text beyond 63 bytes is cut.
std::string format(const char* fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// Two decimals below 10, one from there on: 1.5 gives "1.50", 12.34 gives "12.3".
std::string ratioText(double r) {
    return format(r < 10 ? "%.2f" : "%.1f", r);
}

void writeLine(const std::string& line) {
    std::fputs(line.c_str(), g_out);
    std::fputc('\n', g_out);
    // Flushed per line, so figures already printed survive a later crash.
    std::fflush(g_out);
}

void appendSummary(const Figure& f, const std::string& result, const std::string& goal,
                   const char* verdict) {
    const char* file = std::getenv("LUMORA_BENCH_SUMMARY");
    if (!file || !*file)
        return;
    // Append mode lets several programs add to the same file in turn. Fields are separated by
    // tabs, so a tab inside a name would shift the columns.
    std::ofstream out(file, std::ios::app);
    out << f.id << '\t' << f.name << '\t' << result << '\t' << goal << '\t' << verdict << '\n';
}

}  // namespace

// Takes a copy because sorting reorders it. An even count averages the middle two: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives 2.5.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Medians alternate(int rounds, const std::function<double()>& ours,
                  const std::function<double()>& peer) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(ours());
        b.push_back(peer());
    }
    return {median(a), median(b)};
}

double medianOf(int rounds, const std::function<double()>& measure) {
    std::vector<double> v;
    for (int i = 0; i < rounds; ++i)
        v.push_back(measure());
    return median(v);
}

ChildResult runChild(const std::vector<std::string>& argv, const std::string& inputFile,
                     bool captureOutput) {
    ChildResult r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDIN_FILENO, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0);
    // -1 marks an end that does not exist, which the later closes test for.
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        // The duplicate made in the child loses close-on-exec, so its standard output survives the
        // exec while both original pipe ends close.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading, or the read loop would never see end of file.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (spawned != 0) {
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        return r;
    }
    // Drained before waiting: a child that fills the pipe blocks until someone reads, so waiting
    // first could hang both.
    if (pipeFds[0] >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            r.output.append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.seconds = seconds(Clock::now() - start);
    r.peakRssKiB = usage.ru_maxrss;
    // An exit code exists only after a normal exit, so a child killed by a signal is not ok.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminator, so the string is built from the returned length.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

long selfPeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// For example 0.0004123 gives "412.3 µs", 0.0412 gives "41.20 ms" and 0.25 gives "250.0 ms".
std::string duration(double s) {
    if (s < 1e-3)
        return format("%.1f µs", s * 1e6);
    if (s < 1)
        return format(s < 0.1 ? "%.2f ms" : "%.1f ms", s * 1e3);
    return format("%.2f s", s);
}

std::string mebibytes(long kib) {
    return format("%.1f MiB", static_cast<double>(kib) / 1024.0);
}

bool report(const Figure& f) {
    std::string result, goal;
    bool met = false;
    switch (f.goal) {
        case Goal::RatioAtMost:
        case Goal::NoGoal: {
            const double r = f.peer > 0 ? f.ours / f.peer : 0;
            result = "ours " + duration(f.ours) + ", " + f.peerName + " " + duration(f.peer) +
                     ", ratio " + ratioText(r);
            goal =
                f.goal == Goal::NoGoal ? std::string("context") : "ratio <= " + ratioText(f.limit);
            // A peer of 0 yields ratio 0, which would pass any limit, hence the extra test. The
            // unrounded ratio is compared: 2.004 prints as 2.00 yet misses a limit of 2.
            met = f.peer > 0 && r <= f.limit;
            break;
        }
        case Goal::SpeedupAtLeast: {
            const double r = f.ours > 0 ? f.peer / f.ours : 0;
            result = "ours " + duration(f.ours) + ", " + f.peerName + " " + duration(f.peer) +
                     ", ours " + ratioText(r) + "x faster";
            goal = "at least " + ratioText(f.limit) + "x faster";
            met = f.ours > 0 && r >= f.limit;
            break;
        }
        case Goal::BelowMiB: {
            result = "peak RSS " + mebibytes(static_cast<long>(f.ours));
            if (f.peer > 0)
                result += " (" + f.peerName + " " + mebibytes(static_cast<long>(f.peer)) + ")";
            goal = "below " + format("%.0f", f.limit) + " MiB";
            // ours is in KiB and the limit in MiB: a limit of 300 means below 307200 KiB. Zero
            // counts as not measured.
            met = f.ours > 0 && f.ours < f.limit * 1024.0;
            break;
        }
    }
    const char* verdict = f.goal == Goal::NoGoal ? "-" : met ? "met" : "NOT MET";
    std::string line = "[" + f.id + "] " + f.name + ": " + result;
    if (f.goal != Goal::NoGoal)
        line += std::string(" (goal: ") + goal + ") " + verdict;
    if (!f.note.empty())
        line += " [" + f.note + "]";
    writeLine(line);
    if (f.goal != Goal::NoGoal)
        appendSummary(f, result, goal, verdict);
    return met;
}

void note(const std::string& line) {
    writeLine("    " + line);
}

void output(const std::string& line) {
    writeLine(line);
}

void quiet() {
    // Text still buffered must reach the original output before the descriptors are redirected.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved >= 0) {
        ::fcntl(saved, F_SETFD, FD_CLOEXEC);
        if (FILE* f = ::fdopen(saved, "w"))
            g_out = f;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

void failed(const std::string& what) {
    g_failed = true;
    writeLine("    FAILED: " + what);
}

int exitStatus() {
    return g_failed ? 1 : 0;
}

}  // namespace benchfig
