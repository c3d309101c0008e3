/*
 * Runs one record's request on the calling thread and writes the outcome into the record before
 * the completion sees it.
 */
#include "LMNetMgr/LMRedirectUrl.h"

#include "webinterface/HttpAccess.h"
#include "webinterface/LMHttpData.h"

namespace {
constexpr qint64 kFailedStatus = 404;
}

LMRedirectUrl::LMRedirectUrl(Completion completion) : completion_(std::move(completion)) {}

LMRedirectUrl::~LMRedirectUrl() = default;

bool LMRedirectUrl::sendHttpRequest(const std::shared_ptr<LMHttpData>& record,
                                    lumora::http::CancelToken* cancel) {
    if (!record)
        return false;
    // A sender of its own: the queue's shared one serialises its transfers.
    HttpAccess access;
    const HttpAccess::Outcome o = access.fetch(*record, cancel);
    // Tested before the failure branch, so that a cancelled transfer is not marked as a 404.
    if (o.cancelled)
        return o.sent;
    if (!o.sent || !o.received) {
        record->setResult(false);
        record->setStateCode(kFailedStatus);
    } else {
        record->setStateCode(o.stateCode);
        record->setResponse(o.response);
        // The status plays no part: a 500 with a body gives true, a 200 without one false.
        record->setResult(!o.response.isEmpty());
    }
    if (completion_)
        completion_(record);
    return o.sent;
}
