#pragma once
// HTTP and HTTPS transfers over libcurl: one blocking perform per request, returning the final
// status, headers and body, or a negative error code.
//
// Rules that hold for every transfer:
// - Only "http" and "https" addresses are fetched, also as redirect targets; with
//   Request::httpsOnly only "https" ones (a plain address, first or as a redirect target, ends
//   the transfer with Error::UnsupportedURL before anything is sent to it).
// - Certificates and host names are verified against the system's trust store (plus
//   Request::caFile when given).
// - HTTP redirects (301, 302, 303, 307, 308) are followed up to Request::maxRedirects hops; 301,
//   302 and 303 turn a POST into a GET without body, as browsers do; a redirect to another
//   origin (scheme, host or port) never carries the body along: it becomes a GET.
// - Request::timeout bounds each hop and Request::deadline, when given, the whole transfer,
//   both measured on Clock::current(), so tests drive them with a FakeClock.
// - A CancelToken ends a running transfer from any thread within one poll round.
// - An answer (its headers and body) larger than Request::maxBodyBytes ends the transfer with
//   Error::ResponseTooLarge as soon as it passes the limit; nothing of it is kept.
//
// Standard C++ and libcurl only (no Qt), so the data store's contact synchronisation, the login
// module and the web interface framework can all use it. Nothing here logs: callers log
// hostAndPath() of the address (platform/http/Url.h), never its query or the body.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"

namespace lumora::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Codes of failed transfers: negative, never -1 (which callers keep for "request not sent").
enum class Error : int {
    None = 0,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,  // not http or https, also as a redirect target
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    TooManyRedirects = -1007,
    BadServerResponse = -1011,
    BadRequest = -1012,        // method or header that cannot be sent (CR, LF, blank in a token)
    ResponseTooLarge = -1103,  // the answer passed Request::maxBodyBytes
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
    Other = -1099,  // any other transfer failure
};
const char* toString(Error e);

// Makes libcurl ready for the process. Called once, before any thread starts a transfer (the
// client's start-up); Session calls it too, so a late first call is safe. libcurl is never
// torn down: the process ends with it.
void globalInit();

inline constexpr std::size_t kDefaultMaxBodyBytes = 8u * 1024 * 1024;

struct Request {
    std::string url;
    std::string method = "GET";  // GET and HEAD send no body; any other method sends `body`
    Headers headers;             // sent as given on every hop (Content-* go with a dropped body)
    std::string body;
    Clock::Duration timeout = std::chrono::seconds(30);  // of each hop
    // No hop runs past it (Error::TimedOut): one bound for a request with all its redirects,
    // which a caller that follows page refreshes itself hands to each of their transfers too.
    std::optional<Clock::TimePoint> deadline;
    int maxRedirects = 5;  // HTTP redirect hops; 0 leaves a 3xx answer as it is
    // The largest answer of one hop, headers and body together, in bytes; more ends the
    // transfer (Error::ResponseTooLarge). Far above any interface reply: it only stops a
    // server or portal that streams without end from filling the memory.
    std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
    // A PEM file of extra trusted certificates, for a deployment's private authority and for
    // tests with their own server certificate. Empty: the system's store only.
    std::string caFile;
    // Only https, also for every redirect hop: for transfers that carry an account or a token.
    bool httpsOnly = false;
};

struct Response {
    Error error = Error::None;           // None when an answer was received to its end
    long status = 0;                     // HTTP status of the last answer (0 when none)
    Headers headers;                     // of the last answer, names as sent
    std::string body;                    // of the last answer
    std::string url;                     // address of the last request
    std::vector<std::string> redirects;  // every redirect target followed, in order
    // The absolute target of a redirect answer returned as it is (maxRedirects 0), for callers
    // that check each target before following it; empty otherwise.
    std::string redirectUrl;

    bool completed() const { return error == Error::None; }
    int errorCode() const { return static_cast<int>(error); }
    // First value of a header of the last answer, name compared without case; empty if none.
    std::string header(std::string_view name) const;
};

// Ends a transfer from another thread. One token may serve many transfers, one after another
// or at once; once cancelled it stays cancelled (reset() makes it usable again).
class CancelToken {
  public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Any thread; the running transfer ends with Error::Cancelled within one poll round.
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void reset() { cancelled_.store(false, std::memory_order_release); }

  private:
    friend class Session;
    struct Waker;
    void attach(const std::shared_ptr<Waker>& w);
    void detach(const std::shared_ptr<Waker>& w);

    std::atomic<bool> cancelled_{false};
    std::mutex m_;
    std::vector<std::shared_ptr<Waker>> wakers_;
};

// One client with its connection cache: transfers of one Session reuse connections. A Session
// is used by one thread at a time (perform blocks that thread); use one Session per thread.
class Session {
  public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the request to its end (redirects included) and returns the outcome. `cancel`, when
    // given, must outlive the call.
    Response perform(const Request& request, CancelToken* cancel = nullptr);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One transfer on a Session of its own (no connection reuse).
Response perform(const Request& request, CancelToken* cancel = nullptr);

}  // namespace lumora::http
