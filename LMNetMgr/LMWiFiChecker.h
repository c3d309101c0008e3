#pragma once
// LMWiFiChecker: the synchronous probe behind the network monitor's WiFi check
// (LMNetChecker::isConnectedWithNetType): one GET of a public site on the caller's thread, at
// most 10 s, redirects checked for the WLAN portal before they are followed. Unlike the
// monitor's probe, any answer from 200 to 301 counts as on line (an empty body too), unless
// its page refreshes to the portal.
//
// Threads: one caller at a time per object; doCheck() blocks that thread (never call it on the
// main thread while it must stay responsive).
#include <QString>
#include <cstdint>

#include "LMNetMgr/NetProbe.h"

class LMWiFiChecker {
  public:
    // With the deployment's portal addresses and extra certificates.
    explicit LMWiFiChecker(QString checkUrl);
    LMWiFiChecker(QString checkUrl, lmnet::ProbeSettings settings);

    // Runs the probe; true when it found the machine on line.
    bool doCheck();
    bool isConnected() const { return flag_ == lmnet::kFlagOnline; }
    // 0 off line, 1 the portal, 2 on line.
    std::int32_t networkAccessFlag() const { return flag_; }

  private:
    QString url_;
    lmnet::ProbeSettings settings_;
    std::int32_t flag_ = lmnet::kFlagOffline;
};
