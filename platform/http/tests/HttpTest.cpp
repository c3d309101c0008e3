/*
 * Runs real transfers through perform and Session against servers on loopback, and compares what
 * the client got in its Response with what the server recorded. Tests of time and cancelling run
 * the blocking perform on a second thread, wait until the server has seen the request, and only
 * then move the fake clock or cancel. That order matters: acting earlier would hit a transfer that
 * has not begun. The TLS tests first make their own certificate and hand it to both the server and
 * the request.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/http/Http.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/HttpServer.h"
#include "platform/testing/TempDir.h"

// POSIX leaves this declaration to the program. It passes the test's own environment on to the
// openssl child.
extern char** environ;

namespace lumora::http {
namespace {

using test::HttpReply;
using test::HttpServer;
using namespace std::chrono_literals;

// Tests that use this stop the server themselves at the end, so the long delay is not waited out.
HttpReply slowReply(std::chrono::milliseconds d) {
    HttpReply r = HttpReply::text("late");
    r.delay = d;  // cut short when the server stops
    return r;
}

TEST(Http, GetSendsHeadersAndReturnsStatusHeadersAndBody) {
    HttpServer server;
    HttpReply reply = HttpReply::text("hello");
    reply.headers.emplace_back("X-Answer", "42");
    server.on("GET", "/a", reply);

    Request req;
    req.url = server.url("/a?x=1");
    req.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"User-Agent", "LumoraClient"}};
    const Response r = perform(req);

    ASSERT_TRUE(r.completed()) << toString(r.error);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    // The server sent "X-Answer", so the lookup must ignore case.
    EXPECT_EQ(r.header("x-answer"), "42");
    EXPECT_TRUE(r.redirects.empty());
    const auto rec = server.requests().at(0);
    EXPECT_EQ(rec.method, "GET");
    EXPECT_EQ(rec.query, "x=1");
    EXPECT_EQ(rec.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(rec.header("User-Agent"), "LumoraClient");
    // A GET without a body must not announce a length, not even 0.
    EXPECT_EQ(rec.header("Content-Length"), "");
    EXPECT_EQ(rec.body, "");
}

TEST(Http, PostSendsBodyWithItsByteLength) {
    HttpServer server;
    server.on("POST", "/p", HttpReply::text("ok"));
    server.on("PUT", "/p", HttpReply::text("put"));
    // Five ASCII bytes and two characters of three UTF-8 bytes each make the 11 expected as
    // Content-Length below; a count of characters would give 7.
    const std::string chinese = "name=\xE4\xB8\xAD\xE6\x96\x87";  // "name=" and two characters

    Request req;
    req.url = server.url("/p");
    req.method = "POST";
    req.body = chinese;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Both requests go through one Session and differ only in the method, so anything the POST
    // left behind in the session would show in the PUT.
    Session s;
    const Response r = s.perform(req);
    req.method = "PUT";
    const Response r2 = s.perform(req);

    ASSERT_TRUE(r.completed());
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r2.body, "put");
    const auto recs = server.requests();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].body, chinese);
    EXPECT_EQ(recs[0].header("Content-Length"), "11");
    EXPECT_EQ(recs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // An Expect header would have the client wait for the server's consent before it sends the
    // body.
    EXPECT_EQ(recs[0].header("Expect"), "");
    EXPECT_EQ(recs[1].method, "PUT");
    EXPECT_EQ(recs[1].body, chinese);
}

// completed() speaks of the transfer, not of the status: a 404 or 500 that arrived whole counts as
// completed, and the caller must look at status itself.
TEST(Http, ErrorStatusesAreAnswers) {
    HttpServer server;
    server.on("GET", "/missing", HttpReply::text("gone", 404));
    server.on("GET", "/broken", HttpReply::text("oops", 500));
    for (const auto& [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}}) {
        Request req;
        req.url = server.url(path);
        const Response r = perform(req);
        EXPECT_TRUE(r.completed());
        EXPECT_EQ(r.status, status);
    }
}

TEST(Http, FollowsRedirectChainsAndRecordsEachHop) {
    HttpServer server;
    server.on("GET", "/1", HttpReply::redirect("/2"));
    // The first redirect is relative and this one absolute with another status, so both forms of
    // target are covered.
    server.on("GET", "/2", HttpReply::redirect(server.url("/3?q=1"), 301));
    server.on("GET", "/3", HttpReply::text("end"));

    Request req;
    req.url = server.url("/1");
    const Response r = perform(req);
    ASSERT_TRUE(r.completed());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "end");
    EXPECT_EQ(r.url, server.url("/3?q=1"));
    // The list holds the targets that were followed, made absolute, without the starting address;
    // its last entry equals r.url.
    EXPECT_EQ(r.redirects, (std::vector<std::string>{server.url("/2"), server.url("/3?q=1")}));
    EXPECT_EQ(server.requestCount(), 3u);
}

// A 302 or 303 turns the POST into a GET without a body, while a 307 repeats method and body, but
// only within the same origin. Each row names what the second hop must look like and which server
// must receive it.
TEST(Http, RedirectMethodAndBodyRules) {
    HttpServer server;
    HttpServer other;  // another origin: same host, other port
    server.on("POST", "/302", HttpReply::redirect("/target"));
    server.on("POST", "/303", HttpReply::redirect("/target", 303));
    server.on("POST", "/307", HttpReply::redirect("/target", 307));
    server.on("POST", "/307away", HttpReply::redirect(other.url("/target"), 307));
    // The empty method is used so that the target answers GET and POST alike; the method that
    // really came is checked from the record.
    server.on("", "/target", HttpReply::text("t"));
    other.on("", "/target", HttpReply::text("o"));

    struct Row {
        const char* path;
        const char* method;  // of the second hop
        const char* body;
        HttpServer* at;
    } rows[] = {
        {"/302", "GET", "", &server},
        {"/303", "GET", "", &server},
        {"/307", "POST", "Token=secret", &server},
        {"/307away", "GET", "", &other},  // the body never goes to another origin
    };
    for (const auto& row : rows) {
        // The servers keep their records across rows, so each row counts from where the last one
        // ended.
        const std::size_t before = row.at->requestCount();
        Request req;
        req.url = server.url(row.path);
        req.method = "POST";
        req.body = "Token=secret";
        req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        const Response r = perform(req);
        ASSERT_TRUE(r.completed()) << row.path;
        // When the target is on the same server, the POST itself sits at index before and the
        // second hop at before + 1. The other server sees only the second hop, at index before.
        const auto rec = row.at->requests().at(before + (row.at == &server ? 1 : 0));
        EXPECT_EQ(rec.path, "/target") << row.path;
        EXPECT_EQ(rec.method, row.method) << row.path;
        EXPECT_EQ(rec.body, row.body) << row.path;
        // Content-Type describes a body, so it has to go when the body does.
        if (std::string(row.method) == "GET") {
            EXPECT_EQ(rec.header("Content-Type"), "") << row.path;
        }
    }
}

TEST(Http, RedirectHopLimit) {
    HttpServer server;
    // Addresses /0 to /5 each point to the next number and /6 answers. The starting address
    // therefore sets the count of hops: five from /1, six from /0.
    for (int i = 0; i < 6; ++i)
        server.on("GET", "/" + std::to_string(i), HttpReply::redirect("/" + std::to_string(i + 1)));
    server.on("GET", "/6", HttpReply::text("far"));

    Request five;
    five.url = server.url("/1");  // 1 -> 2 -> ... -> 6: five hops
    const Response ok = perform(five);
    EXPECT_TRUE(ok.completed());
    EXPECT_EQ(ok.body, "far");

    // One hop more than the request above, with the default limit: six fail where five passed.
    Request six;
    six.url = server.url("/0");
    const Response tooFar = perform(six);
    EXPECT_EQ(tooFar.error, Error::TooManyRedirects);
    EXPECT_LT(tooFar.errorCode(), 0);

    Request none;
    none.url = server.url("/0");
    // A limit of 0 means that redirects are handed back, not that they are errors: the 302 itself
    // is the answer and error stays unset.
    none.maxRedirects = 0;
    const Response asIs = perform(none);
    EXPECT_TRUE(asIs.completed());
    EXPECT_EQ(asIs.status, 302);
    // The relative target comes back absolute, for a caller that checks it before following.
    EXPECT_EQ(asIs.redirectUrl, server.url("/1"));
    EXPECT_TRUE(asIs.redirects.empty());
    // redirectUrl is filled for a redirect left unfollowed; after a followed chain it is empty.
    EXPECT_TRUE(ok.redirectUrl.empty());
}

TEST(Http, OnlyHttpAndHttpsAreFetched) {
    HttpServer server;
    server.on("GET", "/file", HttpReply::redirect("file:///etc/passwd"));
    server.on("GET", "/ftp", HttpReply::redirect("ftp://127.0.0.1/x"));
    // The first address is fine here and the target is not, so the scheme must be checked again at
    // each hop.
    for (const char* path : {"/file", "/ftp"}) {
        Request req;
        req.url = server.url(path);
        EXPECT_EQ(perform(req).error, Error::UnsupportedURL) << path;
    }
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "/relative", ""}) {
        Request req;
        req.url = url;
        EXPECT_EQ(perform(req).error, Error::UnsupportedURL) << url;
    }
    // The two requests are the ones for /file and /ftp; the four addresses refused at once never
    // reached the server.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(Http, RefusesMethodsAndHeadersThatWouldSplitTheRequest) {
    HttpServer server;
    // The first method holds a complete request of its own, and the third row's value ends its
    // header line and starts another. An empty method and a name with a blank do not form a valid
    // request either.
    const std::pair<std::string, Headers> rows[] = {
        {"GET /x HTTP/1.1\r\nHost: a\r\n\r\nGET", {}},
        {"", {}},
        {"GET", {{"X-A", "1\r\nX-Injected: 2"}}},
        {"GET", {{"Bad Name", "1"}}},
    };
    for (const auto& [method, headers] : rows) {
        Request req;
        req.url = server.url("/");
        req.method = method;
        req.headers = headers;
        EXPECT_EQ(perform(req).error, Error::BadRequest);
    }
    // The refusal comes before anything is sent, so the server has nothing to record.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Http, StallEndsWithTimeOutOnTheFakeClock) {
    FakeClock clock;
    ScopedClock scoped(clock);
    HttpServer server;
    server.on("GET", "/stall", slowReply(60s));

    Response r;
    // perform blocks until the transfer ends, so it runs here while the test's own thread moves
    // the clock.
    std::thread t([&] {
        Request req;
        req.url = server.url("/stall");
        req.timeout = 30s;
        r = perform(req);
    });
    // The clock may move only once the transfer is under way; time advanced before its start would
    // not count towards the timeout.
    ASSERT_TRUE(server.waitForRequests(1));
    // 29 s is still inside the 30 s timeout; the next step makes it 31 s and ends the transfer.
    clock.advance(29s);
    clock.advance(2s);
    // The join also makes r ready to read: until then the other thread may be writing it.
    t.join();
    EXPECT_EQ(r.error, Error::TimedOut);
    EXPECT_EQ(r.errorCode(), -1001);
    server.stop();
}

TEST(Http, TheDeadlineBoundsEveryHop) {
    FakeClock clock;
    ScopedClock scoped(clock);
    HttpServer server;
    server.on("GET", "/first", HttpReply::redirect("/stall"));
    server.on("GET", "/stall", slowReply(60s));

    Response r;
    test::Signal done;
    std::thread t([&] {
        Request req;
        req.url = server.url("/first");
        req.timeout = 30s;
        // The deadline is a point in time for the whole chain, here earlier than the 30 s timeout,
        // so the two can be told apart.
        req.deadline = Clock::current().now() + 10s;
        r = perform(req);
        done.set();
    });
    // The second request shows that the redirect was followed and that the transfer now hangs in
    // its second hop.
    ASSERT_TRUE(server.waitForRequests(2));
    // 11 s is past the 10 s deadline but well inside the 30 s timeout, so only the deadline can
    // end the transfer here.
    clock.advance(11s);
    // The signal must come before the clock moves on. The further 20 s make 31 s in all and pass
    // the timeout too, which lets the join return even if the deadline had no effect.
    EXPECT_TRUE(done.wait());
    clock.advance(20s);
    t.join();
    EXPECT_EQ(r.error, Error::TimedOut);
    // The hops already followed stay in the answer although the transfer failed.
    EXPECT_EQ(r.redirects, std::vector<std::string>{server.url("/stall")});
    server.stop();
}

TEST(Http, RefusedPortAndDroppedConnectionAreFailures) {
    // A port that was free a moment ago: nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to choose a free one;
    // getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);

    Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(perform(refused).error, Error::CannotConnectToHost);

    HttpServer server;
    HttpReply drop = HttpReply::text(std::string(4000, 'x'));
    drop.drop = true;
    server.on("GET", "/drop", drop);
    Request dropped;
    dropped.url = server.url("/drop");
    const Response r = perform(dropped);
    // This is another error than for the refused port, because here the connection was made and
    // then broke off.
    EXPECT_EQ(r.error, Error::NetworkConnectionLost);
    EXPECT_LT(r.errorCode(), -1);
}

TEST(Http, CancelFromAnotherThreadEndsTheTransfer) {
    HttpServer server;
    server.on("GET", "/stall", slowReply(60s));
    CancelToken token;
    Response r;
    std::thread t([&] {
        Request req;
        req.url = server.url("/stall");
        r = perform(req, &token);
    });
    // With the request at the server, the cancel meets a running transfer; the case of a token
    // cancelled beforehand follows below.
    ASSERT_TRUE(server.waitForRequests(1));
    token.cancel();
    t.join();  // within one poll round, not the server's 60 s
    EXPECT_EQ(r.error, Error::Cancelled);

    // A cancelled token stops the next transfer before it is sent; reset() re-arms it.
    server.on("GET", "/fast", HttpReply::text("f"));
    Request fast;
    fast.url = server.url("/fast");
    EXPECT_EQ(perform(fast, &token).error, Error::Cancelled);
    token.reset();
    EXPECT_TRUE(perform(fast, &token).completed());
    server.stop();
}

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct TlsFiles {
    // Members are initialised in the order they are declared, so dir must stay above the two paths
    // built from it.
    test::TempDir dir;
    std::string cert = dir.file("cert.pem");
    std::string key = dir.file("key.pem");
    // Blocks until openssl has ended, and returns false when it could not be started or reported a
    // failure.
    bool make() {
        // The address is also given as an IP entry in subjectAltName, where clients look for it
        // when the host is an IP address. With -nodes the key has no pass phrase, so the server
        // can load it unattended.
        std::vector<std::string> args = {"openssl",
                                         "req",
                                         "-x509",
                                         "-newkey",
                                         "ec",
                                         "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1",
                                         "-nodes",
                                         "-keyout",
                                         key,
                                         "-out",
                                         cert,
                                         "-days",
                                         "2",
                                         "-subj",
                                         "/CN=127.0.0.1",
                                         "-addext",
                                         "subjectAltName=IP:127.0.0.1"};
        // The pointers lead into the strings of args, which must not change or go away before the
        // spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // The spawn call finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Sends the child's standard error to /dev/null, which keeps openssl's progress output out
        // of the test's.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawnp returns its error number directly; without a child there is nothing to wait
        // for.
        if (rc != 0)
            return false;
        int status = 0;
        // Reaps the child and makes sure that both files are written before a server opens them.
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST(Http, HttpsVerifiesTheServerCertificate) {
    TlsFiles tls;
    ASSERT_TRUE(tls.make());
    httplib::SSLServer server(tls.cert.c_str(), tls.key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/s", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known when the address is built.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread th([&] { server.listen_after_bind(); });

    Request req;
    req.url = "https://127.0.0.1:" + std::to_string(port) + "/s";
    // Nothing vouches for a self-signed certificate, so the default check must refuse it.
    const Response untrusted = perform(req);
    EXPECT_EQ(untrusted.error, Error::ServerCertificateUntrusted);

    // A self-signed certificate is its own issuer, so naming it as the CA file is enough for the
    // same request to pass.
    req.caFile = tls.cert;
    const Response trusted = perform(req);
    EXPECT_TRUE(trusted.completed()) << toString(trusted.error);
    EXPECT_EQ(trusted.body, "secure");

    // listen_after_bind returns only after stop, so the join has to come second.
    server.stop();
    th.join();
}

TEST(Http, HttpsOnlyRefusesPlainAddressesFirstAndAsRedirectTargets) {
    TlsFiles tls;
    ASSERT_TRUE(tls.make());
    HttpServer plain;
    plain.on("GET", "/p", HttpReply::text("plain"));
    httplib::SSLServer server(tls.cert.c_str(), tls.key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/s", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    server.Get("/to-secure",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/s"); });
    const std::string plainUrl = plain.url("/p");
    // The handler refers to plainUrl and runs on the server's thread; the join at the end of the
    // test comes before the string goes away.
    server.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plainUrl);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread th([&] { server.listen_after_bind(); });
    const std::string base = "https://127.0.0.1:" + std::to_string(port);

    Request req;
    req.caFile = tls.cert;
    req.httpsOnly = true;
    req.url = base + "/to-secure";
    const Response secure = perform(req);
    EXPECT_TRUE(secure.completed()) << toString(secure.error);
    EXPECT_EQ(secure.body, "secure");

    req.url = base + "/to-plain";
    EXPECT_EQ(perform(req).error, Error::UnsupportedURL);
    req.url = plainUrl;
    EXPECT_EQ(perform(req).error, Error::UnsupportedURL);
    // Neither the redirect nor the direct request reached the plain server. This has to be checked
    // before the last request below, which does reach it.
    EXPECT_EQ(plain.requestCount(), 0u);

    // Without the option the same redirect is followed.
    req.httpsOnly = false;
    req.url = base + "/to-plain";
    EXPECT_EQ(perform(req).body, "plain");

    server.stop();
    th.join();
}

// A server that never stops sending (a portal streaming a huge page): the transfer ends once
// the answer passes the request's limit, with its code and nothing of the body. Up to the
// limit, answers arrive whole; headers count towards it.
TEST(Http, AnswersOverTheLimitEndTheTransfer) {
    httplib::Server server;
    // Atomic because the handler adds to it on a server thread while the test reads it.
    std::atomic<std::size_t> streamed{0};
    server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        // Returning true asks for the next call, and the end of the data is never signalled, so
        // only a failed write stops the stream.
        res.set_chunked_content_provider("text/html", [&](std::size_t, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, 'x');
            if (!sink.write(chunk.data(), chunk.size()))
                return false;  // the client went away
            streamed += chunk.size();
            return true;
        });
    });
    server.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.get_param_value("n")), 'y'), "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread th([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Request req;
    req.url = base + "/endless";
    // 1 MiB is 16 of the server's 64 KiB chunks.
    req.maxBodyBytes = 1024 * 1024;
    const Response endless = perform(req);
    EXPECT_EQ(endless.error, Error::ResponseTooLarge);
    EXPECT_EQ(endless.errorCode(), -1103);
    EXPECT_TRUE(endless.body.empty());
    // The server counts what it has written, including data still in socket buffers, so the bound
    // lies far above the 1 MiB limit.
    EXPECT_LT(streamed.load(), std::size_t(64) * 1024 * 1024);  // stopped, not read to the end

    // The default limit applies without a setting of the request's own.
    EXPECT_EQ(Request{}.maxBodyBytes, std::size_t(8) * 1024 * 1024);

    struct Row {
        std::size_t body;
        Error error;
    };
    // The answer's headers take a little over 100 bytes of the limit.
    for (const Row& r : {Row{1000, Error::None}, Row{1024 * 1024 - 200, Error::None},
                         Row{1024 * 1024, Error::ResponseTooLarge}}) {
        // The 1 MiB limit set above still holds. A body of 1048376 bytes leaves 200 for the
        // headers and fits; one of 1048576 fills the limit alone, and the headers push it over.
        req.url = base + "/sized?n=" + std::to_string(r.body);
        const Response sized = perform(req);
        EXPECT_EQ(sized.error, r.error) << r.body;
        EXPECT_EQ(sized.body.size(), r.error == Error::None ? r.body : 0) << r.body;
    }
    server.stop();
    th.join();
}

}  // namespace
}  // namespace lumora::http
