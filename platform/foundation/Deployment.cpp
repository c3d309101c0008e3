/*
 * Resolves deployment files and serves settings from a cached dictionary. Single-setting queries
 * go through clientSettings(), which reads the file under the mutex on first use and keeps the
 * result until reloadClientSettings() drops it.
 */
#include "platform/foundation/Deployment.h"

#include <QFileInfo>
#include <cstdlib>
#include <mutex>

#include "platform/core/AppPaths.h"
#include "platform/foundation/PropertyList.h"

namespace lumora {
namespace {

std::mutex g_settingsMutex;
bool g_settingsLoaded = false;
QString g_path;  // set by reloadClientSettings, else the default place
QVariantMap g_settings;

}  // namespace

QString simulationFolder() {
    // Initialised once even if several threads arrive together; later changes to the environment
    // go unnoticed.
    static const QString folder = [] {
        const char* env = std::getenv("LUMORA_SIMULATION");
        return env ? QString::fromLocal8Bit(env) : QString();
    }();
    return folder;
}

QString deploymentResourcePath(const QString& name) {
    const QString run = simulationFolder();
    if (!run.isEmpty()) {
        const QString candidate = run + u'/' + name;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString::fromStdString(resourcePath(name.toStdString()));
}

QVariantMap clientSettings() {
    std::lock_guard g(g_settingsMutex);
    if (!g_settingsLoaded) {
        const QString file = g_path.isEmpty()
                                 ? deploymentResourcePath(QStringLiteral("ClientSettings.plist"))
                                 : g_path;
        const auto v = readPropertyListFile(file);
        // A failed read is cached as an empty map, so the file is not tried again until a reload.
        g_settings = v ? v->toMap() : QVariantMap{};
        g_settingsLoaded = true;
    }
    return g_settings;
}

QVariant clientSetting(const QString& key, const QVariant& fallback) {
    // This local copy keeps the iterator valid while another thread reloads.
    const QVariantMap all = clientSettings();
    const auto it = all.constFind(key);
    return it == all.constEnd() ? fallback : *it;
}

QString clientSettingText(const QString& key, const QString& fallback) {
    const QVariant v = clientSetting(key);
    // Nothing is converted: a setting stored as the number 5 gives the fallback, while an empty
    // string is returned as it is.
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

void reloadClientSettings(const QString& path) {
    std::lock_guard g(g_settingsMutex);
    g_path = path;
    g_settingsLoaded = false;
    g_settings.clear();
}

}  // namespace lumora
