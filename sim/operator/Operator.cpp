/*
 * Runs the simulated operator: an http and an https server on the loopback that act out a
 * scenario's hotspot portal, account and client services and probe sites. A request goes through
 * routeOf(), is recorded by record(), answered by probeSite() or endpoint() as the plan says,
 * completed by finish() and sent by write(). Handlers, the job thread and the public methods share
 * the state in Impl under one mutex. Delays, stalls and SMS follow the suite's clock, while tests
 * wait for records in real time. start() must succeed before anything else, and stop() ends the
 * waits before it joins the threads.
 */
#include "sim/operator/Operator.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/core/AppPaths.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Clock.h"
#include "sim/links/LinkBoard.h"
#include "sim/operator/OperatorCrypto.h"
#include "sim/operator/Tls.h"

namespace lumora::sim {
namespace {

constexpr const char* kCaFileName = "operator-ca.pem";
// A stalled request holds a server thread; this bounds how long, also when nobody releases it.
constexpr auto kStallCap = std::chrono::minutes(10);
// Marks the second request of a meta refresh: endpoint() appends "_hop=1" to the address it
// refreshes to, and takeReply() then repeats the reply already taken instead of moving on in the
// plan.
constexpr const char* kHop = "_hop";

// Fields whose values say nothing secret; every other value is recorded as its length.
const std::set<std::string> kClearFields{
    "UserName",          "KeyVer",       "UTCTimeStamp", "IMSI",
    "CheckRegistered",   "MobileNumber", "pkg0",         "ver0",
    "ClientType",        "StatType",     "button",       "FNAME",
    "OriginatingServer", "TimeStamp",    "VerifyCode",   "Account",
    "DialUptype",        "IsFirstTime",  "Versions",     "Language",
    "OSVersion",         "IsSupportUw",  "ClientID",     "UpdateTime",
    "RedirectUrl",       kHop,           "from"};

// Decodes one key or value, "+" becoming a space. A "%" without two hex digits after it stays as
// it is, so "100%" and "%zz" come out unchanged and nothing is thrown.
std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The test for two more characters comes first, so that the digits are never read past the
        // end. For "%41" at i = 0 it is 2 < 3, which lets an escape at the very end through; it
        // decodes to "A".
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Keeps the fields in their order, duplicates included. Splitting comes before decoding, so an
// encoded "%26" or "%3D" stays part of its value. Empty parts ("a=1&&b=2") are skipped, and a part
// without "=" is a key with an empty value.
Fields parseForm(std::string_view text) {
    Fields out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            // The first "=" alone separates: "a=b=c" gives the key "a" and the value "b=c", so
            // base64 padding in a value survives.
            const std::size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(percentDecode(part), std::string());
            else
                out.emplace_back(percentDecode(part.substr(0, eq)),
                                 percentDecode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

// The fields of a body that the operator's portal and account server read as they are: split
// at "&" and at the first "=" of a field, nothing decoded.
Fields parseRawForm(std::string_view text) {
    Fields out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            // Without "=" eq is npos, and substr(0, npos) takes the whole part as the key. Since
            // nothing is decoded, "Password=a+b%20" keeps the value "a+b%20", which the callers
            // compare byte for byte.
            const std::size_t eq = part.find('=');
            out.emplace_back(
                std::string(part.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

// Gives the first field of that key, or null when there is none, which tells a missing field from
// an empty one. The pointer leads into f and ends with it or with any change to the vector.
const std::string* fieldOf(const Fields& f, std::string_view key) {
    for (const auto& [k, v] : f) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

// For callers to whom a missing field and an empty one are the same; use fieldOf() where the
// difference counts.
std::string valueOf(const Fields& f, std::string_view key) {
    const std::string* v = fieldOf(f, key);
    return v ? *v : std::string();
}

// Works character by character, so text that already holds entities is escaped once more: "&lt;"
// becomes "&amp;lt;". The apostrophe passes unchanged because the attributes built here stand in
// double quotes.
std::string xmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Reads one setting of a planned reply. A value of another type counts as missing: a number or a
// null under the key gives the fallback, while an empty string is taken as the plan's own value.
std::string jsonText(const QJsonObject& o, const char* key, const std::string& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString().toStdString() : fallback;
}

// The fallback serves a missing key or a value that is no number. A number that is not whole, such
// as 1.5, gives 0, which is QJsonValue::toInt's own default.
int jsonInt(const QJsonObject& o, const char* key, int fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toInt() : fallback;
}

bool jsonBool(const QJsonObject& o, const char* key, bool fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// The gateway's answers carry their XML inside an HTML comment, as hotspot gateways do.
std::string commentWrapped(const std::string& xml) {
    return "<html><head><title>Lumora WLAN</title></head><body>\r\n<!--\r\n" + xml +
           "\r\n-->\r\n</body></html>\r\n";
}

// A status 200 page that moves the client on by its markup instead of by a Location header. Probe
// sites lead to the portal with it, and endpoint() leads back to its own address with it.
std::string refreshPage(const std::string& url) {
    return "<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + url +
           "\"></head><body>Redirecting</body></html>\r\n";
}

// Deliberately not well-formed XML (an unquoted attribute, an unclosed element): a client
// must not mistake an ordinary page for a gateway answer.
std::string ordinaryPage(const std::string& title) {
    return "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>" + title +
           "</title></head><body><p>" + title + "<br></body></html>\n";
}

std::string xmlDeclaration() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
}

// One random byte gives one digit, its remainder by 10: the byte 137 gives "7". The result has n
// characters, with leading zeros kept.
std::string randomDigits(std::size_t n) {
    const Bytes b = randomBytes(n);
    std::string s;
    for (unsigned char c : b)
        s += static_cast<char>('0' + c % 10);
    return s;
}

// Opaque tokens; each holds "+", "/" and "=" so a client's form encoding of them is exercised.
std::string newToken() {
    // 15 bytes make exactly 20 base64 characters without padding, so the closing "=" has to be
    // added by hand; the token is 24 characters long. A client that sends it without encoding has
    // its "+" read as a space by parseForm(), and the sign-on then finds no matching session.
    return "T+" + base64Encode(randomBytes(15)) + "/=";
}

// Exactly n ASCII digits; a longer or shorter text fails even if it is all digits.
bool isDigits(std::string_view s, std::size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a handler wants sent, kept apart from httplib so that endpoint() can still alter it, for
// instance for a drop, before write() turns it into a response.
struct Answer {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Makes write() announce the whole body and break off after half of it.
    bool drop = false;
    // Goes into the request's record only; the client does not get to see it.
    std::string outcome;
};

Answer xmlAnswer(std::string body, std::string outcome) {
    Answer a;
    a.contentType = "text/xml; charset=utf-8";
    a.body = std::move(body);
    a.outcome = std::move(outcome);
    return a;
}

Answer htmlAnswer(std::string body, std::string outcome, int status = 200) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.outcome = std::move(outcome);
    return a;
}

// Where a request leads. An endpoint served over https only but asked for over http has the kind
// Unknown and still its endpoint set, and handle() tells it from an unknown path by that.
struct Route {
    enum class Kind { Endpoint, ProbeSite, Control, Unknown } kind = Kind::Unknown;
    Endpoint endpoint = Endpoint::Page;
    // Counted from 0 as in scenario.probeSites, while paths and record names count from 1:
    // "/site1/" is site 0.
    int site = -1;
    std::string page;  // the page's name
};

struct Parsed {
    Fields query;
    Fields body;
    // The path and query as the client sent them, still encoded, so that a redirect or a refresh
    // can repeat them unchanged.
    std::string target;
    bool hop = false;
    // Taken before the request is recorded: a release or a clock advance that follows the
    // record always reaches this request.
    std::uint64_t releaseGeneration = 0;
    lumora::Clock::TimePoint arrival;
};

}  // namespace

// The first field of that key. record() adds the query before the body, so a key found in both
// gives the query's field. Null when there is none; the pointer lives as long as the record's
// fields are left alone.
const RecordedField* RecordedRequest::field(std::string_view key) const {
    for (const auto& f : fields) {
        if (f.key == key)
            return &f;
    }
    return nullptr;
}

// Everything the operator holds. The scenario, options, keys, CA path and ports are fixed once
// start() is through and are read without a lock by the handler threads; what changes while the
// servers run is guarded by m. Functions whose name ends in Locked expect m to be held, and as m
// is not recursive, none of the others may be called with it held if they take it themselves.
struct SimOperator::Impl {
    Scenario scenario;
    OperatorOptions options;
    std::string caFile;
    // Not changed by a rotation: login() goes on with these keys while registration() moves to new
    // ones in regKey1 and regKey2.
    KeyMaterial keys;
    WorkingKey regKey1, regKey2;  // the registration's keys, rotated on request
    std::unique_ptr<TlsIdentity> tls;
    httplib::Server http;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread httpThread, httpsThread;
    // Set in start() before the server threads begin, so url() can read them in a handler without
    // a lock.
    int httpPort = 0, httpsPort = 0;

    mutable std::mutex m;
    ClockCondition clockCond{m};                // delays, stalls, SMS jobs
    mutable std::condition_variable recordsCv;  // tests waiting for requests (real time)
    // Set once, by stop(), and never taken back. Each wait on clockCond has it in its predicate,
    // or a handler could hold up the join.
    bool stopping = false;
    // Counted up by releaseStalls(). A stalled request compares it with the number it saw on
    // arrival, so a release frees the requests that are there and a later one stalls again.
    std::uint64_t releaseGeneration = 0;
    // Starts as the scenario's link and is changed by setLinkStateLocked() only while the board is
    // empty.
    std::string idleLink;  // the link state while no link of the world is up
    // State changes (portal login and logoff, the control) of links still up, by the link's
    // identity on the board.
    std::map<std::string, std::string> linkChanges;
    std::map<Endpoint, Plan> plans;
    // The index of the reply to serve next, per endpoint. It stops at the plan's size, and from
    // there on the last reply repeats.
    std::map<Endpoint, std::size_t> nextReply;
    // The reply last taken from the plan, per endpoint, for the request that follows its meta
    // refresh.
    std::map<Endpoint, PlannedReply> lastReply;
    std::vector<RecordedRequest> records;
    std::uint64_t seq = 0;
    // The scenario's accounts, then those added by registrations. Names may occur twice; the
    // lookups in login() run to the end, so the newest entry of a name counts.
    std::vector<Account> accounts;
    std::vector<std::map<std::string, std::string>> sessions;  // tokens issued at logins
    // The session of the latest successful portal login; empty while there is none. One at a time:
    // a new login replaces it.
    std::string portalSession;
    bool cardRegistered = false;  // the scenario's, until a registration succeeds
    SmsHook smsHook;
    struct Job {
        Clock::TimePoint due;
        std::function<void()> fn;
    };
    std::deque<Job> jobs;
    // Tells runJobs() that its choice of the earliest job may be out of date. schedule() sets it
    // and runJobs() clears it just before it waits, both under m.
    bool jobsChanged = false;
    std::thread jobThread;

    // ---- set-up -------------------------------------------------------------------------
    std::string resolve(const std::string& path) const {
        // Absolute paths stand, others are taken from the run folder, and an empty one stays empty
        // so that callers can still see that nothing was set.
        if (path.empty() || path[0] == '/')
            return path;
        return options.runFolder + "/" + path;
    }

    // Brings the operator up in an order that matters: keys, certificate file and state first,
    // then the handlers, the ports and the threads. A request can arrive as soon as the accept
    // loops run, and by then everything a handler reads is in place. Failures are thrown; the
    // constructor then calls stop() for whatever had been started.
    void start() {
        if (options.runFolder.empty())
            throw std::runtime_error("SimOperator: no run folder");
        const std::string resources =
            options.resourcesDir.empty() ? resourcesDir() : options.resourcesDir;
        std::string error;
        const std::string keyFile =
            scenario.keyFile.empty() ? resources + "/XmlKey.xml" : resolve(scenario.keyFile);
        const std::string settings = scenario.loginSettings.empty()
                                         ? resources + "/LoginSettings.xml"
                                         : resolve(scenario.loginSettings);
        auto material = loadKeyMaterial(keyFile, settings, &error);
        if (!material)
            throw std::runtime_error("SimOperator: " + error);
        keys = std::move(*material);
        regKey1 = keys.key1;
        regKey2 = keys.key2;

        tls = std::make_unique<TlsIdentity>();
        caFile = options.runFolder + "/" + kCaFileName;
        // Written before the ports are opened, so a client that can reach the https server also
        // finds the CA certificate to verify it with. Mode 0644 lets processes of other users read
        // it; it holds the certificate only.
        const FileResult written = writeFileAtomically(caFile, tls->caPem(), 0644);
        if (!written)
            throw std::runtime_error("SimOperator: " + written.message);

        idleLink = scenario.link;
        cardRegistered = scenario.card.registered;
        plans = scenario.plans;
        accounts = scenario.accounts;
        // The default way of an SMS: into the card's control FIFO. setSmsHook() replaces it.
        smsHook = [this](const std::string& from, const std::string& text) {
            writeToCard(from, text);
        };

        https = std::make_unique<httplib::SSLServer>(tls->serverCertificate(), tls->serverKey());
        if (!https->is_valid())
            throw std::runtime_error("SimOperator: the TLS server cannot be set up");
        setUp(http, "http");
        setUp(*https, "https");
        // Both ports are bound before either thread starts, so the real numbers are known when the
        // first answer puts one into an address.
        httpPort = bind(http, options.httpPort, "http");
        httpsPort = bind(*https, options.httpsPort, "https");
        httpThread = std::thread([this] { http.listen_after_bind(); });
        httpsThread = std::thread([this] { https->listen_after_bind(); });
        // stop() does nothing until the accept loops run.
        while (!http.is_running() || !https->is_running())
            std::this_thread::yield();
        jobThread = std::thread([this] { runJobs(); });
    }

    // Binds on the loopback only. Port 0 asks the system for any free port and returns the one it
    // gave; a set port is returned as it is or the call throws, with no other port tried.
    static int bind(httplib::Server& s, int port, const char* what) {
        if (port == 0) {
            const int p = s.bind_to_any_port("127.0.0.1");
            if (p > 0)
                return p;
        } else if (s.bind_to_port("127.0.0.1", port)) {
            return port;
        }
        throw std::runtime_error(std::string("SimOperator: cannot bind the ") + what + " port " +
                                 std::to_string(port));
    }

    // Each server gets one handler for the four methods and for every path. Routing is left to
    // routeOf(), so that a request for something not served is recorded too instead of being
    // turned away inside httplib.
    void setUp(httplib::Server& s, const std::string& scheme) {
        // Stalled requests hold their thread; leave room for the rest.
        s.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Clients keep connections open; a short keep-alive lets stop() return promptly.
        s.set_keep_alive_timeout(1);
        s.set_tcp_nodelay(true);
        // httplib itself refuses a body above 8 MiB; such a request does not reach handle() and
        // leaves no record.
        s.set_payload_max_length(8 * 1024 * 1024);
        auto h = [this, scheme](const httplib::Request& req, httplib::Response& res) {
            handle(scheme, req, res);
        };
        s.Get(".*", h).Post(".*", h).Put(".*", h).Delete(".*", h);
    }

    // Ends the waits, then the accept loops, then the threads. Joining a server thread waits for
    // its handlers, so "stopping" must be set and announced first, or a stalled handler would hold
    // the join up to kStallCap. It copes with a start() that failed halfway, hence the checks for
    // https and joinable(). Not to be called from an SMS hook or onAnswered: it would wait for the
    // very thread it runs on.
    void stop() {
        {
            std::lock_guard g(m);
            // A second call, such as the destructor's after an explicit stop(), has nothing left
            // to do.
            if (stopping)
                return;
            stopping = true;
        }
        clockCond.notify_all();
        http.stop();
        if (https)
            https->stop();
        if (httpThread.joinable())
            httpThread.join();
        if (httpsThread.joinable())
            httpsThread.join();
        if (jobThread.joinable())
            jobThread.join();
    }

    // ---- jobs (the SMS) -----------------------------------------------------------------
    void schedule(Clock::Duration delay, std::function<void()> fn) {
        {
            std::lock_guard g(m);
            // Due by the suite's clock, not by real time: under a clock that a test moves by hand
            // the job runs when the test advances it far enough.
            jobs.push_back({Clock::current().now() + delay, std::move(fn)});
            jobsChanged = true;
        }
        // All are woken because delays, stalls and the job thread share this condition; waking
        // just one might hit a stalled request, which would go back to sleep, and the job thread
        // would miss the new job.
        clockCond.notify_all();
    }

    // The job thread: runs each job when it is due, the earliest first and one at a time. Jobs
    // still waiting when the operator stops are dropped.
    void runJobs() {
        std::unique_lock lk(m);
        while (!stopping) {
            if (jobs.empty()) {
                clockCond.wait(lk, [&] { return stopping || !jobs.empty(); });
                continue;
            }
            // Among equal due times min_element gives the first in the queue, and jobs are
            // appended at the end, so two SMS for the same moment go out in the order they were
            // scheduled.
            auto it = std::min_element(jobs.begin(), jobs.end(),
                                       [](const Job& a, const Job& b) { return a.due < b.due; });
            if (Clock::current().now() < it->due) {
                // Cleared under the lock before the wait, so no change gets lost. While it waits
                // for a job due in 30 s, one due in 5 s may be added: the flag ends the wait, and
                // the loop picks the 5 s job.
                jobsChanged = false;
                clockCond.waitUntil(lk, it->due, [&] { return stopping || jobsChanged; });
                continue;
            }
            std::function<void()> fn = std::move(it->fn);
            jobs.erase(it);
            // The job runs without m, as it may take m itself (the SMS job does, to read the
            // hook). It is moved out and erased beforehand, because the queue may change while the
            // lock is off.
            lk.unlock();
            fn();
            lk.lock();
        }
    }

    // Hands an SMS to the job thread, also with no delay, so a request's answer does not wait for
    // its delivery.
    void sendSms(const std::string& text, Clock::Duration delay) {
        const std::string from = scenario.smsFrom;
        schedule(delay, [this, from, text] {
            // The hook is read when the SMS is due, so setSmsHook() also affects messages already
            // scheduled. It is copied and called without m, which lets it call back into the
            // operator.
            SmsHook hook;
            {
                std::lock_guard g(m);
                hook = smsHook;
            }
            if (hook)
                hook(from, text);
        });
    }

    // The card's control FIFO: written without blocking, and only when someone reads it.
    void writeToCard(const std::string& from, const std::string& text) const {
        const std::string path = resolve(scenario.card.controlFifo);
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            return;
        // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open for
        // reading, where a blocking open would hold the job thread until a reader came.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return;
        std::string line = "sms " + from + " " + text;
        // The card gets one command per line, "sms <from> <text>", so a line break inside the text
        // would end the command early.
        std::replace(line.begin(), line.end(), '\n', ' ');
        line += '\n';
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            // A full FIFO gives an error instead of blocking; the rest of the line is then given
            // up.
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    // ---- recording ----------------------------------------------------------------------
    std::uint64_t record(const std::string& scheme, const httplib::Request& req, const Parsed& p,
                         const Route& route) {
        // Built without the lock, and only the numbering and the append are done under it. The
        // record enters the list before the request is answered, which is what waitForArrived()
        // relies on.
        RecordedRequest r;
        r.scheme = scheme;
        r.method = req.method;
        r.host = req.get_header_value("Host");
        r.path = req.path;
        r.bodyLength = req.body.size();
        for (const auto& [k, v] : p.query)
            r.queryKeys.push_back(k);
        const auto add = [&r](const char* source, const Fields& fields) {
            for (const auto& [k, v] : fields) {
                RecordedField f;
                f.source = source;
                f.key = k;
                f.length = v.size();
                // A field whose name is not in kClearFields keeps its length and loses its value
                // right here, so passwords, tokens and Author texts do not get into the records. A
                // new field is masked until it is added to that list.
                f.masked = !kClearFields.count(k);
                if (!f.masked)
                    f.value = v;
                r.fields.push_back(std::move(f));
            }
        };
        add("query", p.query);
        add("body", p.body);
        switch (route.kind) {
            case Route::Kind::Endpoint:
                r.endpoint = toString(route.endpoint);
                break;
            case Route::Kind::ProbeSite:
                r.endpoint = "probeSite" + std::to_string(route.site + 1);
                break;
            // handle() serves control requests before it records anything, so in practice this
            // names the paths that are not served.
            case Route::Kind::Control:
            case Route::Kind::Unknown:
                r.endpoint = "unknown";
                break;
        }
        std::lock_guard g(m);
        // Numbers start at 1 and run on after the records are cleared, so an answer still under
        // way cannot be written into the record of a later request.
        r.seq = ++seq;
        records.push_back(std::move(r));
        recordsCv.notify_all();
        return seq;
    }

    // Completes the record by its number and gives a copy for onAnswered. If the records were
    // cleared meanwhile, nothing is changed and the copy is a blank record.
    RecordedRequest finish(std::uint64_t id, int status, const std::string& outcome) {
        std::lock_guard g(m);
        RecordedRequest copy;
        for (auto& r : records) {
            if (r.seq == id) {
                r.status = status;
                r.outcome = outcome;
                copy = r;
            }
        }
        recordsCv.notify_all();
        return copy;
    }

    // ---- routing ------------------------------------------------------------------------
    Route routeOf(const std::string& scheme, const std::string& path) const {
        Route r;
        r.kind = Route::Kind::Endpoint;
        static const std::map<std::string, Endpoint> httpsPaths{
            {"/portal/login", Endpoint::PortalLogin},
            {"/portal/logoff", Endpoint::PortalLogoff},
            {"/wifi/account", Endpoint::WifiAccount},
            {"/wifi/password1", Endpoint::WifiPassword1},
            {"/wifi/password2", Endpoint::WifiPassword2},
            {"/passport/login", Endpoint::Login},
            {"/Set742Cookie.aspx", Endpoint::SignOn},
            {"/passport/uimautoreg", Endpoint::Register},
            {"/update", Endpoint::Update},
            {"/marketing", Endpoint::Marketing},
            {"/statistics", Endpoint::Statistics},
            {"/sync", Endpoint::Sync},
        };
        if (path == "/portal" || path == "/portal/") {
            r.endpoint = Endpoint::Page;
            r.page = "portal";
            return r;
        }
        for (const char* prefix : {"/page/", "/download/"}) {
            // The path has to be longer than the prefix: "/page/help" is the page "help", while
            // "/page/" alone is not found.
            if (path.rfind(prefix, 0) == 0 && path.size() > std::strlen(prefix)) {
                r.endpoint = Endpoint::Page;
                r.page = path.substr(std::strlen(prefix));
                return r;
            }
        }
        if (scheme == "http") {
            if (path.rfind("/_control/", 0) == 0) {
                r.kind = Route::Kind::Control;
                return r;
            }
            if (path == "/hotspot-probe") {
                r.endpoint = Endpoint::HotspotProbe;
                return r;
            }
            if (path.rfind("/site", 0) == 0) {
                const std::size_t end = path.find('/', 5);
                // "/site2/x" has its next slash at 6, so n is the one character "2" and the site
                // is 1; "/site12" has no further slash and n runs to the end.
                const std::string n = path.substr(5, end == std::string::npos ? end : end - 5);
                // At most two digits, so stoi() cannot fail or overflow. "/sitemap" drops out
                // here, "/site0" below as site -1, and both end as unknown paths.
                if (!n.empty() && n.size() < 3 &&
                    std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    const int site = std::stoi(n) - 1;
                    if (site >= 0 && site < static_cast<int>(scenario.probeSites.size())) {
                        r.kind = Route::Kind::ProbeSite;
                        r.site = site;
                        return r;
                    }
                }
            }
        }
        const auto it = httpsPaths.find(path);
        if (it != httpsPaths.end()) {
            r.endpoint = it->second;
            // Served over https only; a request on the plain port is recorded and refused.
            if (scheme == "http")
                r.kind = Route::Kind::Unknown;
            return r;
        }
        r.kind = Route::Kind::Unknown;
        return r;
    }

    // The servers' real ports are used, so addresses in answers fit also when the system chose the
    // ports.
    std::string url(const std::string& scheme, std::string_view pathAndQuery) const {
        const int port = scheme == "https" ? httpsPort : httpPort;
        return scheme + "://127.0.0.1:" + std::to_string(port) + std::string(pathAndQuery);
    }

    // ---- request handling ---------------------------------------------------------------
    void handle(const std::string& scheme, const httplib::Request& req, httplib::Response& res) {
        const Route route = routeOf(scheme, req.path);
        if (route.kind == Route::Kind::Control) {
            control(req, res);
            return;
        }
        Parsed p;
        p.target = req.target;
        // The query is parsed from the raw target, which keeps the fields' order and duplicates
        // for the record.
        const std::size_t q = req.target.find('?');
        if (q != std::string::npos)
            p.query = parseForm(std::string_view(req.target).substr(q + 1));
        p.hop = fieldOf(p.query, kHop) != nullptr;
        if (route.kind == Route::Kind::Endpoint && route.endpoint == Endpoint::Sync) {
            // One field: the contacts journal is XML whose "&" entities are not separators.
            const std::size_t eq = req.body.find('=');
            if (!req.body.empty())
                p.body.emplace_back(req.body.substr(0, eq == std::string::npos ? 0 : eq),
                                    eq == std::string::npos ? req.body : req.body.substr(eq + 1));
        } else if (route.kind == Route::Kind::Endpoint &&
                   (route.endpoint == Endpoint::PortalLogin ||
                    route.endpoint == Endpoint::Register)) {
            // The portal's login form and the registration carry their values as they are.
            p.body = parseRawForm(req.body);
        } else if (route.kind == Route::Kind::Endpoint &&
                   (route.endpoint == Endpoint::Statistics ||
                    req.get_header_value("Content-Type").find("x-www-form-urlencoded") !=
                        std::string::npos)) {
            p.body = parseForm(req.body);
        }
        const Clock::TimePoint arrival = Clock::current().now();
        {
            std::lock_guard g(m);
            // A release is noticed by comparing this number, so it has to be read before record()
            // makes the request visible; read later, it could already include the release a test
            // sent on seeing the record.
            p.releaseGeneration = releaseGeneration;
            p.arrival = arrival;
        }
        const std::uint64_t id = record(scheme, req, p, route);

        Answer a;
        switch (route.kind) {
            case Route::Kind::ProbeSite:
                a = probeSite(route.site, p);
                break;
            case Route::Kind::Endpoint:
                a = endpoint(route, scheme, p);
                break;
            case Route::Kind::Control:
            case Route::Kind::Unknown:
                // Only a path of the https table leaves an endpoint other than Page on an unknown
                // route, so the outcome can tell a wrong scheme from a wrong path. The client gets
                // the same 404 for both.
                a = htmlAnswer(ordinaryPage("Not found"),
                               scheme == "http" && route.endpoint != Endpoint::Page
                                   ? "not served over http"
                                   : "not found",
                               404);
                break;
        }
        // The record is completed and onAnswered called before anything is sent. A client that
        // holds its answer can therefore count on the status being in the record.
        const RecordedRequest done = finish(id, a.status, a.outcome);
        if (options.onAnswered)
            options.onAnswered(done);
        write(a, res);
    }

    static void write(const Answer& a, httplib::Response& res) {
        res.status = a.status;
        for (const auto& [k, v] : a.headers)
            res.set_header(k, v);
        if (!a.drop) {
            res.set_content(a.body, a.contentType);
            return;
        }
        // httplib asks for the body after the handler has returned, when the Answer is gone, so
        // the provider has to share the ownership of the text.
        auto body = std::make_shared<std::string>(a.body);
        // For a body of 101 bytes the client is told 101 and gets 50: the first call sends the
        // bytes 0 to 49, the next one comes with offset 50 and gives up.
        const std::size_t half = body->size() / 2;
        res.set_content_provider(
            body->size(), a.contentType,
            [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < half) {
                    sink.write(body->data() + offset, half - offset);
                    return true;
                }
                return false;  // closes the connection mid-body
            });
    }

    // Waits on the clock; false when the peer stops meanwhile.
    bool delay(Clock::TimePoint arrival, int ms) {
        if (ms <= 0)
            return true;
        std::unique_lock lk(m);
        // Counted from the arrival, so time spent before this point is part of the delay.
        // releaseStalls() does not shorten it, as the predicate looks at stopping only.
        clockCond.waitUntil(lk, arrival + std::chrono::milliseconds(ms), [&] { return stopping; });
        return !stopping;
    }

    // Holds the request until a release, the end of the operator or kStallCap after its arrival,
    // whichever is first, and then answers 503 in each case. A request that saw generation 3 goes
    // on when releaseStalls() makes it 4.
    Answer stall(const Parsed& p) {
        std::unique_lock lk(m);
        clockCond.waitUntil(lk, p.arrival + kStallCap,
                            [&] { return stopping || releaseGeneration != p.releaseGeneration; });
        return htmlAnswer(ordinaryPage("Released"), "stalled", 503);
    }

    // Takes the next reply of the endpoint's plan. It is returned as a copy, so setPlan() may
    // replace the plan while the request is still waiting. Without a plan, or with an empty one,
    // the default reply applies.
    PlannedReply takeReply(Endpoint e, bool hop) {
        std::lock_guard g(m);
        if (hop) {
            // The request after a refresh gets the same reply again, faults and values included,
            // and uses up no step of the plan. The refresh itself is switched off, as the client
            // would otherwise go round forever.
            const auto it = lastReply.find(e);
            PlannedReply r = it == lastReply.end() ? PlannedReply{} : it->second;
            r.metaRefresh = false;
            return r;
        }
        PlannedReply r;
        const auto it = plans.find(e);
        if (it != plans.end() && !it->second.empty()) {
            std::size_t& i = nextReply[e];
            // With a plan of two replies the index goes 0, 1, 2 and stays at 2, and min() turns
            // the 2 into 1: the requests get the first, the second, and then the second again each
            // time.
            r = it->second[std::min(i, it->second.size() - 1)];
            if (i < it->second.size())
                ++i;
        }
        lastReply[e] = r;
        return r;
    }

    // Answers as the scenario lays down for this site in the present link state. The state is read
    // once, so a link change during a stall does not alter the answer. Probe sites have no plan.
    Answer probeSite(int site, const Parsed& p) {
        const std::string state = linkState();
        const ProbeAnswer kind =
            scenario.probeSites[static_cast<std::size_t>(site)].answerIn(state);
        const std::string portal = url("http", "/portal");
        switch (kind) {
            case ProbeAnswer::Ok:
                return htmlAnswer(ordinaryPage("Probe site " + std::to_string(site + 1)), "ok");
            case ProbeAnswer::Empty:
                return htmlAnswer("", "empty");
            case ProbeAnswer::Redirect:
            case ProbeAnswer::RedirectHttps: {
                Answer a = htmlAnswer("", "redirect to portal", 302);
                // The plain redirect names the site it came from ("?from=site1" for site 0), and
                // "from" is a clear field, so the portal's record shows which probe led there.
                a.headers.emplace_back("Location",
                                       kind == ProbeAnswer::Redirect
                                           ? portal + "?from=site" + std::to_string(site + 1)
                                           : url("https", "/portal"));
                return a;
            }
            case ProbeAnswer::MetaRefresh:
                return htmlAnswer(refreshPage(portal), "meta refresh to portal");
            case ProbeAnswer::NotFound:
                return htmlAnswer(ordinaryPage("Not found"), "not found", 404);
            case ProbeAnswer::Stall:
                return stall(p);
        }
        return htmlAnswer("", "?", 500);
    }

    // Applies the planned reply in a fixed order: delay, stall, status, the faults that replace
    // the answer, meta refresh, and only then the endpoint's own handler. What returns earlier
    // changes nothing in the operator: no login, registration or SMS takes place.
    Answer endpoint(const Route& route, const std::string& scheme, const Parsed& p) {
        const Endpoint e = route.endpoint;
        const PlannedReply r = takeReply(e, p.hop);
        if (!delay(p.arrival, r.delayMs))
            return htmlAnswer(ordinaryPage("Stopping"), "stopped", 503);
        if (r.fault == Fault::Stall)
            return stall(p);
        // A planned status wins over the faults below. The body is plain text, and a Location goes
        // out only along with such a status.
        if (r.status != 0) {
            Answer a = htmlAnswer(ordinaryPage("Status " + std::to_string(r.status)),
                                  "status " + std::to_string(r.status), r.status);
            a.contentType = "text/plain; charset=utf-8";
            a.body = "status " + std::to_string(r.status) + "\n";
            if (!r.location.empty())
                a.headers.emplace_back("Location", r.location);
            return a;
        }
        switch (r.fault) {
            case Fault::NonXml: {
                Answer a = htmlAnswer("Service temporarily unavailable\n", "nonXml");
                a.contentType = "text/plain; charset=utf-8";
                return a;
            }
            case Fault::Empty:
                return htmlAnswer("", "empty");
            case Fault::RedirectHttp: {
                Answer a = htmlAnswer("", "redirect to http", 302);
                // Sends the client to the same path and query on the plain port. For an endpoint
                // of the https table that second request, if the client makes it, is recorded and
                // refused with 404.
                a.headers.emplace_back("Location", url("http", p.target));
                return a;
            }
            // A stall has been dealt with above. A drop needs the regular answer first, and is
            // applied at the end.
            case Fault::None:
            case Fault::Drop:
            case Fault::Stall:
                break;
        }
        if (r.metaRefresh) {
            // "/update" becomes "/update?_hop=1" and "/update?a=1" becomes "/update?a=1&_hop=1",
            // so the fields of the first request come again with the second.
            const std::string target =
                p.target + (p.target.find('?') == std::string::npos ? "?" : "&") + kHop + "=1";
            return htmlAnswer(refreshPage(url(scheme, target)), "meta refresh");
        }
        Answer a;
        switch (e) {
            case Endpoint::HotspotProbe:
                a = hotspotProbe(r.values);
                break;
            case Endpoint::PortalLogin:
                a = portalLogin(r.values, p);
                break;
            case Endpoint::PortalLogoff:
                a = portalLogoff(r.values, p);
                break;
            case Endpoint::WifiAccount:
                a = wifiAccount(r.values, p);
                break;
            case Endpoint::WifiPassword1:
            case Endpoint::WifiPassword2:
                a = wifiPassword(r.values, p);
                break;
            case Endpoint::Login:
                a = login(r.values, p);
                break;
            case Endpoint::SignOn:
                a = signOn(r.values, p);
                break;
            case Endpoint::Register:
                a = registration(r.values, p);
                break;
            case Endpoint::Update:
                a = update(r.values);
                break;
            case Endpoint::Marketing:
                a = marketing(r.values);
                break;
            case Endpoint::Statistics:
                a = statistics(r.values);
                break;
            case Endpoint::Sync:
                a = sync(r.values);
                break;
            case Endpoint::Page:
                a = htmlAnswer(ordinaryPage(route.page), "page");
                break;
        }
        // The handler has run by now, so its effects stay although the client receives only half
        // of the answer: a dropped registration has still created the account. A planned meta
        // refresh returns before this point, and the drop then hits the request that follows it.
        if (r.fault == Fault::Drop) {
            a.drop = true;
            a.outcome += " (dropped)";
        }
        return a;
    }

    // ---- WLAN -----------------------------------------------------------------------------
    Answer hotspotProbe(const QJsonObject& v) {
        // Only the state "portal" shows the gateway; in any other state the client finds an
        // ordinary page.
        if (linkState() != "portal")
            return htmlAnswer(ordinaryPage("Hotspot probe"), "online page");
        const std::string loginUrl = jsonText(v, "loginUrl", url("https", "/portal/login"));
        std::string xml = xmlDeclaration() +
                          "<WISPAccessGatewayParam "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
                          "<Redirect>\r\n<AccessProcedure>1.0</AccessProcedure>\r\n"
                          "<AccessLocation>sim-operator</AccessLocation>\r\n"
                          "<LocationName>sim-operator hotspot</LocationName>\r\n";
        // An empty loginUrl in the plan leaves the element out, to give a gateway answer that
        // offers no login.
        if (!loginUrl.empty())
            xml += "<LoginURL>" + xmlEscape(loginUrl) + "</LoginURL>\r\n";
        xml += "<AbortLoginURL>" + xmlEscape(url("https", "/portal/abort")) +
               "</AbortLoginURL>\r\n<MessageType>100</MessageType>\r\n"
               "<ResponseCode>0</ResponseCode>\r\n</Redirect>\r\n</WISPAccessGatewayParam>";
        return htmlAnswer(jsonBool(v, "wrap", true) ? commentWrapped(xml) : xml,
                          loginUrl.empty() ? "gateway answer without LoginURL" : "gateway answer");
    }

    // Checks the posted name and password against the scenario's hotspot accounts, unless the plan
    // forces the verdict. In this code 50 is the verdict that puts the link on line and 100 the
    // refusal.
    Answer portalLogin(const QJsonObject& v, const Parsed& p) {
        const std::string user = valueOf(p.body, "UserName");
        const std::string password = valueOf(p.body, "Password");
        int verdict = 50;
        bool withVerdict = true;
        std::string why;
        const QJsonValue forced = v.value(QStringLiteral("verdict"));
        // A number is taken without looking at the account, so a forced 50 goes on line with any
        // password. The text "none" leaves ResponseCode out and changes no state. Anything else, a
        // missing value too, means the real check.
        if (forced.isDouble()) {
            verdict = forced.toInt();
        } else if (forced.toString() == QLatin1String("none")) {
            withVerdict = false;
        } else {
            const HotspotAccount* found = nullptr;
            for (const auto& a : scenario.hotspotAccounts) {
                if (hotspotPostedName(a, scenario.realmDomain) == user)
                    found = &a;
            }
            if (!found) {
                verdict = 100;
                why = " (unknown account)";
            } else if (found->password != password) {
                verdict = 100;
                why = " (wrong password)";
            }
        }
        std::string logoffUrl;
        const QJsonValue logoff = v.value(QStringLiteral("logoffUrl"));
        if (withVerdict && verdict == 50) {
            const std::string session = hexText(randomBytes(8));
            // The plan may give an address of its own, or false for none. toBool(true) reads a
            // missing value as true, so the default is this operator's logoff address with the new
            // session in it.
            if (logoff.isString())
                logoffUrl = logoff.toString().toStdString();
            else if (logoff.toBool(true))
                logoffUrl = url("https", "/portal/logoff?session=" + session);
            // The state and the session change together under one lock, before the answer goes
            // out, so the client's next probe already meets the new state.
            std::lock_guard g(m);
            setLinkStateLocked("online");
            portalSession = session;
        }
        std::string xml = xmlDeclaration() +
                          "<WISPAccessGatewayParam>\r\n<AuthenticationReply>\r\n"
                          "<MessageType>120</MessageType>\r\n";
        if (withVerdict)
            xml += "<ResponseCode>" + std::to_string(verdict) + "</ResponseCode>\r\n";
        if (!logoffUrl.empty())
            xml += "<LogoffURL>" + xmlEscape(logoffUrl) + "</LogoffURL>\r\n";
        xml += "</AuthenticationReply>\r\n</WISPAccessGatewayParam>";
        return htmlAnswer(jsonBool(v, "wrap", true) ? commentWrapped(xml) : xml,
                          withVerdict ? "verdict " + std::to_string(verdict) + why : "no verdict");
    }

    Answer portalLogoff(const QJsonObject& v, const Parsed& p) {
        std::string outcome = "logoff";
        {
            std::lock_guard g(m);
            // The test for an empty session is needed because a request without one would
            // otherwise equal the empty value that stands for "none". An unknown session changes
            // the outcome text only; the link goes back to "portal" in both cases.
            if (valueOf(p.query, "session") != portalSession || portalSession.empty())
                outcome = "logoff (unknown session)";
            setLinkStateLocked("portal");
            portalSession.clear();
        }
        std::string xml = xmlDeclaration() + "<WISPAccessGatewayParam>\r\n";
        if (jsonBool(v, "reply", true))
            xml +=
                "<LogoffReply>\r\n<MessageType>130</MessageType>\r\n"
                "<ResponseCode>150</ResponseCode>\r\n</LogoffReply>\r\n";
        xml += "</WISPAccessGatewayParam>";
        if (jsonBool(v, "wrap", false))
            return htmlAnswer(commentWrapped(xml), outcome);
        return xmlAnswer(xml, outcome);
    }

    Answer wifiAccount(const QJsonObject& v, const Parsed& p) {
        const std::string imsi = valueOf(p.query, "IMSI");
        const bool checkForm = valueOf(p.query, "CheckRegistered") == "1";
        std::string phone;
        bool registered = false;
        {
            std::lock_guard g(m);
            // A scenario without an IMSI lets the card's number out for any IMSI; otherwise the
            // one asked for has to be the card's.
            if (scenario.card.imsi.empty() || scenario.card.imsi == imsi)
                phone = scenario.card.phone;
            registered = cardRegistered;
        }
        // Three cases: a text in the plan replaces the number, an explicit null withholds it, and
        // a missing key leaves the card's. An empty number leaves the PHONE element out.
        const QJsonValue forcedPhone = v.value(QStringLiteral("phone"));
        if (forcedPhone.isString())
            phone = forcedPhone.toString().toStdString();
        else if (forcedPhone.isNull() && v.contains(QStringLiteral("phone")))
            phone.clear();
        registered = jsonBool(v, "registered", registered);
        std::string xml = "<QUERYPHONENOFROMIMSI>";
        if (!phone.empty())
            xml += "<PHONE>" + xmlEscape(phone) + "</PHONE>";
        xml += std::string("<REGISTERED>") + (registered ? "1" : "0") +
               "</REGISTERED></QUERYPHONENOFROMIMSI>";
        // The registration check reads the answer as plain XML; the WiFi account query finds
        // it inside the comment markers.
        const QJsonValue wrap = v.value(QStringLiteral("wrap"));
        const bool wrapped = wrap.isBool() ? wrap.toBool() : !checkForm;
        const std::string outcome = phone.empty() ? "no phone" : "phone";
        return wrapped ? htmlAnswer(commentWrapped(xml), outcome) : xmlAnswer(xml, outcome);
    }

    Answer wifiPassword(const QJsonObject& v, const Parsed& p) {
        const std::string number = valueOf(p.query, "MobileNumber");
        const QJsonValue codeValue = v.value(QStringLiteral("code"));
        // An explicit null leaves the CODE element out, while a missing key means the code 0.
        const bool withCode = !(codeValue.isNull() && v.contains(QStringLiteral("code")));
        const int code = codeValue.isDouble() ? codeValue.toInt() : 0;
        const std::string codeXml =
            withCode ? "<CODE>" + std::to_string(code) + "</CODE>" : std::string();
        const std::string xml = jsonText(v, "form", "result") == "root"
                                    ? "<ROOT><RESULT>" + codeXml + "</RESULT></ROOT>"
                                    : "<RESULT>" + codeXml + "</RESULT>";
        // The SMS goes out only with a code of 0 or more and only for the card's own number. The
        // first hotspot account under that number supplies the password; if there is none, the
        // answer stays the same and no SMS follows.
        if (withCode && code >= 0 && jsonBool(v, "sms", true) && number == scenario.card.phone) {
            for (const auto& a : scenario.hotspotAccounts) {
                if (a.user == number) {
                    sendSms("您的WiFi密码为" + a.password + "，请妥善保管。", {});
                    break;
                }
            }
        }
        const std::string outcome = withCode ? "code " + std::to_string(code) : "no code";
        return jsonBool(v, "wrap", true) ? htmlAnswer(commentWrapped(xml), outcome)
                                         : xmlAnswer(xml, outcome);
    }

    // ---- account ----------------------------------------------------------------------
    // "<secret>$<stamp>" of an Author under `key`; the stamp must be `stamp` (14 digits).
    static std::optional<std::string> authorSecret(const std::string& author, const WorkingKey& key,
                                                   const std::string& stamp) {
        // Gives nothing for a text that cannot be decrypted, has no "$" or carries another stamp
        // than the request, so an Author is good only along with the UTCTimeStamp it was made for.
        const auto text = decryptText(author, key.key);
        if (!text)
            return std::nullopt;
        const std::string plain = QString::fromStdU16String(*text).toStdString();
        // The last "$" separates, so the secret may hold one itself: "pa$s$20130409090503" gives
        // "pa$s".
        const std::size_t dollar = plain.rfind('$');
        if (dollar == std::string::npos || !isDigits(stamp, 14) ||
            plain.substr(dollar + 1) != stamp) {
            return std::nullopt;
        }
        return plain.substr(0, dollar);
    }

    // Checks account, Author and password in that order and answers with a code, or takes the
    // plan's code unchecked. Tokens go out only with code 0 and a known account, and are kept in
    // sessions for signOn().
    Answer login(const QJsonObject& v, const Parsed& p) {
        const std::string user = valueOf(p.query, "UserName");
        const std::string author = valueOf(p.query, "Author");
        const std::string keyVer = valueOf(p.query, "KeyVer");
        const std::string stamp = valueOf(p.query, "UTCTimeStamp");
        int code = 0;
        std::string errMsg, outcome;
        std::optional<Account> account;
        if (v.value(QStringLiteral("code")).isDouble()) {
            code = v.value(QStringLiteral("code")).toInt();
            outcome = "forced code " + std::to_string(code);
            if (code == 0) {
                std::lock_guard g(m);
                for (const auto& a : accounts) {
                    if (a.user == user)
                        account = a;
                }
                // A forced success needs somebody to name in UserInfo, so an account is made up
                // for an unknown user. It exists for this answer only and is not added to the
                // accounts.
                if (!account)
                    account = Account{user, {}, "U10000"};
            }
        } else {
            {
                // The account is copied under the lock, because a registration on another thread
                // may append to the vector and move its elements.
                std::lock_guard g(m);
                for (const auto& a : accounts) {
                    if (a.user == user)
                        account = a;
                }
            }
            std::optional<std::string> secret;
            // KeyVer picks the key: the first key of the key material, or the passport key if
            // there is one. If both carry the same version, the second is tried when the first
            // does not open the Author.
            for (const WorkingKey* k : {&keys.key1, keys.passport ? &*keys.passport : nullptr}) {
                if (k && k->version == keyVer && !secret)
                    secret = authorSecret(author, *k, stamp);
            }
            if (!account) {
                code = jsonInt(v, "unknownUserCode", -3001);
                errMsg = "帐号不存在";
                outcome = "unknown account";
            } else if (!secret) {
                code = jsonInt(v, "badAuthorCode", -3005);
                errMsg = "认证信息无效";
                outcome = "bad author";
                // Dropping the account keeps tokens out of a refusal, even when the plan sets the
                // refusal's code to 0.
                account.reset();
            } else if (*secret != account->password) {
                code = jsonInt(v, "wrongPasswordCode", -3002);
                errMsg = "密码错误";
                outcome = "wrong password";
                account.reset();
            } else {
                outcome = "login ok";
            }
        }
        errMsg = jsonText(v, "errMsg", errMsg);
        const std::string result =
            "<Result Code=\"" + std::to_string(code) + "\" ErrMsg=\"" + xmlEscape(errMsg) + "\"/>";
        std::string children;
        if (code == 0 && account) {
            std::map<std::string, std::string> tokens{{"Token", newToken()},
                                                      {"UDBToken", newToken()},
                                                      {"UserToken", newToken()},
                                                      {"PassPortToken", newToken()}};
            // The plan may fix the value of a token or add elements of other names. This happens
            // before the session is stored, so signOn() compares with the values the client really
            // received.
            const QJsonObject fixed = v.value(QStringLiteral("tokens")).toObject();
            for (auto it = fixed.begin(); it != fixed.end(); ++it)
                tokens[it.key().toStdString()] = it.value().toString().toStdString();
            {
                std::lock_guard g(m);
                sessions.push_back(tokens);
            }
            children = "<UserInfo UserID=\"" + xmlEscape(account->userId) + "\" UserName=\"" +
                       xmlEscape(account->user) + "\"/>";
            for (const auto& [name, value] : tokens)
                children += "<" + name + " Val=\"" + xmlEscape(value) + "\"/>";
            children += "<SmsGateway Val=\"" + xmlEscape(scenario.smsFrom) + "\"/>";
        }
        std::string body = xmlDeclaration() + "<PassportLogin>";
        // The plan can leave the Result element out or put it after the user's data, to vary what
        // the client has to read.
        const bool withResult = jsonBool(v, "result", true);
        if (jsonText(v, "order", "resultFirst") == "userInfoFirst")
            body += children + (withResult ? result : "");
        else
            body += (withResult ? result : "") + children;
        body += "</PassportLogin>";
        if (!withResult)
            outcome += " (no Result)";
        return xmlAnswer(body, outcome);
    }

    // Sends the client on to RedirectUrl if it shows the tokens of a login. "check" set to false
    // in the plan lets any request pass.
    Answer signOn(const QJsonObject& v, const Parsed& p) {
        const std::string target = valueOf(p.query, "RedirectUrl");
        bool known = !jsonBool(v, "check", true);
        {
            std::lock_guard g(m);
            for (const auto& s : sessions) {
                bool all = true;
                // The four tokens must come from one and the same login; a mix of two sessions is
                // refused. Sessions are not removed, so those of an earlier login still pass.
                for (const char* name : {"PassPortToken", "UDBToken", "UserToken", "Token"}) {
                    const auto it = s.find(name);
                    all = all && it != s.end() && fieldOf(p.query, name) &&
                          *fieldOf(p.query, name) == it->second;
                }
                known = known || all;
            }
        }
        if (!known)
            return htmlAnswer(ordinaryPage("Sign-on refused"), "sign-on refused", 403);
        // Only an absolute http or https address is accepted as the target; a missing or relative
        // one gives 400, though the tokens were right.
        if (target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0)
            return htmlAnswer(ordinaryPage("No target"), "sign-on without target", 400);
        Answer a = htmlAnswer("", "sign-on ok", 302);
        a.headers.emplace_back("Location", target);
        return a;
    }

    // Registers the card: the Author, opened with regKey1, must hold its IMSI. After that the
    // plan's "result" decides between success, an error, an answer without Result and a change of
    // keys.
    Answer registration(const QJsonObject& v, const Parsed& p) {
        const std::string author = valueOf(p.body, "Author");
        const std::string keyVer = valueOf(p.body, "KeyVer");
        const std::string stamp = valueOf(p.body, "UTCTimeStamp");
        WorkingKey key1, key2;
        {
            // Both keys are copied at once, so that a rotation on another thread cannot give this
            // request an old key with a new one.
            std::lock_guard g(m);
            key1 = regKey1;
            key2 = regKey2;
        }
        // The version has to be the current one. After a rotation from "1" to "2" a request with
        // KeyVer 1 gets the same refusal as a damaged Author.
        const auto imsi = keyVer == key1.version ? authorSecret(author, key1, stamp) : std::nullopt;
        if (!imsi || (!scenario.card.imsi.empty() && *imsi != scenario.card.imsi)) {
            const int code = jsonInt(v, "badAuthorCode", -3005);
            return xmlAnswer(xmlDeclaration() + "<Root><Result Code=\"" + std::to_string(code) +
                                 "\" ErrMsg=\"认证信息无效\"/></Root>",
                             "bad author");
        }
        const std::string result = jsonText(v, "result", "ok");
        if (result == "rotate" || result == "rotateBad") {
            // The version counts up by one: "3" becomes "4". atoi() gives 0 for a text that is no
            // number, which makes the next version "1".
            const std::string next = std::to_string(std::atoi(key1.version.c_str()) + 1);
            std::string val;
            if (result == "rotate") {
                WorkingKey n1 = makeWorkingKey(keys.keyFileKey, next);
                WorkingKey n2 = makeWorkingKey(keys.keyFileKey, next);
                // The new keys are packed with the old key2, the one the client still holds. They
                // take effect here before the answer leaves, so the client's repeated request has
                // to use them already.
                val = rotationVal(n1, n2, key2.key);
                std::lock_guard g(m);
                regKey1 = std::move(n1);
                regKey2 = std::move(n2);
            } else {
                // A bad rotation names a new version but leaves the keys alone, so a client that
                // keeps its old ones can still register.
                val = encryptText(u"no separator here", key2.key);
            }
            return xmlAnswer(
                xmlDeclaration() +
                    "<Root><Result Code=\"999999\" ErrMsg=\"密钥已更新\"/><Key Val=\"" + val +
                    "\" Ver=\"" + next + "\"/></Root>",
                result == "rotate" ? "rotated to " + next : "bad rotation");
        }
        std::string userName = scenario.card.phone + "@" + scenario.mailDomain;
        const std::string userInfo = jsonBool(v, "userInfo", true)
                                         ? "<UserInfo UserName=\"" + xmlEscape(userName) + "\"/>"
                                         : std::string();
        if (result == "error") {
            const int code = jsonInt(v, "code", -1);
            std::string element = "<Result Code=\"" + std::to_string(code) + "\"";
            if (v.contains(QStringLiteral("errMsg")))
                element += " ErrMsg=\"" + xmlEscape(jsonText(v, "errMsg", "")) + "\"";
            return xmlAnswer(xmlDeclaration() + "<Root>" + element + "/></Root>",
                             "error " + std::to_string(code));
        }
        const bool withResult = result != "noResult";
        // The account is created only when both the user's name and the SMS are to go out, since
        // the SMS is the only way the password reaches the client. Otherwise the accounts and the
        // registered state remain as they are.
        if (!userInfo.empty() && jsonBool(v, "sms", true)) {
            const std::string password = randomDigits(6);
            {
                std::lock_guard g(m);
                // The id follows from the number of accounts before this one: with two present it
                // is "U20003". Registering again appends a second entry of the same name, and
                // login() then goes by the newer password.
                accounts.push_back(
                    Account{userName, password, "U" + std::to_string(20001 + accounts.size())});
                cardRegistered = true;
            }
            std::string text =
                jsonText(v, "smsText", "恭喜您注册成功！您的Lumora帐号是{user}，密码为{password}");
            for (const auto& [placeholder, value] :
                 {std::pair<std::string, std::string>{"{user}", userName},
                  {"{password}", password}}) {
                // Replaces every occurrence, starting the search afresh each time. A value must
                // not contain its own placeholder, or the loop would not end.
                for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
                    text.replace(at, placeholder.size(), value);
            }
            // The account already exists when the SMS is scheduled, so a client can log in the
            // moment it reads the password.
            sendSms(text, std::chrono::milliseconds(jsonInt(v, "smsDelayMs", 0)));
        }
        return xmlAnswer(xmlDeclaration() + "<Root>" +
                             (withResult ? "<Result Code=\"0\" ErrMsg=\"\"/>" : "") + userInfo +
                             "</Root>",
                         withResult ? "registered" : "registered (no Result)");
    }

    // ---- client services ----------------------------------------------------------------
    Answer update(const QJsonObject& v) {
        // A number under "value" wins; without it, "update" gives 1 or 0, and 1 if neither is set.
        const int value = jsonInt(v, "value", jsonBool(v, "update", true) ? 1 : 0);
        std::string item = "<item><descript>" +
                           xmlEscape(jsonText(v, "description", "修复了若干问题，提高了稳定性。")) +
                           "</descript>";
        const QJsonValue u = v.value(QStringLiteral("url"));
        // An explicit null leaves the package list out. A missing key gives an address on this
        // server, which routeOf() answers as a page under "/download/".
        if (!(u.isNull() && v.contains(QStringLiteral("url")))) {
            const std::string address = u.isString()
                                            ? u.toString().toStdString()
                                            : url("https", "/download/LumoraClient-2.1.0.deb");
            item += "<pkgxmls><pkgxml><pkglist><pkg><url>" + xmlEscape(address) +
                    "</url></pkg></pkglist></pkgxml></pkgxmls>";
        }
        item += "</item>";
        return xmlAnswer(xmlDeclaration() + "<response><value>" + std::to_string(value) +
                             "</value><updates>" + item + "</updates></response>",
                         "update value " + std::to_string(value));
    }

    Answer marketing(const QJsonObject& v) {
        std::string body = xmlDeclaration() +
                           "<Interface><ConfigClient><Item><Name>SendMessageInterval</Name>"
                           "<Value>" +
                           std::to_string(jsonInt(v, "interval", 600)) +
                           "</Value></Item></ConfigClient><ReturnInformation><UpdateTime>" +
                           xmlEscape(jsonText(v, "updateTime", "20130409090503")) +
                           "</UpdateTime></ReturnInformation>";
        const std::string message = jsonText(v, "message", "");
        if (!message.empty())
            body += "<NewMessage>" + message + "</NewMessage>";
        body += "</Interface>";
        return xmlAnswer(body, message.empty() ? "marketing" : "marketing with message");
    }

    Answer statistics(const QJsonObject& v) {
        const bool accept = jsonBool(v, "accept", true);
        return xmlAnswer(
            xmlDeclaration() + "<Response><value>" + (accept ? "1" : "0") + "</value></Response>",
            accept ? "accepted" : "refused");
    }

    Answer sync(const QJsonObject& v) {
        const QJsonValue err = v.value(QStringLiteral("errCode"));
        // The plan may write the code as a number or as a text; 5 and "5" give the same answer,
        // and a missing one gives "0".
        const std::string errCode =
            err.isDouble() ? std::to_string(err.toInt()) : jsonText(v, "errCode", "0");
        std::string body = xmlDeclaration() + "<Sync><ErrCode>" + xmlEscape(errCode) +
                           "</ErrCode><TimeStamp>" +
                           xmlEscape(jsonText(v, "timeStamp", "20130409090503")) + "</TimeStamp>";
        if (jsonBool(v, "deleteAll", false))
            body += "<DeleteAll>1</DeleteAll>";
        // The plan's "xml" is inserted as it is, as further elements of the Sync answer.
        body += jsonText(v, "xml", "") + "</Sync>";
        return xmlAnswer(body, "sync errCode " + errCode);
    }

    // ---- state and control ----------------------------------------------------------------
    // The world's links up, newest last: files the card, the dial daemon and the radio world
    // keep in the run folder (sim/links/LinkBoard.h).
    std::vector<links::Link> linksUp() const { return links::read(options.runFolder + "/links"); }
    static std::string identity(const links::Link& l) {
        // The time is part of the identity: a link that goes down and comes up again under the
        // same name is a new one, and a login made on the old one no longer holds.
        return l.name() + "@" + std::to_string(l.since);
    }

    // The newest link's state (as changed while it lasts, else as its kind gives), or the idle
    // state while no link is up.
    std::string linkStateLocked() const {
        const auto up = linksUp();
        if (up.empty())
            return idleLink;
        if (const auto it = linkChanges.find(identity(up.back())); it != linkChanges.end())
            return it->second;
        return linkStateOf(scenario, up.back().kind);
    }

    // Call with m held. Changes the newest link only, or the idle state when none is up. A hotspot
    // logged in to "online" keeps that while a dial above it is up, and shows it again when the
    // dial has ended.
    void setLinkStateLocked(const std::string& state) {
        const auto up = linksUp();
        // Changes of links that are gone from the board are forgotten here, so the map holds no
        // more entries than there are links up.
        std::erase_if(linkChanges, [&](const auto& change) {
            return std::none_of(up.begin(), up.end(),
                                [&](const links::Link& l) { return identity(l) == change.first; });
        });
        if (up.empty())
            idleLink = state;
        else
            linkChanges[identity(up.back())] = state;
    }

    std::string linkState() const {
        std::lock_guard g(m);
        return linkStateLocked();
    }

    void setPlan(Endpoint e, Plan plan) {
        std::lock_guard g(m);
        plans[e] = std::move(plan);
        // A new plan starts with its first reply. lastReply is left alone, so a client in the
        // middle of a meta refresh still gets the reply that sent it round.
        nextReply[e] = 0;
    }

    void releaseStalls() {
        {
            std::lock_guard g(m);
            ++releaseGeneration;
        }
        clockCond.notify_all();
    }

    QJsonArray recordsJson() const {
        QJsonArray out;
        std::lock_guard g(m);
        for (const auto& r : records) {
            QJsonObject o;
            o[QStringLiteral("seq")] = static_cast<qint64>(r.seq);
            o[QStringLiteral("scheme")] = QString::fromStdString(r.scheme);
            o[QStringLiteral("method")] = QString::fromStdString(r.method);
            o[QStringLiteral("host")] = QString::fromStdString(r.host);
            o[QStringLiteral("path")] = QString::fromStdString(r.path);
            QJsonArray keys;
            for (const auto& k : r.queryKeys)
                keys.append(QString::fromStdString(k));
            o[QStringLiteral("queryKeys")] = keys;
            QJsonArray fields;
            for (const auto& f : r.fields) {
                QJsonObject fo;
                fo[QStringLiteral("source")] = QString::fromStdString(f.source);
                fo[QStringLiteral("key")] = QString::fromStdString(f.key);
                // A masked field shows its length in place of a value, so the reader of the JSON
                // can see that it was masked.
                if (f.masked)
                    fo[QStringLiteral("length")] = static_cast<qint64>(f.length);
                else
                    fo[QStringLiteral("value")] = QString::fromStdString(f.value);
                fields.append(fo);
            }
            o[QStringLiteral("fields")] = fields;
            o[QStringLiteral("bodyLength")] = static_cast<qint64>(r.bodyLength);
            o[QStringLiteral("endpoint")] = QString::fromStdString(r.endpoint);
            o[QStringLiteral("status")] = r.status;
            o[QStringLiteral("outcome")] = QString::fromStdString(r.outcome);
            out.append(o);
        }
        return out;
    }

    // Lets a person or a script steer a running operator over plain http: read or set the link
    // state, read or clear the records, release stalls, set a plan. These requests are not
    // recorded, so they do not disturb what a test counts.
    void control(const httplib::Request& req, httplib::Response& res) {
        const std::string what = req.path.substr(std::strlen("/_control/"));
        const bool post = req.method == "POST";
        Fields query;
        const std::size_t q = req.target.find('?');
        if (q != std::string::npos)
            query = parseForm(std::string_view(req.target).substr(q + 1));
        if (what == "link" && !post) {
            res.set_content(linkState() + "\n", "text/plain");
        } else if (what == "link" && post && !valueOf(query, "state").empty()) {
            {
                std::lock_guard g(m);
                setLinkStateLocked(valueOf(query, "state"));
            }
            res.set_content(linkState() + "\n", "text/plain");
        } else if (what == "requests" && !post) {
            res.set_content(QJsonDocument(recordsJson()).toJson().toStdString(),
                            "application/json");
        } else if (what == "requests/clear" && post) {
            std::lock_guard g(m);
            records.clear();
        } else if (what == "release" && post) {
            releaseStalls();
        } else if (what == "plan" && post) {
            const auto e = endpointFromName(valueOf(query, "endpoint"));
            QJsonParseError perr;
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &perr);
            // Stands for an unknown endpoint, whatever the body is. The other two cases, text that
            // is no JSON and a plan that parsePlan() rejects, put their own message here.
            std::string error = "unknown endpoint";
            std::optional<Plan> plan;
            if (e && perr.error == QJsonParseError::NoError)
                plan = parsePlan(
                    *e, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), &error);
            else if (e)
                error = "not JSON: " + perr.errorString().toStdString();
            if (!plan) {
                res.status = 400;
                res.set_content(error + "\n", "text/plain");
                return;
            }
            // A plan can only have come about with a known endpoint, so *e is valid here.
            setPlan(*e, std::move(*plan));
        } else {
            res.status = 404;
            res.set_content("unknown control request\n", "text/plain");
        }
    }
};

SimOperator::SimOperator(Scenario scenario, OperatorOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->scenario = std::move(scenario);
    impl_->options = std::move(options);
    // If start() throws, the destructor of SimOperator does not run, and destroying Impl with a
    // thread still joinable would end the process. So stop() joins whatever was started before the
    // exception goes on.
    try {
        impl_->start();
    } catch (...) {
        impl_->stop();
        throw;
    }
}

SimOperator::~SimOperator() {
    stop();
}

void SimOperator::stop() {
    impl_->stop();
}

int SimOperator::httpPort() const {
    return impl_->httpPort;
}
int SimOperator::httpsPort() const {
    return impl_->httpsPort;
}
std::string SimOperator::httpUrl(std::string_view pathAndQuery) const {
    return impl_->url("http", pathAndQuery);
}
std::string SimOperator::httpsUrl(std::string_view pathAndQuery) const {
    return impl_->url("https", pathAndQuery);
}
std::string SimOperator::caFile() const {
    return impl_->caFile;
}
// The index counts from 0 and the address from 1: index 0 gives "/site1/". It is not checked
// against probeSiteCount(), and the address of a site beyond it is answered with 404.
std::string SimOperator::probeSiteUrl(int index) const {
    return httpUrl("/site" + std::to_string(index + 1) + "/");
}
int SimOperator::probeSiteCount() const {
    return static_cast<int>(impl_->scenario.probeSites.size());
}
std::string SimOperator::portalUrl(bool https) const {
    return https ? httpsUrl("/portal") : httpUrl("/portal");
}
std::string SimOperator::hotspotProbeUrl() const {
    return httpUrl("/hotspot-probe");
}
std::string SimOperator::signOnUrl() const {
    return httpsUrl("/Set742Cookie.aspx");
}
// Needs no lock: the scenario is not changed after the start. Accounts, plans and link state that
// change live in Impl's own copies.
const Scenario& SimOperator::scenario() const {
    return impl_->scenario;
}
std::string SimOperator::linkState() const {
    return impl_->linkState();
}
void SimOperator::setLinkState(const std::string& state) {
    std::lock_guard g(impl_->m);
    impl_->setLinkStateLocked(state);
}
void SimOperator::setPlan(Endpoint e, Plan plan) {
    impl_->setPlan(e, std::move(plan));
}
void SimOperator::releaseStalls() {
    impl_->releaseStalls();
}
// Replaces the delivery to the card; an empty hook discards the messages. The previous hook may
// still be running on the job thread when this returns, so what it uses must live on until then.
void SimOperator::setSmsHook(SmsHook hook) {
    std::lock_guard g(impl_->m);
    impl_->smsHook = std::move(hook);
}

// A copy, so the caller can go through it while further requests come in; records in it that were
// unanswered stay so.
std::vector<RecordedRequest> SimOperator::requests() const {
    std::lock_guard g(impl_->m);
    return impl_->records;
}

std::vector<RecordedRequest> SimOperator::requests(std::string_view endpoint) const {
    std::lock_guard g(impl_->m);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->records) {
        if (r.endpoint == endpoint)
            out.push_back(r);
    }
    return out;
}

void SimOperator::clearRequests() {
    std::lock_guard g(impl_->m);
    impl_->records.clear();
}

namespace {
// Waits until at least n records match, by real time, so a test whose simulated clock stands still
// runs into its limit too. An empty endpoint counts all requests. A status other than 0 marks a
// record as answered. record() and finish() wake it, and each time it counts afresh, so records
// cleared meanwhile no longer count. False when the limit passes first.
bool waitFor(std::mutex& m, std::condition_variable& cv, const std::vector<RecordedRequest>& rs,
             std::string_view endpoint, std::size_t n, bool answered,
             std::chrono::milliseconds limit) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, limit, [&] {
        std::size_t count = 0;
        for (const auto& r : rs) {
            if ((endpoint.empty() || r.endpoint == endpoint) && (!answered || r.status != 0))
                ++count;
        }
        return count >= n;
    });
}
}  // namespace

// Answered means that finish() has run; the answer itself may still be on its way to the client.
bool SimOperator::waitForAnswered(std::string_view endpoint, std::size_t n,
                                  std::chrono::milliseconds limit) const {
    return waitFor(impl_->m, impl_->recordsCv, impl_->records, endpoint, n, true, limit);
}

// Also counts requests that are delayed or stalled, which makes it the one to use before
// releaseStalls() or an advance of the clock.
bool SimOperator::waitForArrived(std::string_view endpoint, std::size_t n,
                                 std::chrono::milliseconds limit) const {
    return waitFor(impl_->m, impl_->recordsCv, impl_->records, endpoint, n, false, limit);
}

std::string SimOperator::requestsJson() const {
    return QJsonDocument(impl_->recordsJson()).toJson().toStdString();
}

// Includes the accounts created by registrations, with their generated passwords, so a test can
// compare them with what the SMS said.
std::vector<Account> SimOperator::accounts() const {
    std::lock_guard g(impl_->m);
    return impl_->accounts;
}

}  // namespace lumora::sim
