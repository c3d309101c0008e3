/*
 * Sends the request a record describes and writes the result back into it. fetch() only reads the
 * record and gathers an Outcome, following page-level refreshes itself in a loop, while apply()
 * does the writing; sendRequestWithHttpData() runs the two in that order. The session is shared
 * between callers, so a mutex lets one fetch run at a time, with all its hops.
 */
#include "webinterface/HttpAccess.h"

#include <QFile>
#include <QtGlobal>
#include <chrono>

#include "platform/foundation/Deployment.h"
#include "platform/http/Url.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/MetaRefresh.h"
#include "webinterface/WebLog.h"

namespace http = lumora::http;

std::size_t HttpAccess::maxAnswerBytes() {
    // Read once, at the first call; a later change of the setting has no effect in this process.
    // Missing, unparsable, zero or negative values give the library's default.
    static const std::size_t limit = [] {
        const qlonglong v = lumora::clientSetting(QStringLiteral("HttpMaxBodyBytes")).toLongLong();
        return v > 0 ? std::size_t(v) : http::kDefaultMaxBodyBytes;
    }();
    return limit;
}

HttpAccess& HttpAccess::defaultAccess() {
    // Allocated and not deleted, so no destructor runs at exit while another thread or static
    // object may still be using it.
    static HttpAccess* access = new HttpAccess;  // lives until the process ends
    return *access;
}

HttpAccess::HttpAccess() = default;
HttpAccess::~HttpAccess() = default;

http::Request HttpAccess::requestForTargetURL(const std::string& url, const std::string& method,
                                              const std::string& body, double timeOutSeconds) {
    http::Request req;
    req.url = url;
    req.method = method;
    // The comparison is case-sensitive, and a body passed along with "GET" is dropped.
    if (method == "GET") {
        req.headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
    } else {
        req.body = body;
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    req.headers.emplace_back("User-Agent", "LumoraClient");
    req.maxBodyBytes = maxAnswerBytes();
    // A time-out of zero or less would end every transfer at once; such records get the
    // record's default.
    const double seconds = timeOutSeconds > 0 ? timeOutSeconds : 30.0;
    // Fractions are kept as far as the clock's unit allows, so 2.5 seconds does not become 2. Each
    // hop builds a new request and so gets the full time-out again.
    req.timeout =
        std::chrono::duration_cast<lumora::Clock::Duration>(std::chrono::duration<double>(seconds));
    // A deployment's own authority (the simulated operator's in a simulated run).
    req.caFile =
        QFile::encodeName(lumora::clientSettingText(QStringLiteral("ExtraCAFile"))).toStdString();
    return req;
}

HttpAccess::Outcome HttpAccess::fetch(const LMHttpData& record, http::CancelToken* cancel) {
    std::lock_guard g(m_);
    Outcome out;
    // Working copies, because a page redirect can change the address, the method and the body
    // while the record stays as it was.
    std::string url = record.url().toStdString();
    std::string method = record.method().toStdString();
    std::string body = method == "GET" ? std::string() : record.body().toUtf8().toStdString();
    const double timeOut = record.timeOut();

    // Returns before `sent` is set, which apply() turns into a false result with state code -1.
    if (!http::isHttpUrl(url)) {
        lumora::web::log(QStringLiteral("request not sent: no http or https address"));
        return out;
    }
    lumora::web::log(
        QStringLiteral("Directing to: %1").arg(QString::fromStdString(http::hostAndPath(url))));
    out.sent = true;
    // The count is of page refreshes only, not of the redirects listed in the response. With a
    // limit of 5, up to six requests go out, and a refresh in the sixth page ends the loop as a
    // failure.
    for (int metaHops = 0;; ++metaHops) {
        lumora::web::log(QStringLiteral("Request was sent. Waitting for response."));
        const http::Response r =
            session_.perform(requestForTargetURL(url, method, body, timeOut), cancel);
        for (const auto& hop : r.redirects)
            lumora::web::log(QStringLiteral("Redirect to: %1")
                                 .arg(QString::fromStdString(http::hostAndPath(hop))));
        // Checked ahead of the general failure case, so that a cancelled request leaves the record
        // untouched instead of marking it failed.
        if (r.error == http::Error::Cancelled) {
            out.cancelled = true;
            return out;
        }
        if (!r.completed()) {
            lumora::web::log(QStringLiteral("request to %1 failed: %2 (%3)")
                                 .arg(QString::fromStdString(http::hostAndPath(r.url)),
                                      QString::fromUtf8(http::toString(r.error)))
                                 .arg(r.errorCode()));
            out.received = false;
            // Here the state code is the transfer's error code; once a response completes it is
            // the HTTP status.
            out.stateCode = r.errorCode();
            return out;
        }
        out.stateCode = r.status;
        const auto next = lumora::web::findMetaRefreshUrl(r.body);
        if (!next) {
            // Any completed response counts as received, a 404 included; callers have to look at
            // the state code to tell them apart.
            out.received = true;
            out.response = QByteArray::fromStdString(r.body);
            return out;
        }
        lumora::web::log(QStringLiteral("doc redirect"));
        if (metaHops >= kMaxMetaRefreshHops) {
            lumora::web::log(
                QStringLiteral("[httpInterface] too many page redirects, stopped at %1")
                    .arg(QString::fromStdString(http::hostAndPath(r.url))));
            out.received = false;
            out.stateCode = -1;
            return out;
        }
        lumora::web::log(QStringLiteral("[httpInterface] redirect to Url:%1")
                             .arg(QString::fromStdString(http::hostAndPath(*next))));
        // A body meant for one host is not passed on to another: the request becomes a GET and
        // stays one for later hops. On the same host a POST is repeated with its body. The
        // comparison uses the response's address, which may differ from the one requested.
        if (!http::sameHost(r.url, *next) && method != "GET") {
            method = "GET";
            body.clear();
        }
        url = *next;
    }
}

void HttpAccess::apply(LMHttpData& record, const Outcome& o) {
    if (o.cancelled)
        return;
    if (!o.sent) {
        record.setResult(false);
        record.setStateCode(-1);
        return;
    }
    record.setStateCode(o.stateCode);
    // After a failure the response already in the record is left as it was.
    if (o.received)
        record.setResponse(o.response);
    record.setResult(o.received);
}

bool HttpAccess::sendRequestWithHttpData(const std::shared_ptr<LMHttpData>& record,
                                         http::CancelToken* cancel) {
    if (!record)
        return false;
    const Outcome o = fetch(*record, cancel);
    apply(*record, o);
    // True means that a request went out, even if it failed or was cancelled; success is read from
    // the record. A null record gives false.
    return o.sent;
}
