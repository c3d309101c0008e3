/*
 * Carries out blocking HTTP transfers with libcurl and maps their failures to a small set of
 * errors. Session::perform checks the request, then calls Impl::run once per hop and decides
 * itself whether and how to follow a redirect. During a hop, libcurl's callbacks fill a Hop on the
 * calling thread and note there why a transfer has to stop. Another thread reaches a waiting
 * transfer through a Waker, which a CancelToken or a manual clock triggers to interrupt the poll.
 */
#include "platform/http/Http.h"

#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/http/Proxy.h"
#include "platform/http/Url.h"

namespace lumora::http {

// The switch has no default, so a compiler can warn about an enumerator left out; the last return
// serves values outside the enumeration.
const char* toString(Error e) {
    switch (e) {
        case Error::None:
            return "none";
        case Error::Cancelled:
            return "cancelled";
        case Error::BadURL:
            return "bad address";
        case Error::TimedOut:
            return "timed out";
        case Error::UnsupportedURL:
            return "unsupported address";
        case Error::CannotFindHost:
            return "cannot find host";
        case Error::CannotConnectToHost:
            return "cannot connect to host";
        case Error::NetworkConnectionLost:
            return "connection lost";
        case Error::TooManyRedirects:
            return "too many redirects";
        case Error::BadServerResponse:
            return "bad server response";
        case Error::BadRequest:
            return "bad request";
        case Error::ResponseTooLarge:
            return "answer too large";
        case Error::SecureConnectionFailed:
            return "secure connection failed";
        case Error::ServerCertificateUntrusted:
            return "server certificate untrusted";
        case Error::Other:
            return "transfer failed";
    }
    return "transfer failed";
}

namespace {

struct CodeRow {
    CURLcode code;
    Error error;
};
// libcurl's failures grouped into the few kinds callers tell apart.
constexpr CodeRow kCurlErrors[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, Error::UnsupportedURL},
    {CURLE_URL_MALFORMAT, Error::BadURL},
    {CURLE_COULDNT_RESOLVE_PROXY, Error::CannotFindHost},
    {CURLE_COULDNT_RESOLVE_HOST, Error::CannotFindHost},
    {CURLE_COULDNT_CONNECT, Error::CannotConnectToHost},
    {CURLE_WEIRD_SERVER_REPLY, Error::BadServerResponse},
    {CURLE_HTTP2, Error::BadServerResponse},
    {CURLE_HTTP2_STREAM, Error::BadServerResponse},
    {CURLE_BAD_CONTENT_ENCODING, Error::BadServerResponse},
    {CURLE_PARTIAL_FILE, Error::NetworkConnectionLost},
    {CURLE_GOT_NOTHING, Error::NetworkConnectionLost},
    {CURLE_SEND_ERROR, Error::NetworkConnectionLost},
    {CURLE_RECV_ERROR, Error::NetworkConnectionLost},
    {CURLE_OPERATION_TIMEDOUT, Error::TimedOut},
    {CURLE_TOO_MANY_REDIRECTS, Error::TooManyRedirects},
    {CURLE_ABORTED_BY_CALLBACK, Error::Cancelled},
    {CURLE_PEER_FAILED_VERIFICATION, Error::ServerCertificateUntrusted},
    {CURLE_SSL_CACERT_BADFILE, Error::ServerCertificateUntrusted},
    {CURLE_SSL_ISSUER_ERROR, Error::ServerCertificateUntrusted},
    {CURLE_SSL_CONNECT_ERROR, Error::SecureConnectionFailed},
    {CURLE_SSL_CERTPROBLEM, Error::SecureConnectionFailed},
    {CURLE_SSL_CIPHER, Error::SecureConnectionFailed},
    {CURLE_SSL_ENGINE_NOTFOUND, Error::SecureConnectionFailed},
    {CURLE_SSL_SHUTDOWN_FAILED, Error::SecureConnectionFailed},
    {CURLE_SSL_CRL_BADFILE, Error::SecureConnectionFailed},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, Error::SecureConnectionFailed},
    {CURLE_SSL_INVALIDCERTSTATUS, Error::SecureConnectionFailed},
};

// Codes absent from the table become Other. CURLE_WRITE_ERROR is one of them: onBody and onHeader
// provoke it when the answer is too large, and run() recognises that case by the Hop's flag before
// it asks here.
Error fromCurl(CURLcode c) {
    if (c == CURLE_OK)
        return Error::None;
    for (const auto& row : kCurlErrors)
        if (row.code == c)
            return row.error;
    return Error::Other;
}

