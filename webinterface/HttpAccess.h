#pragma once
// The sender of the access queue: runs one record's request to its end on the calling thread,
// following HTTP redirects (platform/http) and HTML meta-refresh redirects (MetaRefresh.h).
//
// Every request carries "User-Agent: LumoraClient"; a GET carries
// "Content-Type: text/xml; charset=utf-8" and no body; any other method sends the body's UTF-8
// bytes as "application/x-www-form-urlencoded" with their "Content-Length".
//
// Meta-refresh redirects: at most kMaxMetaRefreshHops are followed (another one ends the record
// with result 0 and state code -1); only http and https addresses; the address keeps its case;
// a hop to another host goes as a GET without the body, so a body that carries an account or a
// token never reaches another host.
//
// An answer larger than maxAnswerBytes() ends the record's transfer with state code -1103
// (platform/http: Error::ResponseTooLarge).
//
// The console shows the host and path of each address, never its query, the body or headers.
//
// Thread contract: one transfer at a time (the queue's worker); cancel() from any thread.
#include <QByteArray>
#include <memory>
#include <mutex>

#include "platform/http/Http.h"

class LMHttpData;

class HttpAccess {
  public:
    static constexpr int kMaxMetaRefreshHops = 5;

    // What one sending found; apply() writes it into the record.
    struct Outcome {
        bool sent = false;       // the transfer ran (false: the request could not be built)
        bool cancelled = false;  // ended by a CancelToken: the record is left as it was
        bool received = false;   // an answer was received to its end
        qint64 stateCode = -1;
        QByteArray response;
    };

    // The process's sender (used by LMAccessQueue::defaultQueue()).
    static HttpAccess& defaultAccess();

    HttpAccess();
    ~HttpAccess();
    HttpAccess(const HttpAccess&) = delete;
    HttpAccess& operator=(const HttpAccess&) = delete;

    // fetch() and apply() in one: true when the transfer ran.
    bool sendRequestWithHttpData(const std::shared_ptr<LMHttpData>& record,
                                 lumora::http::CancelToken* cancel = nullptr);

    // Runs the record's request (its url, method, body and time-out as they are now) to its
    // end; `cancel` may end it from another thread.
    Outcome fetch(const LMHttpData& record, lumora::http::CancelToken* cancel = nullptr);

    // Writes an outcome into the record: result, state code and (when received) response; a
    // request that was not sent gets state code -1; a cancelled one is left as it was.
    static void apply(LMHttpData& record, const Outcome& outcome);

    // The largest answer a record may get: the deployment setting "HttpMaxBodyBytes"
    // (ClientSettings.plist), 8 MiB when it is not set. Read once.
    static std::size_t maxAnswerBytes();

    // The transfer request for one address (the headers above; `timeOutSeconds` for each hop;
    // the client setting "ExtraCAFile", when set, trusted besides the system's store).
    static lumora::http::Request requestForTargetURL(const std::string& url,
                                                     const std::string& method,
                                                     const std::string& body,
                                                     double timeOutSeconds);

  private:
    std::mutex m_;  // one transfer at a time
    lumora::http::Session session_;
};
