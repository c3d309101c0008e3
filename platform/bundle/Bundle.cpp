/*
 * Turns a plug-ins folder and a relative path into one shared Bundle per library. openBundle()
 * checks the path, looks in a mutex-guarded registry, and only on a miss reads the metadata, loads
 * the library and registers the result. A refusal leaves through refuse() and adds nothing to the
 * registry, so a later call goes through the checks again.
 */
#include "platform/bundle/Bundle.h"

#include <QJsonValue>
#include <QPluginLoader>
#include <map>
#include <mutex>

namespace lumora {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<QString, std::unique_ptr<Bundle>> bundles;  // by real library path
};

// Leaked on purpose: bundles are never unloaded, and objects they made may still be released
// while static destructors run at exit.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

BundleOpenResult refuse(BundleError error, QString detail) {
    BundleOpenResult out;
    out.error = error;
    out.detail = std::move(detail);
    return out;
}

}  // namespace

Bundle::Bundle(QString path, QString libraryPath, QString principalClass, QJsonObject metaData,
               std::unique_ptr<QPluginLoader> loader, LMBundle* root)
    : path_(std::move(path)),
      libraryPath_(std::move(libraryPath)),
      principalClass_(std::move(principalClass)),
      metaData_(std::move(metaData)),
      loader_(std::move(loader)),
      root_(root) {}

Bundle::~Bundle() = default;

BundleOpenResult openBundle(const QString& pluginsPath, const QString& relativePath) {
    const auto check = checkBundlePath(pluginsPath.toStdString(), relativePath.toStdString());
    if (!check.ok())
        return refuse(*check.error, QString::fromStdString(check.detail));
    const QString library = QString::fromStdString(check.library);

    auto& reg = registry();
    {
        // Held for the lookup only, so code of the library that runs during load() or instance()
        // does not run under this mutex.
        std::lock_guard lock(reg.mutex);
        if (auto it = reg.bundles.find(library); it != reg.bundles.end()) {
            BundleOpenResult out;
            out.bundle = it->second.get();
            return out;
        }
    }

    auto loader = std::make_unique<QPluginLoader>(library);
    // Set before load() so that they apply to it: an unresolved symbol then fails the load here
    // instead of a later call.
    loader->setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);

    // Read from the file; nothing of the library has run yet.
    const QJsonObject meta = loader->metaData();
    if (meta.isEmpty())
        return refuse(BundleError::NotAPlugin, library);
    if (meta.value(QStringLiteral("IID")).toString() != QStringLiteral(LMBundle_iid)) {
        return refuse(BundleError::WrongInterface, library);
    }
    const QJsonObject own = meta.value(QStringLiteral("MetaData")).toObject();
    const QJsonValue principal = own.value(QStringLiteral("PrincipalClass"));
    // A missing class is accepted and becomes an empty string below; a present one of another
    // type, such as a number, is refused.
    if (!principal.isUndefined() && !principal.isString()) {
        return refuse(BundleError::WrongInterface, library);
    }

    if (!loader->load())
        return refuse(BundleError::LoadFailed, loader->errorString());
    auto* root = qobject_cast<LMBundle*>(loader->instance());
    if (!root)
        return refuse(BundleError::NotABundle, library);

    std::unique_ptr<Bundle> made(new Bundle(QString::fromStdString(check.bundleDir), library,
                                            principal.toString(), own, std::move(loader), root));
    std::lock_guard lock(reg.mutex);
    // emplace() keeps an entry that is already there: if two calls both missed the lookup, the
    // later one drops its own Bundle and returns the first.
    auto [it, inserted] = reg.bundles.emplace(library, std::move(made));
    BundleOpenResult out;
    out.bundle = it->second.get();
    return out;
}

}  // namespace lumora