bool isTokenChar(char c) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char above 127
    // may be.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    // strchr also finds the terminating zero of the list, so '\0' needs its own exclusion.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// CR or LF would start another header line, and a zero byte would cut the value short once it is
// passed on as a C string.
bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The length test comes first because a string_view need not end in a zero byte, and strncasecmp
// could otherwise read past it.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Line ends are removed at the back alone, where libcurl leaves them on header lines: "
// text/html\r\n" gives "text/html". The result points into the argument's memory.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one hop collects; the callbacks below write into it on the performing thread.
struct Hop {
    // Null means that the hop cannot be cancelled; it then ends by itself, by its deadline or by
    // its size.
    CancelToken* cancel = nullptr;
    Clock::TimePoint deadline;
    std::size_t limit = kDefaultMaxBodyBytes;
    std::size_t received = 0;  // header and body bytes of this hop
    // These three flags keep the reason for a stop, since libcurl's result code says no more than
    // that a callback ended the transfer.
    bool cancelled = false;
    bool timedOut = false;
    bool tooLarge = false;
    Headers headers;
    std::string body;

    // Counts `n` more bytes; false (the transfer ends) once the hop passes its limit.
    bool take(std::size_t n) {
        // Written as a subtraction so that received + n cannot overflow; the min keeps the
        // difference from wrapping below zero. With a limit of 100 and 90 received, 10 more bytes
        // pass and 11 are refused.
        if (n > limit - std::min(received, limit)) {
            tooLarge = true;
            return false;
        }
        received += n;
        return true;
    }

    // Called from the progress callback and from the loop in run(). Cancellation is tested before
    // the deadline, and a flag once set stays set for the hop.
    bool mustStop() {
        if (cancel && cancel->isCancelled())
            cancelled = true;
        else if (Clock::current().now() >= deadline)
            timedOut = true;
        return cancelled || timedOut;
    }
};

// Returning less than was given makes libcurl end the transfer (CURLE_WRITE_ERROR).
size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    if (!hop->take(size * n))
        return 0;
    hop->body.append(data, size * n);
    return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    if (!hop->take(size * n))
        return 0;
    const std::string_view line(data, size * n);
    if (startsWithNoCase(line, "HTTP/")) {
        // Clearing the list does not lower `received`, so headers of interim answers still count
        // towards the limit.
        hop->headers.clear();  // a new answer begins (after an interim 1xx one)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        hop->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
    }
    return size * n;
}

// A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(user)->mustStop() ? 1 : 0;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void globalInit() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished, so none goes on
    // with libcurl half initialised.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The sizes are compared as well, as strncasecmp over name.size() characters would take "Content"
// for a match with "Content-Type".
std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0)
            return v;
    return {};
}

// Lets another thread (a cancel, a fake clock's advance) end a session's poll early.
struct CancelToken::Waker {
    std::mutex m;
    // Guarded by m; null before the Session has set it and again once its destructor has begun.
    CURLM* multi = nullptr;
    void wake() {
        // The lock is held during the wakeup, so ~Session cannot free the multi handle in the
        // middle of it.
        std::lock_guard g(m);
        if (multi)
            curl_multi_wakeup(multi);
    }
};

CancelToken::CancelToken() = default;
CancelToken::~CancelToken() = default;

void CancelToken::cancel() {
    // The flag is set before the wakeups, so a woken transfer finds it when it calls mustStop().
    // Locks are taken in the order m_, then the Waker's m; taking them the other way round
    // elsewhere could deadlock.
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard g(m_);
    for (auto& w : wakers_)
        w->wake();
}

// Each running transfer adds its Session's waker, so one cancel() reaches all transfers that share
// the token.
void CancelToken::attach(const std::shared_ptr<Waker>& w) {
    std::lock_guard g(m_);
    wakers_.push_back(w);
}

void CancelToken::detach(const std::shared_ptr<Waker>& w) {
    std::lock_guard g(m_);
    wakers_.erase(std::remove(wakers_.begin(), wakers_.end(), w), wakers_.end());
}

struct Session::Impl {
    // Both handles live as long as the Session: the easy one is reset for each hop, the multi one
    // holds the connections that later hops reuse.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Shared, because a token's list and a clock registration hold copies of it while a transfer
    // runs.
    std::shared_ptr<CancelToken::Waker> waker = std::make_shared<CancelToken::Waker>();

