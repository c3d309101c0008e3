#pragma once
// A scripted HTTP peer on 127.0.0.1 (an OS-chosen port) for tests: replies by method and
// path, with delays, dropped connections and redirects, and a record of every request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumora::test {

struct HttpRequestRecord {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and raw query as sent
    std::string query;   // raw query (after "?"), empty when none
    std::multimap<std::string, std::string> headers;  // names as sent
    std::multimap<std::string, std::string> params;   // query and form parameters, decoded
    std::string body;
    std::string header(const std::string& name) const;  // first value, case-insensitive name
};

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::chrono::milliseconds delay{0};  // before the reply (cut short when the server stops)
    bool drop = false;  // send the headers and half the body, then close the connection
    static HttpReply text(std::string body, int status = 200);
    static HttpReply redirect(const std::string& location, int status = 302);
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

    HttpServer();  // listening when constructed
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery = "/") const;

    // Replies to `method` ("" = any) on `path` (exact). The last registration wins.
    void on(const std::string& method, const std::string& path, HttpReply reply);
    // Successive replies; the last one repeats.
    void onSequence(const std::string& method, const std::string& path,
                    std::vector<HttpReply> replies);
    void onHandler(const std::string& method, const std::string& path, Handler handler);
    // Unmatched requests get 404 with an empty body.

    std::vector<HttpRequestRecord> requests() const;
    std::size_t requestCount() const;
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace lumora::test
