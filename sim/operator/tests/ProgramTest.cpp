// The sim-operator program as `make run` starts it: addresses printed, the run's files written,
// one line per request without queries, a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"

// Runs the program named by the SIM_OPERATOR variable as a child process and judges it only from
// outside: by its output, its files, its answers and its exit code. A reader thread drains the
// child's stdout into a string guarded by a mutex, and the tests look in that string for the ready
// line and the addresses before they connect. Ending the child comes before the last look at the
// output, because the wait also joins the reader and so makes the text complete.
extern char** environ;

namespace {

class Program {
  public:
    explicit Program(const std::vector<std::string>& argv) {
        int fds[2];
        // Close-on-exec keeps the two original descriptors out of the started program; the copy
        // made on its stdout does not carry the flag and stays open.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        // The pointers reach into the caller's strings, which outlive the spawn call. The list
        // must end with a null pointer.
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        // The parent has to give up its own write end, or the reader would never see the end of
        // the pipe and joining it would hang.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        // The descriptor is captured by value because the array is gone once the constructor
        // returns. The loop ends on 0, when the last write end is closed, or on an error.
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                std::lock_guard g(m_);
                out_.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    ~Program() {
        // A pid of 0 means already reaped, so this kills only a child that a test left running,
        // for instance after a failed assertion.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (reader_.joinable())
            reader_.join();
    }
    std::string output() const {
        std::lock_guard g(m_);
        return out_;
    }
    // The rest of the line after "sim-operator: <key> ", once printed.
    std::string value(const std::string& key) const {
        std::string v;
        lumora::test::eventually([&] {
            const std::string out = output();
            const auto at = out.find("sim-operator: " + key + " ");
            // Asking for the newline as well keeps a half-read line from yielding a cut-off value.
            if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                return false;
            // 15 is the 14 characters of "sim-operator: " plus the space after the key: for "http"
            // at offset 0 the value starts at 19.
            const auto start = at + key.size() + 15;
            v = out.substr(start, out.find('\n', at) - start);
            return true;
        });
        return v;
    }
    int stop() {
        ::kill(pid_, SIGTERM);
        return wait();
    }
    // Waits for the program's end and for the reader to take the last of its output (the
    // pipe can still hold lines written just before the exit).
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        if (reader_.joinable())
            reader_.join();
        // An end by signal has no exit code and gives -1, so it cannot pass for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = 0;
    std::thread reader_;
    mutable std::mutex m_;
    std::string out_;
};

TEST(ProgramTest, RunsTheDemoScenario) {
    lumora::test::TempDir run;
    const std::string scenario =
        std::string(std::getenv("LUMORA_SOURCE_DIR")) + "/sim/operator/scenarios/demo.json";
    Program program({std::getenv("SIM_OPERATOR"), "--scenario", scenario, "--run-folder",
                     run.path() + "/run", "--write-settings"});
    ASSERT_TRUE(lumora::test::eventually([&] {
        return program.output().find("sim-operator: ready\n") != std::string::npos;
    })) << program.output();
    const std::string httpUrl = program.value("http");
    const std::string ca = program.value("ca-file");
    EXPECT_EQ(ca, run.path() + "/run/operator-ca.pem");
    for (const char* file : {"operator-ca.pem", "ClientSettings.plist", "LMWebUrlConfig.plist",
                             "PassportSettings.plist"}) {
        EXPECT_EQ(::access((run.path() + "/run/" + file).c_str(), R_OK), 0) << file;
    }
    const std::string settings =
        lumora::test::TempDir::read(run.path() + "/run/ClientSettings.plist");
    EXPECT_NE(settings.find(httpUrl + "site1/"), std::string::npos);

    // The printed address ends in a slash, which the client's base address must not have.
    httplib::Client http(httpUrl.substr(0, httpUrl.size() - 1));
    EXPECT_EQ(http.Get("/site1/")->status, 302);
    EXPECT_EQ(http.Get("/_control/link")->body, "portal\n");
    httplib::SSLClient https("127.0.0.1", std::stoi(program.value("https").substr(18)));
    https.set_ca_cert_path(ca.c_str());
    https.enable_server_certificate_verification(true);
    const auto login =
        https.Post("/passport/login?UserName=u&Author=SECRETAUTHORTEXT&KeyVer=1&UTCTimeStamp=1", "",
                   "text/plain");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);

    EXPECT_EQ(program.stop(), 0);
    const std::string out = program.output();
    EXPECT_NE(out.find("http GET /site1/ -> 302 redirect to portal"), std::string::npos) << out;
    EXPECT_NE(out.find("https POST /passport/login -> 200 unknown account"), std::string::npos);
    EXPECT_EQ(out.find("SECRETAUTHORTEXT"), std::string::npos);
    // Two, not three: the request to /_control/link is not counted.
    EXPECT_NE(out.find("stopped after 2 requests"), std::string::npos) << out;
}

TEST(ProgramTest, RefusesABadScenario) {
    lumora::test::TempDir run;
    run.write("bad.json", R"({"endpoints": {"logn": {}}})");
    Program program({std::getenv("SIM_OPERATOR"), "--scenario", run.file("bad.json"),
                     "--run-folder", run.path()});
    // No signal is sent here; the program has to end by itself, with code 1, over the misspelled
    // endpoint name.
    EXPECT_EQ(program.wait(), 1);
}

}  // namespace