    // status and redirectUrl are filled in when error is None; otherwise they keep their defaults.
    struct HopResult {
        Error error = Error::None;
        long status = 0;
        std::string redirectUrl;
    };

    HopResult run(const std::string& url, const std::string& method, const Headers& headers,
                  const std::string& body, const Request& req, CancelToken* cancel, Hop& hop);
};

Session::Session() : impl_(std::make_unique<Impl>()) {
    // libcurl's global set-up has to precede the first handle.
    globalInit();
    impl_->easy = curl_easy_init();
    impl_->multi = curl_multi_init();
    std::lock_guard g(impl_->waker->m);
    impl_->waker->multi = impl_->multi;
}

Session::~Session() {
    {
        // The waker loses its pointer before the handles are freed, so a late wake() finds null
        // and does nothing.
        std::lock_guard g(impl_->waker->m);
        impl_->waker->multi = nullptr;
    }
    if (impl_->easy)
        curl_easy_cleanup(impl_->easy);
    if (impl_->multi)
        curl_multi_cleanup(impl_->multi);
}

Session::Impl::HopResult Session::Impl::run(const std::string& url, const std::string& method,
                                            const Headers& headers, const std::string& body,
                                            const Request& req, CancelToken* cancel, Hop& hop) {
    HopResult out;
    Clock& clock = Clock::current();
    hop.cancel = cancel;
    // The earlier bound wins: with a timeout of 30 s and 10 s left until the request's deadline,
    // this hop gets 10 s.
    hop.deadline = clock.now() + req.timeout;
    if (req.deadline)
        hop.deadline = std::min(hop.deadline, *req.deadline);
    hop.limit = req.maxBodyBytes;

    // Drops the options of the previous hop but keeps live connections, so everything below must
    // be set anew each time.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // hops are followed below, one by one
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!req.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, req.caFile.c_str());
    // The desktop's proxy for this hop; without an answer libcurl reads the environment.
    // libproxy has applied the exceptions (no_proxy, the desktop's ignored hosts) already.
    const std::optional<std::string> proxy = proxyFor(url);
    if (proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
        // An explicit empty list stops libcurl from applying no_proxy from the environment on top
        // of the chosen proxy.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
    // Progress reporting is off by default, and onProgress would then not be called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    if (!clock.isManual()) {
        // libcurl's own timer as well, so a stalled resolve or connect ends on time too.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - clock.now())
                .count();
        // Zero would mean no timeout to libcurl, so a deadline that is already reached becomes 1
        // ms.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
    }

    const bool sendsBody = method != "GET" && method != "HEAD";
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // libcurl does not copy the body, so it has to stay unchanged until the transfer ends. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        // This replaces just the method word: a PUT is set up like a POST and sent with "PUT" in
        // the request line.
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
        // The append returns the list's head, or null on failure, in which case `list` still owns
        // the old entries. On success ownership is released before the reset, as reset() alone
        // could free the list just extended.
        curl_slist* l = curl_slist_append(list.get(), line.c_str());
        if (l) {
            list.release();
            list.reset(l);
        }
    };
    // libcurl takes "Name:" as an order to remove a header; "Name;" sends it with an empty value.
    for (const auto& [name, value] : headers)
        add(value.empty() ? name + ";" : name + ": " + value);
    // A POST body goes at once; some servers never answer "Expect: 100-continue".
    if (sendsBody)
        add("Expect:");
    if (list)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

    // Catches a token cancelled beforehand and a deadline used up by earlier hops. Nothing is
    // attached or registered yet, so returning here needs no clean-up.
    if (hop.mustStop()) {
        out.error = hop.cancelled ? Error::Cancelled : Error::TimedOut;
        return out;
    }

    // A fake clock's advance wakes the poll, so a deadline passed in a test is seen at once.
    std::shared_ptr<detail::WakeNode> clockWake;
    // The lambda holds its own reference to the waker, so it does not depend on this Impl staying
    // alive.
    if (clock.isManual())
        clockWake = detail::registerWake([w = waker] { w->wake(); });
    if (cancel)
        cancel->attach(waker);

    CURLcode result = CURLE_OK;
    bool done = false;
    curl_multi_add_handle(multi, easy);
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        // The result of the transfer arrives as a message; it is read before `running` is judged,
        // since a finished transfer also brings that count to zero.
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        // Also covers a cancel() that came before the waker was attached. One that comes after
        // this check makes the next poll return at once.
        if (hop.mustStop())
            break;
        // A manual clock says nothing about real waiting time, so the full second is used and its
        // advance wakes the poll. Otherwise 250 ms left gives 251, as the added one makes up for
        // the truncated fraction, and 5000 ms left gives 1000.
        int waitMs = 1000;
        if (!clock.isManual()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - clock.now())
                    .count();
            waitMs = static_cast<int>(std::clamp<long long>(left + 1, 1, 1000));
        }
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    // Ends a transfer that is still running and frees the easy handle for the next hop.
    curl_multi_remove_handle(multi, easy);

    if (cancel)
        cancel->detach(waker);
    if (clockWake)
        detail::unregisterWake(clockWake);

    // The recorded reasons go before libcurl's code, which would turn an answer that is too large
    // into Other.
    if (hop.cancelled) {
        out.error = Error::Cancelled;
    } else if (hop.tooLarge) {
        out.error = Error::ResponseTooLarge;
        hop.body.clear();
        // clear() alone may keep the allocated memory, which can be close to the whole limit here.
        hop.body.shrink_to_fit();
    } else if (hop.timedOut) {
        out.error = Error::TimedOut;
    } else if (!done) {
        out.error = Error::Other;
    } else {
        out.error = fromCurl(result);
    }
    if (out.error != Error::None)
        return out;

    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
    char* location = nullptr;
    // With following switched off, libcurl reports the absolute address it would have gone to. The
    // string belongs to the easy handle, so it is copied before the next hop resets that handle.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        out.redirectUrl = location;
    return out;
}

