/*
 * Drives the access queue against a local HTTP server and checks both sides: what the server
 * received and what each completion saw. Most tests use a fixture that starts the queue first and
 * stops it at the end, with a Recorder that copies a finished record's state and then raises a
 * counter the test waits on. Signals hold a handler or a completion at a chosen point, so that
 * overlaps are arranged and not left to timing. The tests of concurrent starts and of the time-out
 * build their own queue.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/HttpServer.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMAccessQueue.h"
#include "webinterface/LMHttpData.h"

namespace {

using lumora::test::Counter;
using lumora::test::HttpReply;
using lumora::test::HttpServer;
using lumora::test::Signal;
using namespace std::chrono_literals;

std::string currentThreadName() {
    // Linux thread names take at most 15 bytes and a terminating zero, and pthread_getname_np()
    // fails on a smaller buffer. The zero fill gives an empty name if the call fails.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// What a completion saw.
struct Seen {
    bool result = false;
    qint64 stateCode = 0;
    QByteArray response;
    std::string thread;
    std::thread::id threadId;
};

// A caller that records each completion of its records.
class Recorder {
  public:
    // The record's completion points at this Recorder, so the Recorder has to outlive any
    // completion still to come.
    std::shared_ptr<LMHttpData> record(const std::string& url, const QString& method = "GET",
                                       const QString& body = {}) {
        auto d = LMHttpData::initWithTarget(this, &Recorder::onHttpCallback);
        d->setUrl(QString::fromStdString(url));
        d->setMethod(method);
        d->setBody(body);
        return d;
    }
    void onHttpCallback(const std::shared_ptr<LMHttpData>& d) {
        {
            std::lock_guard g(m);
            seen.push_back({d->result(), d->stateCode(), d->response(), currentThreadName(),
                            std::this_thread::get_id()});
        }
        // Counted after the entry is stored and the lock released: a test woken by waitFor(n)
        // finds at least n entries in seen.
        calls.add();
    }
    // Returns a copy, so a test can go through it while the worker adds further entries.
    std::vector<Seen> all() {
        std::lock_guard g(m);
        return seen;
    }
    std::mutex m;
    std::vector<Seen> seen;
    Counter calls;
};

// Members are destroyed in reverse order, rec before queue. TearDown() therefore stops the queue
// while rec still exists; otherwise a late completion could reach a destroyed Recorder.
struct QueueFixture : ::testing::Test {
    HttpServer server;
    HttpAccess access;
    LMAccessQueue queue{access};
    Recorder rec;
    void SetUp() override { queue.startQueuePrcocess(); }
    void TearDown() override { queue.stopQueueProcess(); }
};

TEST_F(QueueFixture, PostAndGetCarryTheirHeaders) {
    server.on("POST", "/post", HttpReply::text("posted"));
    server.on("GET", "/get", HttpReply::text("got"));
    queue.enqueueHttpAccess(rec.record(server.url("/post"), "POST", "a=1&b=2"));
    queue.enqueueHttpAccess(
        rec.record(server.url("/post"), "POST", QString::fromUtf8("n=\xE4\xB8\xAD\xE6\x96\x87")));
    // The GET is given a body on purpose: the server must see none.
    queue.enqueueHttpAccess(rec.record(server.url("/get?x=1"), "GET", "ignored"));
    ASSERT_TRUE(rec.calls.waitFor(3));

    // The queue sends one record after another, so the requests stand in the order of the enqueue
    // calls and can be checked by index.
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].header("Content-Length"), "7");
    EXPECT_EQ(reqs[0].header("User-Agent"), "LumoraClient");
    EXPECT_EQ(reqs[0].body, "a=1&b=2");
    EXPECT_EQ(reqs[1].header("Content-Length"), "8");  // two characters, three bytes each
    EXPECT_EQ(reqs[1].body, "n=\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(reqs[2].method, "GET");
    EXPECT_EQ(reqs[2].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(reqs[2].header("User-Agent"), "LumoraClient");
    EXPECT_EQ(reqs[2].body, "");

    const auto seen = rec.all();
    EXPECT_TRUE(seen[0].result);
    EXPECT_EQ(seen[0].stateCode, 200);
    EXPECT_EQ(seen[0].response, "posted");
    EXPECT_EQ(seen[2].response, "got");
}

TEST_F(QueueFixture, RecordsCompleteInOrderOnTheWorkerThread) {
    HttpReply slow = HttpReply::text("first");
    slow.delay = 50ms;  // the second record waits behind it
    server.on("GET", "/1", slow);
    server.on("GET", "/2", HttpReply::text("second"));
    queue.enqueueHttpAccess(rec.record(server.url("/1")));
    queue.enqueueHttpAccess(rec.record(server.url("/2")));
    ASSERT_TRUE(rec.calls.waitFor(2));
    const auto seen = rec.all();
    EXPECT_EQ(seen[0].response, "first");
    EXPECT_EQ(seen[1].response, "second");
    for (const auto& s : seen) {
        EXPECT_EQ(s.thread, "http access que");  // Linux keeps 15 bytes of the name
        EXPECT_NE(s.threadId, std::this_thread::get_id());
    }
}

// A result of true means that an answer arrived, whatever its status: 404 and 503 count as
// answered and keep their body. False stands for a transfer that failed, was refused or was not
// sent, and leaves the response empty.
TEST_F(QueueFixture, AnswersAndFailures) {
    server.on("GET", "/missing", HttpReply::text("nope", 404));
    server.on("GET", "/r1", HttpReply::redirect("/r2"));
    server.on("GET", "/r2", HttpReply::redirect("/r3", 301));
    server.on("GET", "/r3", HttpReply::text("landed"));
    HttpReply drop = HttpReply::text(std::string(2000, 'x'));
    drop.drop = true;
    server.on("GET", "/drop", drop);
    server.on("GET", "/busy", HttpReply::text("<html>maintenance</html>", 503));
    // Binary garbage under a text type: NUL, CR LF, invalid UTF-8 and a fake end of headers.
    const std::string garbage("\x00\xff\xfe\r\n\r\n\x1a<\x00Interface\xc3\x28", 16);
    server.on("GET", "/garbage", HttpReply::text(garbage));
    // One byte more than the limit, the smallest answer that must be refused.
    server.on("GET", "/huge", HttpReply::text(std::string(HttpAccess::maxAnswerBytes() + 1, 'h')));

    struct Row {
        std::string url;
        bool result;
        qint64 stateCode;  // 0: any negative code
        QByteArray response;
    } rows[] = {
        {server.url("/missing"), true, 404, "nope"},
        {server.url("/r1"), true, 200, "landed"},
        {server.url("/drop"), false, 0, ""},
        {server.url("/busy"), true, 503, "<html>maintenance</html>"},
        {server.url("/garbage"), true, 200, QByteArray(garbage.data(), qsizetype(garbage.size()))},
        {server.url("/huge"), false, -1103, ""},  // over the answer limit
        {"http://127.0.0.1:1/", false, 0, ""},    // nothing listens on port 1
        {"ftp://127.0.0.1/x", false, -1, ""},     // not sent
        {"", false, -1, ""},
    };
    // Completions come in queue order, so seen[i] belongs to rows[i].
    for (const auto& r : rows)
        queue.enqueueHttpAccess(rec.record(r.url));
    ASSERT_TRUE(rec.calls.waitFor(std::size(rows)));
    const auto seen = rec.all();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(seen[i].result, rows[i].result) << rows[i].url;
        // Where the exact code depends on how the connection failed, the row holds 0 and any code
        // below -1 passes. The bound keeps such failures apart from -1, the code of an address
        // that was not sent.
        if (rows[i].stateCode)
            EXPECT_EQ(seen[i].stateCode, rows[i].stateCode) << rows[i].url;
        else
            EXPECT_LT(seen[i].stateCode, -1) << rows[i].url;
        EXPECT_EQ(seen[i].response, rows[i].response) << rows[i].url;
    }
}

TEST_F(QueueFixture, MetaRefreshIsFollowedInItsOwnCase) {
    // UTF-8 and GBK pages that send the client on with a meta refresh.
    server.on("POST", "/utf8",
              HttpReply::text("<html><head><title>\xE4\xB8\xAD</title><meta http-equiv=\"refresh\" "
                              "content=\"0;url=" +
                              server.url("/Next/Page?K=V") + "\"></head></html>"));
    // The title bytes D6 D0 are not UTF-8, since D0 is no continuation byte, so decodePage() has
    // to fall back to GB18030 before the address can be found. The upper-case tag also tests the
    // search that ignores case.
    server.on("POST", "/gbk",
              HttpReply::text("<html><title>\xD6\xD0\xCE\xC4</title><META HTTP-EQUIV=\"Refresh\" "
                              "CONTENT=\"0; URL=" +
                              server.url("/Next/Page") + "\"></html>"));
    server.on("POST", "/Next/Page", HttpReply::text("arrived"));
    queue.enqueueHttpAccess(rec.record(server.url("/utf8"), "POST", "Token=t1"));
    queue.enqueueHttpAccess(rec.record(server.url("/gbk"), "POST", "Token=t2"));
    ASSERT_TRUE(rec.calls.waitFor(2));

    const auto reqs = server.requests();
    // Each record makes two requests: entries 0 and 2 are the pages, 1 and 3 the addresses they
    // lead to. A target cut from the lower-cased copy would show up here as "/next/page".
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].target, "/Next/Page?K=V");
    EXPECT_EQ(reqs[1].method, "POST");  // same host: same method and body
    EXPECT_EQ(reqs[1].body, "Token=t1");
    EXPECT_EQ(reqs[3].target, "/Next/Page");
    EXPECT_EQ(reqs[3].body, "Token=t2");
    for (const auto& s : rec.all()) {
        EXPECT_TRUE(s.result);
        EXPECT_EQ(s.response, "arrived");
    }
}

TEST_F(QueueFixture, MetaRefreshToAnotherHostDropsTheBody) {
    const std::string otherHost = "http://localhost:" + std::to_string(server.port());
    server.on(
        "POST", "/start",
        HttpReply::text("<meta http-equiv=\"refresh\" content=\"0;url=" + otherHost + "/away\">"));
    server.on("", "/away", HttpReply::text("away"));
    queue.enqueueHttpAccess(rec.record(server.url("/start"), "POST", "Token=secret"));
    ASSERT_TRUE(rec.calls.waitFor(1));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, "/away");
    // The hop changes from POST to GET and loses its body, so the token in it does not travel to
    // the other host.
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].body, "");
    EXPECT_EQ(rec.all()[0].response, "away");
}

TEST_F(QueueFixture, MetaRefreshHopLimit) {
    // /m0 -> /m1 -> ... each page refreshes to the next; /m5 or /m6 is the last page.
    auto page = [&](int to) {
        return HttpReply::text("<meta http-equiv=\"refresh\" content=\"0;url=" +
                               server.url("/m" + std::to_string(to)) + "\">");
    };
    // Pages /m0 to /m5 each point to the next number; /m6 has no refresh and ends the chain.
    for (int i = 0; i < 6; ++i)
        server.on("GET", "/m" + std::to_string(i), page(i + 1));
    server.on("GET", "/m6", HttpReply::text("end"));
    queue.enqueueHttpAccess(rec.record(server.url("/m1")));  // five hops: followed
    queue.enqueueHttpAccess(rec.record(server.url("/m0")));  // six: refused
    ASSERT_TRUE(rec.calls.waitFor(2));
    const auto seen = rec.all();
    EXPECT_TRUE(seen[0].result);
    EXPECT_EQ(seen[0].response, "end");
    EXPECT_FALSE(seen[1].result);
    // A refused chain reports -1 and an empty response, not the HTML of the last page it reached.
    EXPECT_EQ(seen[1].stateCode, -1);
    EXPECT_EQ(seen[1].response, "");
    // From /m1, five hops lead to /m6, which makes six requests. From /m0, five hops lead to /m5,
    // also six requests; its refresh to /m6 would be the sixth hop and is not sent.
    EXPECT_EQ(server.requestCount(), 6u + 6u);
}

TEST_F(QueueFixture, ARecordQueuedTwiceIsSentOnceAndCanBeQueuedAgainLater) {
    Signal release;
    server.onHandler("GET", "/hold", [&](const auto&) {
        release.wait();
        return HttpReply::text("held");
    });
    server.on("GET", "/twice", HttpReply::text("once"));
    queue.enqueueHttpAccess(rec.record(server.url("/hold")));
    // The worker is now held in the first transfer, so both calls below find the record still
    // waiting in the queue.
    ASSERT_TRUE(server.waitForRequests(1));
    auto twice = rec.record(server.url("/twice"));
    queue.enqueueHttpAccess(twice);
    queue.enqueueHttpAccess(twice);
    release.set();
    ASSERT_TRUE(rec.calls.waitFor(2));
    // A second sending of the record would stand ahead of this one. Once this one has completed,
    // the count of three (hold, twice, hold) shows that there was none.
    queue.enqueueHttpAccess(rec.record(server.url("/hold")));  // a marker behind it
    ASSERT_TRUE(rec.calls.waitFor(3));
    EXPECT_EQ(server.requestCount(), 3u);

    queue.enqueueHttpAccess(twice);  // after completion: sent and completed again
    ASSERT_TRUE(rec.calls.waitFor(4));
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(QueueFixture, ResetRecvOnAQueuedRecordSendsWithoutCompletion) {
    server.on("GET", "/quiet", HttpReply::text("q"));
    server.on("GET", "/marker", HttpReply::text("m"));
    auto quiet = rec.record(server.url("/quiet"));
    quiet->resetRecv();
    queue.enqueueHttpAccess(quiet);
    // The marker is queued behind the quiet record, so its completion proves that the quiet one
    // has been dealt with. This shows a missing completion without waiting for a fixed time.
    queue.enqueueHttpAccess(rec.record(server.url("/marker")));
    ASSERT_TRUE(rec.calls.waitFor(1));
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(rec.all().size(), 1u);
    EXPECT_EQ(rec.all()[0].response, "m");
    EXPECT_TRUE(quiet->result());  // still sent and answered
}

TEST_F(QueueFixture, ResetRecvWaitsForACompletionInProgress) {
    server.on("GET", "/x", HttpReply::text("x"));
    Signal entered, mayReturn;
    std::atomic<bool> returned{false};
    auto d = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>&) {
        entered.set();
        mayReturn.wait();
        // Set last, so true means that the completion got past its wait.
        returned = true;
    });
    d->setUrl(QString::fromStdString(server.url("/x")));
    queue.enqueueHttpAccess(d);
    ASSERT_TRUE(entered.wait());
    std::atomic<bool> resetDone{false};
    std::thread caller([&] {
        // The decisive check follows this call: returned is read right after resetRecv() and can
        // be true only if the call waited for the completion held at mayReturn.
        d->resetRecv();
        resetDone = true;
        // Here a caller would be destroyed: the completion has returned.
        EXPECT_TRUE(returned.load());
    });
    EXPECT_FALSE(resetDone.load());
    mayReturn.set();
    caller.join();
    EXPECT_TRUE(resetDone.load());
}

TEST_F(QueueFixture, ResetRecvOnTheMainThreadLetsACompletionThatNeedsTheMainThreadFinish) {
    server.on("GET", "/x", HttpReply::text("x"));
    Signal entered;
    std::atomic<bool> ranOnMain{false};
    auto d = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>&) {
        entered.set();
        // The worker blocks here until the main thread runs the lambda, while the main thread
        // waits for this very completion in resetRecv(). A wait that ran no events would leave
        // both stuck.
        lumora::runOnMainBlocking([&] { ranOnMain = true; });
    });
    d->setUrl(QString::fromStdString(server.url("/x")));
    queue.enqueueHttpAccess(d);
    // The completion has to be running before the reset. A reset that came first would drop it,
    // and ranOnMain would stay false.
    ASSERT_TRUE(entered.wait());
    d->resetRecv();  // waits in a nested event loop, which runs the completion's main-thread call
    EXPECT_TRUE(ranOnMain.load());
}

TEST_F(QueueFixture, ResetRecvFromInsideTheCompletionAndThrowingCompletions) {
    server.on("GET", "/x", HttpReply::text("x"));
    Counter calls;
    auto self = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>& d) {
        d->resetRecv();  // returns at once on its own thread
        calls.add();
        // The worker has to catch this, because an exception leaving a thread's function ends the
        // process. The call is counted before the throw, which would skip it otherwise.
        throw std::runtime_error("dropped");
    });
    self->setUrl(QString::fromStdString(server.url("/x")));
    queue.enqueueHttpAccess(self);
    ASSERT_TRUE(calls.waitFor(1));
    queue.enqueueHttpAccess(self);  // no completion any more; the worker lives on
    queue.enqueueHttpAccess(rec.record(server.url("/x")));
    ASSERT_TRUE(rec.calls.waitFor(1));
    // The later record has completed, so the second run of self is over; a count still at 1 shows
    // that its completion stayed detached.
    EXPECT_EQ(calls.value(), 1);
}

TEST_F(QueueFixture, StopDuringATransferCompletesOnceOnTheStoppingThread) {
    HttpReply stall = HttpReply::text("late");
    stall.delay = 60s;  // cut short when the server stops
    server.on("GET", "/stall", stall);
    server.on("GET", "/never", HttpReply::text("n"));
    auto d = rec.record(server.url("/stall"));
    queue.enqueueHttpAccess(d);
    // This record waits behind the stalled one when the queue stops. It is dropped without a
    // completion, which is why one entry is expected after the stop.
    queue.enqueueHttpAccess(rec.record(server.url("/never")));
    ASSERT_TRUE(server.waitForRequests(1));

    queue.stopQueueProcess();  // ends the transfer; returns when the worker has ended
    ASSERT_EQ(rec.all().size(), 1u);
    const Seen s = rec.all()[0];
    EXPECT_FALSE(s.result);
    // The interrupted record is completed by the thread that called the stop, not by the worker,
    // so a caller must be ready for its completion to run inside stopQueueProcess().
    EXPECT_EQ(s.threadId, std::this_thread::get_id());
    EXPECT_FALSE(queue.isWorking());

    // Queued while stopped: waits, never sent; a restart drops it.
    queue.enqueueHttpAccess(rec.record(server.url("/never")));
    queue.startQueuePrcocess();
    server.on("GET", "/after", HttpReply::text("a"));
    queue.enqueueHttpAccess(rec.record(server.url("/after")));
    // The first of the two is the completion of the stalled record from before the restart; the
    // second belongs to "/after".
    ASSERT_TRUE(rec.calls.waitFor(2));
    EXPECT_EQ(rec.all().size(), 2u);
    EXPECT_EQ(rec.all()[1].response, "a");
    // The two requests are "/stall" and "/after". Neither of the "/never" records reached the
    // server.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(QueueFixture, StopFromACompletionOnTheWorker) {
    server.on("GET", "/x", HttpReply::text("x"));
    Counter calls;
    auto d = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>&) {
        // Here the stop runs on the worker itself, which cannot wait for its own end. Reaching the
        // counter proves that the call returned.
        queue.stopQueueProcess();
        calls.add();
    });
    d->setUrl(QString::fromStdString(server.url("/x")));
    queue.enqueueHttpAccess(d);
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_FALSE(queue.isWorking());
    // A queue stopped from its own worker must still be able to start again and serve.
    queue.startQueuePrcocess();
    queue.enqueueHttpAccess(rec.record(server.url("/x")));
    ASSERT_TRUE(rec.calls.waitFor(1));
}

namespace {

// The queue's workers alive in this process (by their thread name, cut to 15 bytes).
int queueWorkers() {
    int n = 0;
    // Linux lists each thread of the process as a folder here, with the name in "comm". A thread
    // that ends during the walk leaves the name empty and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "http access que";
    }
    return n;
}

}  // namespace

// Starts and stops from many threads at once while records flow: afterwards no worker is left
// running unseen, and every record was completed at most once.
TEST(AccessQueue, ConcurrentStartsAndStopsLeaveNoWorkerBehind) {
    HttpServer server;
    server.on("GET", "/x", HttpReply::text("x"));
    HttpAccess access;
    std::mutex m;
    std::map<const LMHttpData*, int> completions;
    // Keeps the records alive to the end. The map above is keyed by address, and a freed record's
    // address could be reused, which would add up the completions of two records.
    std::vector<std::shared_ptr<LMHttpData>> records;
    {
        // The inner scope destroys the queue before the mutex, the map and the records that its
        // completions refer to.
        LMAccessQueue queue(access);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    auto d = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>& r) {
                        std::lock_guard g(m);
                        ++completions[r.get()];
                    });
                    d->setUrl(QString::fromStdString(server.url("/x")));
                    {
                        std::lock_guard g(m);
                        records.push_back(d);
                    }
                    // About a third of the calls are stops, and adding t puts the threads out of
                    // step: in the first round threads 2 and 5 stop the queue while the other six
                    // start it.
                    if ((i + t) % 3 == 2)
                        queue.stopQueueProcess();
                    else
                        queue.startQueuePrcocess();
                    // Queued whether or not the queue runs at this moment, so some records are
                    // dropped and never complete.
                    queue.enqueueHttpAccess(d);
                }
            });
        }
        for (auto& th : threads)
            th.join();
        // The last call among the threads may have been a start, so the queue is stopped once more
        // before the workers are counted.
        queue.stopQueueProcess();
        EXPECT_FALSE(queue.isWorking());
        // Counting the process's threads also finds a worker that the queue itself has lost track
        // of, which isWorking() alone could not show.
        EXPECT_EQ(queueWorkers(), 0);

        // One start later, exactly one worker serves.
        queue.startQueuePrcocess();
        Signal served;
        auto last = LMHttpData::initWithTarget([&](const std::shared_ptr<LMHttpData>& r) {
            // A stop completes an interrupted record with a false result, so only a real answer
            // may count as served.
            if (r->result())
                served.set();
        });
        last->setUrl(QString::fromStdString(server.url("/x")));
        queue.enqueueHttpAccess(last);
        EXPECT_TRUE(served.wait());
        queue.stopQueueProcess();
        EXPECT_EQ(queueWorkers(), 0);
    }
    std::lock_guard g(m);
    // Dropped records have no entry in the map, so a count of 1 for each entry means at most one
    // completion for each record.
    for (const auto& [record, n] : completions)
        EXPECT_EQ(n, 1);
}

TEST(AccessQueue, StallEndsWithATimeOutOnTheFakeClock) {
    lumora::FakeClock clock;
    lumora::ScopedClock scoped(clock);
    HttpServer server;
    HttpReply stall = HttpReply::text("late");
    stall.delay = 60s;
    server.on("GET", "/stall", stall);
    HttpAccess access;
    LMAccessQueue queue(access);
    queue.startQueuePrcocess();
    Recorder rec;
    auto d = rec.record(server.url("/stall"));
    d->setTimeOut(10.0);
    queue.enqueueHttpAccess(d);
    // The transfer has to be under way before the clock moves, so that its ten seconds are counted
    // from the start of the fake time.
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(9s);
    // The steps add up to 11 s, past the time-out of 10 s, and the test does not have to sit
    // through them.
    clock.advance(2s);
    ASSERT_TRUE(rec.calls.waitFor(1));
    EXPECT_FALSE(rec.all()[0].result);
    EXPECT_EQ(rec.all()[0].stateCode, -1001);
    // The recorder is declared after the queue and so destroyed first; stopping here makes sure
    // that no completion reaches it later.
    queue.stopQueueProcess();
    server.stop();
}

// Console lines name host and path only.
QMutex g_logMutex;
QStringList g_log;
// Qt calls the handler on whichever thread logs, so the worker and the test can both get here; the
// mutex guards the list.
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) {
    QMutexLocker l(&g_logMutex);
    g_log << msg;
}

// Each value has its own number and travels by its own way: the first address, the request body,
// the refresh target and the redirect target. A failure thus names the way that reached the log.
TEST_F(QueueFixture, LogsCarryNoQueryBodyAccountOrToken) {
    server.on("POST", "/login",
              HttpReply::text("<meta http-equiv=\"refresh\" content=\"0;url=" +
                              server.url("/next?Token=tok3") + "\">"));
    server.on("", "/next", HttpReply::redirect("/final?Account=acct4"));
    server.on("", "/final", HttpReply::text("done"));
    const auto previous = qInstallMessageHandler(capture);
    queue.enqueueHttpAccess(
        rec.record(server.url("/login?Account=acct1&Token=tok1"), "POST", "Token=tok2"));
    ASSERT_TRUE(rec.calls.waitFor(1));
    // The handler before it is put back ahead of the checks, so that nothing they print lands in
    // the captured list.
    qInstallMessageHandler(previous);
    QMutexLocker l(&g_logMutex);
    const QString all = g_log.join('\n');
    // Proves that lines were captured at all; with an empty log the checks below would pass
    // without meaning anything.
    EXPECT_TRUE(all.contains("127.0.0.1:" + QString::number(server.port()) + "/login"))
        << all.toStdString();
    for (const char* secret : {"acct1", "tok1", "tok2", "tok3", "acct4", "Token", "Account"})
        EXPECT_FALSE(all.contains(secret)) << secret << "\n" << all.toStdString();
}

}  // namespace
