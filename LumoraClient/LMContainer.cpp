/*
 * Turns a plug-in list or a walk of the plug-ins folder into running modules held in one ordered
 * vector. Both ways in go through loadBundle(), which opens a bundle, makes its principal object
 * and appends it unstarted; startPending() then starts what has not been started. registerModule()
 * appends to the same vector without starting, so such a module waits for the next load call.
 * Because modules can call back while their code runs, the loops that start and stop them walk a
 * copy of the pointers, not the vector itself.
 */
#include "LumoraClient/LMContainer.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/foundation/PropertyList.h"

namespace {

// The refusals that guard what code the client runs get a console line, so a plug-in that an
// administrator installed wrongly can be told from one that is simply missing.
bool worthALine(lumora::BundleError error) {
    // Without a default label, a compiler that checks switches can point out a newly added error;
    // the return below serves a value outside the listed ones.
    switch (error) {
        case lumora::BundleError::BadName:
        case lumora::BundleError::OutsideFolder:
        case lumora::BundleError::Untrusted:
        case lumora::BundleError::WrongInterface:
        case lumora::BundleError::NotABundle:
            return true;
        case lumora::BundleError::NotFound:
        case lumora::BundleError::NotAPlugin:
        case lumora::BundleError::LoadFailed:
            return false;
    }
    return false;
}

void logRefusal(const QString& file, lumora::BundleError error, const QString& detail) {
    // The three-argument arg() fills all places in one pass, so a file name that itself contains
    // "%2" is not expanded again.
    qWarning().noquote() << QStringLiteral("[LumoraClient] plug-in %1 refused: %2 (%3)")
                                .arg(file, QString::fromUtf8(lumora::toString(error)), detail);
}

QString textValue(const QVariantMap& map, const QString& key) {
    // Strict on type: a number 5 does not become "5" but gives an empty string, as a missing key
    // does. For "name" that means loadBundle() drops the module.
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

LMPluginContainer::LMPluginContainer(QString pluginsPath, QString resourcesPath)
    : pluginsPath_(std::move(pluginsPath)), resourcesPath_(std::move(resourcesPath)) {}

LMPluginContainer::~LMPluginContainer() {
    unload();
}

bool LMPluginContainer::loadWithConfigFile() {
    const auto list =
        lumora::readPropertyListFile(resourcesPath_ + QStringLiteral("/Plugins.plist"));
    if (list && list->typeId() == QMetaType::QVariantMap) {
        const QVariant root = list->toMap().value(QStringLiteral("root"));
        const QVariantList entries =
            root.typeId() == QMetaType::QVariantList ? root.toList() : QVariantList();
        for (const QVariant& e : entries) {
            if (e.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap entry = e.toMap();
            const QString file = textValue(entry, QStringLiteral("file"));
            if (!file.endsWith(QStringLiteral(".bundle")))
                continue;
            // The list names bundles directly in the plug-ins folder, never a path.
            if (!lumora::isPlainBundleName(file.toStdString())) {
                logRefusal(file, lumora::BundleError::BadName, file);
                continue;
            }
            loadBundle(file, textValue(entry, QStringLiteral("name")), false);
        }
    }
    // Runs after the whole list is loaded, so a module's start() can already find modules that
    // come later in the list.
    startPending();
    return true;
}

bool LMPluginContainer::loadWithPluginsPath() {
    scanFolder(QString());
    startPending();
    return true;
}

void LMPluginContainer::scanFolder(const QString& relativeFolder) {
    const QDir dir(relativeFolder.isEmpty() ? pluginsPath_
                                            : pluginsPath_ + QLatin1Char('/') + relativeFolder);
    // Linked folders are not followed (no loops); a bundle's own folders hold its resources,
    // not further plug-ins.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString rel = relativeFolder.isEmpty()
                                ? info.fileName()
                                : relativeFolder + QLatin1Char('/') + info.fileName();
        // A folder "a" is walked in full before "b.bundle" is loaded, and a bundle "c.bundle"
        // inside it is passed on as "a/c.bundle". This order decides which module is kept when two
        // report the same name.
        if (info.fileName().endsWith(QStringLiteral(".bundle"))) {
            loadBundle(rel, QString(), true);
        } else if (!info.isSymLink()) {
            scanFolder(rel);
        }
    }
}

void LMPluginContainer::loadBundle(const QString& relativePath, const QString& listName,
                                   bool ownName) {
    const auto opened = lumora::openBundle(pluginsPath_, relativePath);
    if (!opened.bundle) {
        if (worthALine(*opened.error))
            logRefusal(relativePath, *opened.error, opened.detail);
        return;
    }
    const lumora::Bundle& bundle = *opened.bundle;
    if (bundle.principalClass().isEmpty())
        return;
    std::shared_ptr<LMModule> module = bundle.make<LMModule>(bundle.principalClass());
    if (!module)
        return;
    // The container is handed over before name() is asked and before the duplicate check, so even
    // a module dropped below has seen it and may have called back. find() comes after and so also
    // counts names registered during that call.
    module->setContainer(this, QVariant());
    const QString name = ownName ? module->name() : listName;
    if (name.isEmpty() || find(name))
        return;
    modules_.push_back(Entry{name, std::move(module), false});
}

void LMPluginContainer::startPending() {
    // A module's start() may load, register or unload: work from a snapshot and start only
    // what is still kept and not started by then.
    std::vector<std::shared_ptr<LMModule>> pending;
    for (const auto& e : modules_) {
        if (!e.started)
            pending.push_back(e.module);
    }
    for (const auto& module : pending) {
        auto it = std::find_if(modules_.begin(), modules_.end(),
                               [&](const Entry& e) { return e.module == module; });
        if (it == modules_.end() || it->started)
            continue;
        // Marked before the call: a start() that loads more plug-ins comes back into
        // startPending(), which would otherwise start this module a second time. The snapshot's
        // pointer keeps the module alive even if its start() unloads the container.
        it->started = true;
        module->start();
    }
}

void LMPluginContainer::unload() {
    // A module's stop() may call destroy(): the outer unload finishes the work.
    if (unloading_)
        return;
    unloading_ = true;
    // A stop() may register a module and so reallocate modules_, which would break a loop running
    // directly over it.
    std::vector<std::shared_ptr<LMModule>> kept;
    for (const auto& e : modules_)
        kept.push_back(e.module);
    for (const auto& module : kept) {
        const bool stillKept = std::any_of(modules_.begin(), modules_.end(),
                                           [&](const Entry& e) { return e.module == module; });
        if (stillKept)
            module->stop();
    }
    // Released only after the container is empty, so a module's destructor that calls back
    // finds it consistent.
    std::vector<Entry> released = std::move(modules_);
    modules_.clear();
    unloading_ = false;
    // Gives up the second set of references first, so the destructors run in the next line, when
    // modules_ is already empty, unless someone else still holds a module.
    kept.clear();
    released.clear();
}

void LMPluginContainer::destroy() {
    unload();
}

bool LMPluginContainer::registerModule(std::shared_ptr<LMModule> module,
                                       const QString& moduleName) {
    if (!module || moduleName.isEmpty() || find(moduleName))
        return false;
    modules_.push_back(Entry{moduleName, std::move(module), false});
    return true;
}

std::shared_ptr<LMModule> LMPluginContainer::getModuleForName(const QString& name) {
    const Entry* e = find(name);
    return e ? e->module : nullptr;
}

QStringList LMPluginContainer::moduleNames() const {
    QStringList out;
    for (const auto& e : modules_)
        out << e.name;
    return out;
}

// The pointer leads into modules_ and holds only until the vector next changes, so use it at once
// and do not keep it.
LMPluginContainer::Entry* LMPluginContainer::find(const QString& name) {
    if (name.isEmpty())
        return nullptr;
    auto it = std::find_if(modules_.begin(), modules_.end(),
                           [&](const Entry& e) { return e.name == name; });
    return it == modules_.end() ? nullptr : &*it;
}
