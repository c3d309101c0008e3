/*
 * Runs an httplib server on a thread of its own and answers from a route table the test fills.
 * Each request is recorded and announced before its reply is chosen, so a test can see a request
 * that has not been answered yet. One mutex guards the records, the routes and the stopping flag,
 * and one condition variable wakes both tests waiting for requests and replies sitting out a
 * delay.
 */
#include "platform/testing/HttpServer.h"

#include <httplib.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lumora::test {

std::string HttpRequestRecord::header(const std::string& name) const {
    // A scan, because the multimap compares names by case: find("content-type") would miss
    // "Content-Type". An absent header and one with an empty value both give "".
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return v;
    return {};
}

HttpReply HttpReply::text(std::string body, int status) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::redirect(const std::string& location, int status) {
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

struct HttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    std::vector<HttpRequestRecord> records;
    // Holds either scripted replies or a handler. Without a handler, `replies` must not be empty,
    // since replyFor() takes size() - 1; onSequence() sees to that.
    struct Route {
        std::vector<HttpReply> replies;
        std::size_t next = 0;
        Handler handler;
    };
    // Keyed by method and path; an empty method stands for any.
    std::map<std::pair<std::string, std::string>, Route> routes;

    HttpReply replyFor(const HttpRequestRecord& rec) {
        Handler handler;
        {
            std::lock_guard g(m);
            // The exact method is looked up first, so a "GET" route beats a "" route on the same
            // path, whichever was registered later.
            auto it = routes.find({rec.method, rec.path});
            if (it == routes.end())
                it = routes.find({"", rec.path});
            if (it == routes.end())
                return HttpReply::text("", 404);
            Route& route = it->second;
            if (!route.handler) {
                // With two replies, `next` goes 0, 1, 2 and stays there, so the indexes are 0, 1,
                // 1, 1: the last reply repeats.
                const std::size_t i = std::min(route.next, route.replies.size() - 1);
                if (route.next < route.replies.size())
                    ++route.next;
                return route.replies[i];
            }
            // Copied so that it can run after the lock is released: a handler may call the
            // server's own methods, which take the same mutex, and replacing the route meanwhile
            // does not destroy the running copy.
            handler = route.handler;
        }
        return handler(rec);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        HttpRequestRecord rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            rec.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers)
            rec.headers.emplace(k, v);
        for (const auto& [k, v] : req.params)
            rec.params.emplace(k, v);
        rec.body = req.body;
        {
            std::lock_guard g(m);
            records.push_back(rec);
        }
        cv.notify_all();

        HttpReply reply = replyFor(rec);
        if (reply.delay.count() > 0) {
            // The wait releases the mutex, so other requests are served during the delay. Their
            // notifications wake this one too, but only `stopping` ends it early.
            std::unique_lock lk(m);
            cv.wait_for(lk, reply.delay, [&] { return stopping; });
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers)
            res.set_header(k, v);
        if (reply.drop) {
            // Shared with the provider, which httplib calls after this function has returned and
            // `reply` is gone.
            auto body = std::make_shared<std::string>(reply.body);
            const std::size_t half = body->size() / 2;
            // Announces the full length but delivers only half: a 6-byte body sends bytes 0 to 2,
            // then the call at offset 3 returns false. A 1-byte body has half 0, so none of it is
            // sent.
            res.set_content_provider(
                body->size(), reply.contentType,
                [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < half) {
                        sink.write(body->data() + offset, half - offset);
                        return true;
                    }
                    return false;  // closes the connection mid-body
                });
        } else {
            res.set_content(reply.body, reply.contentType);
        }
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->server.set_keep_alive_max_count(100);
    // Headers and body go out as separate writes; without this every reply waits for the
    // client's delayed acknowledgement (40 ms).
    impl_->server.set_tcp_nodelay(true);
    // Ordinary routes (not the pre-routing hook) so request bodies are read before we see them.
    auto h = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    // Catch-all patterns leave the matching to replyFor(), so a request for an unknown path is
    // recorded as well before it gets its 404.
    impl_->server.Get(".*", h).Post(".*", h).Put(".*", h).Delete(".*", h).Patch(".*", h).Options(
        ".*", h);
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("HttpServer: cannot bind 127.0.0.1");
    // The socket listens from bind on; early connections wait in the backlog.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs, so a server stopped right after
    // construction would never return from listen: wait for the loop to start.
    while (!impl_->server.is_running())
        std::this_thread::yield();
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::stop() {
    {
        // Set under the lock, so that a delayed reply cannot test the flag, miss the notification
        // and then sleep its whole delay.
        std::lock_guard g(impl_->m);
        impl_->stopping = true;
    }
    // Must come before the join, which waits for replies still in progress.
    impl_->cv.notify_all();
    impl_->server.stop();
    // False once joined, so a test may call stop() itself and the destructor can call it again.
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::string HttpServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void HttpServer::on(const std::string& method, const std::string& path, HttpReply reply) {
    onSequence(method, path, {std::move(reply)});
}

void HttpServer::onSequence(const std::string& method, const std::string& path,
                            std::vector<HttpReply> replies) {
    // Keeps the reply list non-empty, as replyFor() needs; an empty script answers 404.
    if (replies.empty())
        replies.push_back(HttpReply::text("", 404));
    std::lock_guard g(impl_->m);
    // Replaces the whole route, so a sequence registered again starts from its first reply.
    impl_->routes[{method, path}] = Impl::Route{std::move(replies), 0, nullptr};
}

void HttpServer::onHandler(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard g(impl_->m);
    impl_->routes[{method, path}] = Impl::Route{{}, 0, std::move(handler)};
}

std::vector<HttpRequestRecord> HttpServer::requests() const {
    std::lock_guard g(impl_->m);
    return impl_->records;
}

std::size_t HttpServer::requestCount() const {
    std::lock_guard g(impl_->m);
    return impl_->records.size();
}

bool HttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(impl_->m);
    // Counts from the server's construction, not from this call: after two requests, waiting for
    // one more takes n = 3.
    return impl_->cv.wait_for(lk, limit, [&] { return impl_->records.size() >= n; });
}

}  // namespace lumora::test
