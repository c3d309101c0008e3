/*
 * Copies the deployment settings into plain structs, trimming each text, and turns the monitor's
 * part into what runProbe takes. Nothing is kept here between calls.
 */
#include "LMNetMgr/NetSettings.h"

#include <QFile>

#include "platform/foundation/Deployment.h"

namespace lmnet {

namespace {
QString setting(const char* key) {
    return lumora::clientSettingText(QString::fromLatin1(key)).trimmed();
}
}  // namespace

// The limit is left at its default. The certificate path goes through encodeName because it is a
// file name, which need not be UTF-8.
ProbeSettings MonitorSettings::probe() const {
    ProbeSettings s;
    for (const QString& form : portalForms)
        if (!form.isEmpty())
            s.portalForms.push_back(form.toStdString());
    s.caFile = QFile::encodeName(caFile).toStdString();
    return s;
}

MonitorSettings monitorSettings() {
    MonitorSettings s;
    for (const QVariant& v : lumora::clientSetting(QStringLiteral("ProbeSites")).toList()) {
        const QString site = v.toString().trimmed();
        if (!site.isEmpty())
            s.probeSites << site;
    }
    // Both entries are added even when blank, keeping the http, https order; probe() drops the
    // blank ones.
    s.portalForms << setting("WlanPortalUrl") << setting("WlanPortalSecureUrl");
    s.caFile = setting("ExtraCAFile");
    return s;
}

HotspotSettings hotspotSettings() {
    HotspotSettings s;
    s.probeUrl = setting("HotspotProbeUrl");
    s.probeHost = setting("HotspotProbeHost");
    s.realmDomain = setting("HotspotRealmDomain");
    s.caFile = setting("ExtraCAFile");
    return s;
}

}  // namespace lmnet
