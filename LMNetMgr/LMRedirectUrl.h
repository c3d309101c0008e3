#pragma once
// LMRedirectUrl: the sender of one LMHttpData record that the WiFi password requests use
// instead of the web interface queue (they run on a thread of their own, associated with a
// hotspot). It runs the record's request on the calling thread (HttpAccess::fetch: HTTP
// redirects and the HTML "refresh" redirects of the operator's pages, each at most 5 hops and
// only to http or https) and completes the record like the queue does.
//
// Completion (once per send, on the sending thread): a request that fails gets result false
// and state code 404; an answer with a body gets the body, its status and result true; an
// empty answer gets its status and result false (a failure, never a silent end). A send
// cancelled through its token completes nothing.
//
// Threads: one send at a time per object; cancel tokens from any thread.
#include <QString>
#include <functional>
#include <memory>

#include "platform/http/Http.h"

class LMHttpData;

class LMRedirectUrl {
  public:
    using Completion = std::function<void(const std::shared_ptr<LMHttpData>& record)>;

    explicit LMRedirectUrl(Completion completion);
    ~LMRedirectUrl();
    LMRedirectUrl(const LMRedirectUrl&) = delete;
    LMRedirectUrl& operator=(const LMRedirectUrl&) = delete;

    // Sends `record` now and returns after its completion (none when cancelled). False when
    // the record is null or its address is no http or https address (it is still completed,
    // as a failure).
    bool sendHttpRequest(const std::shared_ptr<LMHttpData>& record,
                         lumora::http::CancelToken* cancel = nullptr);

  private:
    Completion completion_;
};
