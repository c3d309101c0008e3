/*
 * Wires the plug-in to the running client and makes its process-wide objects.
 * PassportServices::process() fills the struct in two ways: the card, queue, table, key file and
 * setting store are functions that look up their object when called, while the paths, client
 * settings and plug-in settings are read once and stay as they were. The Instance() functions
 * build their object on the first call, the key file on top of the setting store's data folder.
 */
#include "LMPassportPlugin/PassportServices.h"

#include <QFileInfo>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMPassportPlugin/LMPassportInfo.h"
#include "LMPassportPlugin/LMPassportKeyFile.h"
#include "LMPassportPlugin/LMPassportSettingStore.h"
#include "LMPassportPlugin/LMPassportUrlJump.h"
#include "LMPassportPlugin/PassportLog.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/PropertyList.h"
#include "webinterface/LMWebInterfaceCenter.h"

namespace lumora::passport {

PassportSettings loadPassportSettings(const QString& path) {
    PassportSettings out;
    QString why;
    const auto v = readPropertyListFile(path, &why);
    // A file that parses but holds no dictionary at its top is treated like a missing one; the
    // rotation limit then stays at its default.
    if (!v || v->typeId() != QMetaType::QVariantMap) {
        log(QStringLiteral("no plug-in settings at %1: no registration SMS is accepted").arg(path));
        return out;
    }
    const QVariantMap map = v->toMap();
    // Entries that are not strings or are empty are skipped one by one, so a bad entry does not
    // cost the others.
    for (const QVariant& sender : map.value(QStringLiteral("RegistrationSmsSenders")).toList())
        if (sender.typeId() == QMetaType::QString && !sender.toString().isEmpty())
            out.registrationSmsSenders << sender.toString();
    const QVariant max = map.value(QStringLiteral("MaxKeyRotations"));
    // 0 is accepted as a limit, while -1 or a value that does not convert leaves the default of 3.
    if (max.isValid() && max.canConvert<int>() && max.toInt() >= 0)
        out.maxKeyRotations = max.toInt();
    return out;
}

QString passportBundleResources() {
    return QString::fromStdString(pluginsDir()) +
           QStringLiteral("/LMPassportPlugin.bundle/Resources");
}

QString passportResourcePath(const QString& name) {
    const QString run = simulationFolder();
    if (!run.isEmpty()) {
        const QString candidate = run + u'/' + name;
        // Chosen per file: a run folder holding only one of the resources overrides that one and
        // the rest come from the bundle. A folder of that name does not count.
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return passportBundleResources() + u'/' + name;
}

PassportServices PassportServices::process() {
    PassportServices s;
    s.card = [] { return LMDeviceMgr::defaultDeviceMgr().cdmaObj(); };
    s.queue = [](const std::shared_ptr<LMHttpData>& record) {
        return LMWebInterfaceCenter::defaultCenter().httpAccessWithHttpData(record);
    };
    s.configTable = []() -> LMConfigTable& { return LMDataCenter::defaultCenter().configTable(); };
    // The process's objects live until the process ends; the pointers never delete them.
    s.info = std::shared_ptr<LMPassportInfo>(&LMPassportInfo::defaultInfo(), [](auto*) {});
    s.keyFile = []() -> LMPassportKeyFile& { return LMPassportKeyFile::Instance(); };
    s.settings = []() -> LMPassportSettingStore& { return LMPassportSettingStore::Instance(); };
    s.urlJump = std::shared_ptr<LMPassportUrlJump>(&LMPassportUrlJump::Instance(), [](auto*) {});
    s.clientResourcesPath = QString::fromStdString(resourcesDir());
    s.frameworksPath = QString::fromStdString(frameworksDir());
    s.licensePath = passportResourcePath(QStringLiteral("license.txt"));
    s.mailDomain = clientSettingText(QStringLiteral("MailDomain"));
    s.caFile = clientSettingText(QStringLiteral("ExtraCAFile"));
    s.passportSettings =
        loadPassportSettings(passportResourcePath(QStringLiteral("PassportSettings.plist")));
    return s;
}

}  // namespace lumora::passport

// Made once and never deleted, so references stay valid even while other static objects are
// destroyed at exit. The data path is read at the first call, and a later change of it does not
// reach this store.
LMPassportSettingStore& LMPassportSettingStore::Instance() {
    static auto* store = new LMPassportSettingStore(LMDataCenter::defaultCenter().getDataPath());
    return *store;
}

// The first call also creates the setting store, whose data folder has to be known before the
// "XmlKey.dat" path can be formed.
LMPassportKeyFile& LMPassportKeyFile::Instance() {
    static auto* keys = new LMPassportKeyFile(
        LMPassportSettingStore::Instance().pluginDataPath() + QStringLiteral("/XmlKey.dat"),
        QString::fromStdString(lumora::resourcePath("XmlKey.xml")));
    return *keys;
}

// Whether the run folder's table or the bundle's is used is settled at the first call and kept for
// the life of the process.
LMPassportUrlJump& LMPassportUrlJump::Instance() {
    static auto* jump = new LMPassportUrlJump(
        lumora::passport::passportResourcePath(QStringLiteral("LMWebUrlConfig.plist")));
    return *jump;
}
