#pragma once
// The deployment settings of the network monitor and the hotspot login (ClientSettings.plist,
// platform/foundation/Deployment.h):
//
//   "ProbeSites"          array of three "http://" addresses of public sites' home pages; the
//                         first is also the WiFi check's site
//   "WlanPortalUrl"       the operator's WLAN portal, "http://" form
//   "WlanPortalSecureUrl" the same portal, "https://" form
//   "HotspotProbeUrl"     the hotspot login's probe: a public site over plain http (the portal
//                         intercepts it)
//   "HotspotProbeHost"    that site's host name, sent as "OriginatingServer"
//   "HotspotRealmDomain"  the realm domain of the "@cw." and "@wlan." user name forms
//   "ExtraCAFile"         extra trusted certificates (PEM), empty: the system's store only
//
// Threads: any.
#include <QString>
#include <QStringList>

#include "LMNetMgr/NetProbe.h"

namespace lmnet {

struct MonitorSettings {
    QStringList probeSites;
    QStringList portalForms;  // http form, https form
    QString caFile;

    // The probes' settings.
    ProbeSettings probe() const;
};

struct HotspotSettings {
    QString probeUrl;
    QString probeHost;
    QString realmDomain;
    QString caFile;
};

MonitorSettings monitorSettings();
HotspotSettings hotspotSettings();

}  // namespace lmnet
