/*
 * Translates keys through a table read on first use; one mutex guards both the table and its
 * loaded flag.
 */
#include "platform/foundation/Localization.h"

#include <QVariantMap>
#include <mutex>

#include "platform/core/AppPaths.h"
#include "platform/foundation/PropertyList.h"

namespace lumora {
namespace {

std::mutex g_mutex;
bool g_loaded = false;
QVariantMap g_table;

// The caller holds g_mutex, which is not recursive, so locking here again would deadlock.
void loadLocked(const QString& path) {
    const QString file =
        path.isEmpty() ? QString::fromStdString(resourcePath("Localizable.plist")) : path;
    auto v = readPropertyListFile(file);
    g_table = v ? v->toMap() : QVariantMap{};
    // Set after a failed read too, so lookups do not retry the file.
    g_loaded = true;
}

}  // namespace

QString localized(const QString& key) {
    std::lock_guard g(g_mutex);
    if (!g_loaded) loadLocked({});
    auto it = g_table.constFind(key);
    if (it == g_table.constEnd() || it->typeId() != QMetaType::QString) return key;
    return it->toString();
}

void loadLocalizationTable(const QString& path) {
    std::lock_guard g(g_mutex);
    loadLocked(path);
}

}  // namespace lumora
