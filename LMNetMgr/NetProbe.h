#pragma once
// One reachability probe of a public web site, as the network monitor and the WiFi check run
// it: a GET ignoring caches, at most 10 s in all (on lumora::Clock::current()), redirects
// followed by hand so that each target is checked for the operator's WLAN portal before it is
// followed.
//
// The flag a probe ends with:
// - kFlagPortal: a redirect, or a page's meta refresh, pointing at the portal (a captive
//   portal: the machine is not on line yet);
// - kFlagOnline: a real answer (see ProbeStyle);
// - kFlagOffline: everything else: no connection, time-out, cancel, a status outside 200 to
//   301 at the end, more than kMaxRedirectHops redirects, a redirect to anything but http or
//   https.
//
// Standard C++ (platform/http and the page helpers); any thread. Nothing is logged here: the
// caller logs ProbeOutcome::reason and hostAndPath() of the address, never a body (a portal's
// page may carry session tokens).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/http/Http.h"

namespace lmnet {

inline constexpr std::chrono::seconds kProbeTimeLimit{10};
inline constexpr int kMaxRedirectHops = 5;

enum ProbeFlag : int { kFlagOffline = 0, kFlagPortal = 1, kFlagOnline = 2 };

enum class ProbeStyle {
    // The monitor's probe: on line only for a final status from 200 to 301 with a body (an
    // empty 200 answer is off line).
    Monitor,
    // The WiFi check: on line for a final status from 200 to 301, with a body or without.
    WiFiCheck,
};

struct ProbeSettings {
    // The portal's addresses (its http and https forms); compared without case. Empty texts
    // are ignored.
    std::vector<std::string> portalForms;
    // Extra trusted certificates (the deployment's "ExtraCAFile"), empty: none.
    std::string caFile;
    lumora::Clock::Duration limit = kProbeTimeLimit;
};

struct ProbeOutcome {
    int flag = kFlagOffline;
    long status = 0;     // the last HTTP status, 0 when none came
    std::string body;    // of the last answer
    std::string reason;  // why the flag, for the console
};

// True when `url`, lower-cased, holds one of the portal forms.
bool pointsAtPortal(std::string_view url, const std::vector<std::string>& portalForms);

ProbeOutcome runProbe(lumora::http::Session& session, const std::string& url,
                      const ProbeSettings& settings, ProbeStyle style,
                      lumora::http::CancelToken* cancel = nullptr);

}  // namespace lmnet
