/*
 * Requests a URL with the HTTP layer's own redirects switched off and walks the chain here, one
 * hop per loop turn. A single deadline covers the whole chain, and each redirect target is
 * compared with the portal forms before it is requested. Once an answer names no further target,
 * its body is searched for a meta refresh and the probe style decides how much a bad status or an
 * empty body matters. No state is kept between calls.
 */
#include "LMNetMgr/NetProbe.h"

#include <algorithm>

#include "platform/http/Url.h"
#include "webinterface/MetaRefresh.h"

namespace lmnet {
namespace {

namespace http = lumora::http;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

// 301 counts but 302 does not. A redirect status is judged here only when the answer gave no
// target to follow.
bool realAnswer(long status) {
    return status >= 200 && status <= 301;
}

// Takes the outcome by value so that the status and body gathered so far travel with the flag.
ProbeOutcome ending(ProbeOutcome out, int flag, std::string reason) {
    out.flag = flag;
    out.reason = std::move(reason);
    return out;
}

}  // namespace

// The form may stand anywhere in the address, the query included. Empty forms must be skipped: an
// empty text is found in every string, so each address would count as the portal.
bool pointsAtPortal(std::string_view url, const std::vector<std::string>& portalForms) {
    const std::string target = lower(url);
    return std::any_of(portalForms.begin(), portalForms.end(), [&](const std::string& form) {
        return !form.empty() && target.find(lower(form)) != std::string::npos;
    });
}

ProbeOutcome runProbe(http::Session& session, const std::string& url, const ProbeSettings& settings,
                      ProbeStyle style, http::CancelToken* cancel) {
    lumora::Clock& clock = lumora::Clock::current();
    const auto deadline = clock.now() + settings.limit;
    ProbeOutcome out;
    std::string current = url;
    for (int hop = 0;; ++hop) {
        if (!http::isHttpUrl(current))
            return ending(std::move(out), kFlagOffline, "not an http or https address");
        // Each hop gets only what is left of the limit: with 10 s in all and 4 s spent, the next
        // request may take 6 s.
        const auto left = deadline - clock.now();
        if (left <= lumora::Clock::Duration::zero())
            return ending(std::move(out), kFlagOffline, "timed out");
        http::Request req;
        req.url = current;
        req.headers = {
            {"Content-Type", "text/xml"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
        req.timeout = left;
        req.maxRedirects = 0;
        req.caFile = settings.caFile;
        http::Response r = session.perform(req, cancel);
        // When a later hop fails, the status and body of the hop before it stay in the outcome.
        if (!r.completed())
            return ending(std::move(out), kFlagOffline, http::toString(r.error));
        out.status = r.status;
        out.body = std::move(r.body);
        if (r.redirectUrl.empty())
            break;
        // Each target is looked at before it is followed: the portal's own page is never
        // fetched, and a hop to anything but http(s) never made.
        if (pointsAtPortal(r.redirectUrl, settings.portalForms))
            return ending(std::move(out), kFlagPortal, "redirect to the portal");
        // hop starts at 0, so the fifth redirect (4 + 1 = 5) is still followed and the sixth ends
        // the probe, after six requests.
        if (hop + 1 > kMaxRedirectHops)
            return ending(std::move(out), kFlagOffline, "too many redirects");
        current = r.redirectUrl;
    }

    const auto refresh = lumora::web::findMetaRefreshUrl(out.body);
    const bool refreshToPortal = refresh && pointsAtPortal(*refresh, settings.portalForms);
    switch (style) {
        case ProbeStyle::Monitor:
            if (!realAnswer(out.status)) {
                std::string why = "status " + std::to_string(out.status);
                return ending(std::move(out), kFlagOffline, std::move(why));
            }
            if (out.body.empty())
                return ending(std::move(out), kFlagOffline, "empty answer");
            break;
        case ProbeStyle::WiFiCheck:
            // A portal refresh outweighs the status here: a 503 page refreshing to the portal ends
            // as portal, while Monitor has already called it offline.
            if (!realAnswer(out.status) && !refreshToPortal) {
                std::string why = "status " + std::to_string(out.status);
                return ending(std::move(out), kFlagOffline, std::move(why));
            }
            break;
    }
    if (refreshToPortal)
        return ending(std::move(out), kFlagPortal, "meta refresh to the portal");
    return ending(std::move(out), kFlagOnline, "answered");
}

}  // namespace lmnet
