// The login transfer against a loopback peer: what it sends, how each ending is reported, the
// deadline on a fake clock, and exactly one completion when a cancel races the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "LumoraClient/LoginTransfer.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/HttpServer.h"

namespace lumora::client {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

LoginTransfer::Options plainOptions(const std::string& url) {
    LoginTransfer::Options o;
    o.url = url;
    o.httpsOnly = false;  // the loopback peer speaks plain http
    return o;
}

// Runs one transfer to its completion.
LoginTransfer::Result runToEnd(LoginTransfer::Options o) {
    std::promise<LoginTransfer::Result> done;
    LoginTransfer t(std::move(o), [&](const LoginTransfer::Result& r) { done.set_value(r); });
    t.start();
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(test::kHangGuard), std::future_status::ready);
    return f.get();
}

TEST(LoginTransferTest, PostsTheQueryWithAnEmptyBodyAndReportsEachEnding) {
    HttpServer server;
    server.on("POST", "/login", HttpReply::text("<R/>"));
    server.on("POST", "/broken", HttpReply::text("oops", 500));

    const auto ok = runToEnd(plainOptions(server.url("/login?UserName=a&Author=x%2By")));
    EXPECT_TRUE(ok.answered);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "<R/>");
    const auto rec = server.requests().at(0);
    EXPECT_EQ(rec.method, "POST");
    EXPECT_EQ(rec.query, "UserName=a&Author=x%2By");
    EXPECT_EQ(rec.body, "");

    const auto failed = runToEnd(plainOptions(server.url("/broken")));
    EXPECT_TRUE(failed.answered);
    EXPECT_EQ(failed.status, 500);

    const std::string refusedUrl = server.url("/login");
    server.stop();
    const auto refused = runToEnd(plainOptions(refusedUrl));
    EXPECT_FALSE(refused.answered);
    EXPECT_EQ(refused.errorCode, static_cast<int>(http::Error::CannotConnectToHost));
}

TEST(LoginTransferTest, HttpsOnlySendsNothingToAPlainAddress) {
    HttpServer server;
    server.on("POST", "/login", HttpReply::text("<R/>"));
    LoginTransfer::Options o = plainOptions(server.url("/login?x=1"));
    o.httpsOnly = true;
    const auto r = runToEnd(o);
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.errorCode, static_cast<int>(http::Error::UnsupportedURL));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(LoginTransferTest, DeadlineEndsASilentPeerWithTimedOut) {
    FakeClock clock;
    ScopedClock scoped(clock);
    HttpServer server;
    HttpReply silent = HttpReply::text("late");
    silent.delay = 120s;  // real time; cut short when the server stops
    server.on("POST", "/login", silent);

    LoginTransfer::Options o = plainOptions(server.url("/login"));
    o.hopTimeout = 60s;  // so only the 20 s deadline can end it
    std::promise<LoginTransfer::Result> done;
    std::atomic<int> calls{0};
    LoginTransfer t(o, [&](const LoginTransfer::Result& r) {
        if (++calls == 1)
            done.set_value(r);
    });
    t.start();
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(19s);
    EXPECT_FALSE(t.completed());
    clock.advance(1s);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(test::kHangGuard), std::future_status::ready);
    const auto r = f.get();
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.errorCode, -1001);
    server.stop();
    EXPECT_EQ(calls.load(), 1);
}

TEST(LoginTransferTest, CancelRacingTheAnswerLeavesAtMostOneCompletion) {
    HttpServer server;
    server.on("POST", "/login", HttpReply::text("<R/>"));
    int completedRuns = 0;
    for (int i = 0; i < 40; ++i) {
        std::atomic<int> calls{0};
        int afterCancel = -1;
        {
            LoginTransfer t(plainOptions(server.url("/login")),
                            [&](const LoginTransfer::Result&) { ++calls; });
            t.start();
            std::thread canceller([&] {
                // Spread the cancels over the transfer's life.
                for (int spin = 0; spin < i * 500; ++spin)
                    std::this_thread::yield();
                t.cancel();
                afterCancel = calls.load();
            });
            canceller.join();
        }
        // Once cancel() returned, nothing more arrives, also while the object is destroyed.
        EXPECT_LE(calls.load(), 1);
        EXPECT_EQ(calls.load(), afterCancel);
        completedRuns += calls.load();
    }
    // Before start() a cancel leaves nothing to run.
    std::atomic<int> calls{0};
    LoginTransfer early(plainOptions(server.url("/login")),
                        [&](const LoginTransfer::Result&) { ++calls; });
    early.cancel();
    early.start();
    EXPECT_FALSE(early.completed());
    EXPECT_EQ(calls.load(), 0);
    (void)completedRuns;
}

}  // namespace
}  // namespace lumora::client
