/*
 * Checks the scripted HTTP server through a real httplib client on the loopback address: replies
 * by method and path, the record of requests, a dropped reply and a stop during a delay. Each test
 * starts its own server and asks it for the port.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/testing/HttpServer.h"

using lumora::test::HttpReply;
using lumora::test::HttpServer;

TEST(HttpServer, ScriptedRepliesAndRecord) {
    HttpServer server;
    server.on("GET", "/a", HttpReply::text("alpha"));
    server.onSequence("POST", "/b", {HttpReply::text("one"), HttpReply::text("two", 500)});
    server.on("", "/r", HttpReply::redirect("/a"));

    httplib::Client c("127.0.0.1", server.port());
    auto r1 = c.Get("/a?x=%E4%B8%AD&y=2");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 200);
    EXPECT_EQ(r1->body, "alpha");
    auto r2 = c.Post("/b", "k=v", "application/x-www-form-urlencoded");
    auto r3 = c.Post("/b", "k=w", "application/x-www-form-urlencoded");
    auto r4 = c.Post("/b", "", "text/plain");
    ASSERT_TRUE(r2 && r3 && r4);
    EXPECT_EQ(r2->body, "one");
    EXPECT_EQ(r3->status, 500);
    EXPECT_EQ(r4->body, "two");  // the last reply repeats
    // httplib does not follow redirects unless told to, so the 302 itself is seen and /a is not
    // requested again.
    auto r5 = c.Get("/r");
    ASSERT_TRUE(r5);
    EXPECT_EQ(r5->status, 302);
    EXPECT_EQ(r5->get_header_value("Location"), "/a");
    auto r6 = c.Get("/nothing");
    ASSERT_TRUE(r6);
    EXPECT_EQ(r6->status, 404);

    const auto reqs = server.requests();
    // One GET of /a, three posts, /r and /nothing: the request answered with 404 is recorded too.
    ASSERT_EQ(reqs.size(), 6u);
    EXPECT_EQ(reqs[0].query, "x=%E4%B8%AD&y=2");
    EXPECT_EQ(reqs[0].params.find("x")->second, "\xE4\xB8\xAD");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, "k=v");
    EXPECT_EQ(reqs[1].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(HttpServer, DroppedReplyFailsTheClient) {
    HttpServer server;
    HttpReply r = HttpReply::text(std::string(1000, 'x'));
    r.drop = true;
    server.on("GET", "/drop", r);
    httplib::Client c("127.0.0.1", server.port());
    auto res = c.Get("/drop");
    EXPECT_FALSE(res);
}

TEST(HttpServer, StopCutsADelayShort) {
    auto server = std::make_unique<HttpServer>();
    HttpReply slow = HttpReply::text("late");
    slow.delay = std::chrono::seconds(60);
    server->on("GET", "/slow", slow);
    std::thread client([port = server->port()] {
        httplib::Client c("127.0.0.1", port);
        // Longer than the 60 s delay, so the client's own timeout cannot end the request first.
        c.set_read_timeout(120);
        (void)c.Get("/slow");
    });
    // Without this wait, stop() could run before the client has sent its request, and no delay
    // would be cut short.
    ASSERT_TRUE(server->waitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    server->stop();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}