Response Session::perform(const Request& req, CancelToken* cancel) {
    Response r;
    r.url = req.url;
    // The checks up to the loop return before anything is sent.
    if (!isToken(req.method)) {
        r.error = Error::BadRequest;
        return r;
    }
    for (const auto& [name, value] : req.headers) {
        if (!isToken(name) || !isFieldValue(value)) {
            r.error = Error::BadRequest;
            return r;
        }
    }
    if (!isHttpUrl(req.url) || (req.httpsOnly && !isHttpsUrl(req.url))) {
        r.error = Error::UnsupportedURL;
        return r;
    }

    // Working copies, because a redirect may change the method, drop the body and remove headers
    // while req stays as given.
    std::string url = req.url;
    std::string method = req.method;
    std::string body = req.body;
    Headers headers = req.headers;
    for (int hopIndex = 0;; ++hopIndex) {
        Hop hop;
        const Impl::HopResult h = impl_->run(url, method, headers, body, req, cancel, hop);
        // Set before the error check, so a failed hop is reported with its own address. If a later
        // hop fails, status, headers and body still describe the redirect answer before it.
        r.url = url;
        if (h.error != Error::None) {
            r.error = h.error;
            return r;
        }
        r.status = h.status;
        r.headers = std::move(hop.headers);
        r.body = std::move(hop.body);
        // A redirect without a target, or with following switched off, counts as a completed
        // answer and not as an error.
        if (!isRedirect(h.status) || h.redirectUrl.empty() || req.maxRedirects <= 0) {
            if (isRedirect(h.status))
                r.redirectUrl = h.redirectUrl;
            return r;
        }
        // With maxRedirects 1, hop 0 may redirect once; a redirect from hop 1 fails. At most
        // maxRedirects + 1 requests are sent.
        if (hopIndex >= req.maxRedirects) {
            r.error = Error::TooManyRedirects;
            return r;
        }
        if (!isHttpUrl(h.redirectUrl) || (req.httpsOnly && !isHttpsUrl(h.redirectUrl))) {
            r.error = Error::UnsupportedURL;
            return r;
        }
        // A POST answered with 307 keeps method and body on the same origin but becomes a GET on
        // another. A PUT answered with 301 stays a PUT on the same origin, and HEAD is never
        // changed.
        const bool toGet = (h.status == 303 && method != "HEAD") ||
                           ((h.status == 301 || h.status == 302) && method == "POST") ||
                           (method != "GET" && method != "HEAD" && !sameOrigin(url, h.redirectUrl));
        if (toGet) {
            method = "GET";
            body.clear();
            // Headers such as Content-Type and Content-Length describe the body that was just
            // dropped.
            std::erase_if(headers,
                          [](const auto& kv) { return startsWithNoCase(kv.first, "Content-"); });
        }
        // Assigned after the origin comparison above, which needs the old address.
        url = h.redirectUrl;
        r.redirects.push_back(url);
    }
}

Response perform(const Request& request, CancelToken* cancel) {
    Session s;
    return s.perform(request, cancel);
}

}  // namespace lumora::http
