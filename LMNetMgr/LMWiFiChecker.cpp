/*
 * Runs one probe with the network monitor's settings and keeps the flag it ends with, so
 * isConnected() and networkAccessFlag() answer from the last doCheck(), and say off line before
 * the first.
 */
#include "LMNetMgr/LMWiFiChecker.h"

#include "LMDataMgr/Console.h"
#include "LMNetMgr/NetSettings.h"

LMWiFiChecker::LMWiFiChecker(QString checkUrl)
    : LMWiFiChecker(std::move(checkUrl), lmnet::monitorSettings().probe()) {}

LMWiFiChecker::LMWiFiChecker(QString checkUrl, lmnet::ProbeSettings settings)
    : url_(std::move(checkUrl)), settings_(std::move(settings)) {}

bool LMWiFiChecker::doCheck() {
    lumora::http::Session session;
    flag_ =
        lmnet::runProbe(session, url_.toStdString(), settings_, lmnet::ProbeStyle::WiFiCheck).flag;
    lumora::consoleLine(QStringLiteral("isWifiLogouted:%1").arg(flag_));
    return isConnected();
}
