/*
 * Fills a ClientServices with what the running process offers. Paths, setting texts and the build
 * number are read once, when process() runs, and stay in the struct as plain copies. The
 * configuration table, log, queue, card and account entries are functions instead, and each looks
 * up its singleton when it is called, so a card that appears later is still found.
 */
#include "LumoraClient/ClientServices.h"

#include <QStandardPaths>
#include <QVariantMap>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/LMDataCenter.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/PropertyList.h"
#include "webinterface/LMWebInterfaceCenter.h"

namespace lumora::client {

QString clientBundleVersion() {
    const auto info = readPropertyListFile(deploymentResourcePath(QStringLiteral("Info.plist")));
    // A plist that can't be read and one without the key both end as an empty text, which the
    // return below turns into "210".
    const QString v =
        info ? info->toMap().value(QStringLiteral("CFBundleVersion")).toString() : QString();
    return v.isEmpty() ? QStringLiteral("210") : v;
}

QString urlForKey(const ClientServices& services, const QString& key) {
    // A default-made ClientServices holds an empty std::function here, and calling that would
    // throw; the caller gets an empty address instead.
    if (!services.configTable)
        return {};
    return services.configTable().urlWithKeyPath(key).toString();
}

ClientServices ClientServices::process() {
    ClientServices s;
    s.frameworksPath = QString::fromStdString(frameworksDir());
    s.resourcesPath = QString::fromStdString(resourcesDir());
    s.dataPath = LMDataCenter::defaultCenter().getDataPath();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Needs s.dataPath, so that has to be filled first.
    s.runtimePath = runtime.isEmpty() ? s.dataPath + QStringLiteral("/Run")
                                      : runtime + QStringLiteral("/LumoraClient");
    s.configTable = []() -> LMConfigTable& { return LMDataCenter::defaultCenter().configTable(); };
    s.log = [](const QString& line) { LMDataCenter::defaultCenter().LogFile().WriteLog(line); };
    s.queue = [](const std::shared_ptr<LMHttpData>& record) {
        return LMWebInterfaceCenter::defaultCenter().httpAccessWithHttpData(record);
    };
    s.card = []() { return LMDeviceMgr::defaultDeviceMgr().cdmaObj(); };
    s.setAccount = [](const QString& userId, const QString& token) {
        DataMgr::defaultDataMgr();
        DataMgr::setCurrentUserId(userId);
        DataMgr::setCurrentUserToken(token);
    };
    s.signOnUrl = clientSettingText(QStringLiteral("SignOnUrl"));
    s.mailDomain = clientSettingText(QStringLiteral("MailDomain"));
    s.caFile = clientSettingText(QStringLiteral("ExtraCAFile"));
    s.bundleVersion = clientBundleVersion();
    return s;
}

}  // namespace lumora::client
