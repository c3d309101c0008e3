#pragma once
// The client's plug-in container: loads the module bundles of the plug-in list, keeps them by
// name and starts and stops them.
//
// The class is LMPluginContainer because its protocol, which the modules see, holds the name
// LMContainer (include/LMModule.h).
//
// Plug-in list: "Plugins.plist" in the resources folder, a dictionary whose "root" array holds
// {"name", "file"} dictionaries; "file" is a bundle in the plug-ins folder (include/LMBundle.h,
// platform/bundle/README.md for the convention and what the loader refuses).
//
// Order: modules are kept in the order they were taken (the list's order), start in that order
// and stop in that order. The first module kept under a name wins.
//
// Thread: the main thread only. Modules may call back into the container from any of their
// members (also unload() or destroy() from start() or stop()).
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "include/LMModule.h"

class LMPluginContainer final : public LMContainer {
  public:
    // `pluginsPath`: the only folder bundles are loaded from (the client's pinned application
    // folder's PlugIns/); `resourcesPath`: the folder of "Plugins.plist".
    LMPluginContainer(QString pluginsPath, QString resourcesPath);
    // Stops the modules still kept (unload()).
    ~LMPluginContainer() override;
    LMPluginContainer(const LMPluginContainer&) = delete;
    LMPluginContainer& operator=(const LMPluginContainer&) = delete;

    // Loads the modules of the plug-in list, then starts every kept module not started yet.
    // True, also when the list is missing, unreadable or empty. An entry whose file is not a
    // ".bundle", a bundle that is refused or cannot be loaded, one without a principal class,
    // and a principal class that is not an LMModule are skipped; the others get
    // setContainer(this, null) and are kept under the entry's "name" unless a module is kept
    // under it already (then the module is dropped and never started).
    bool loadWithConfigFile();
    // The same for every bundle in the plug-ins folder and its subfolders (not inside bundles,
    // not through linked folders; in name order), each kept under its own name(). True.
    bool loadWithPluginsPath();
    // Stops every kept module, in order, then lets them all go.
    void unload();

    bool registerModule(std::shared_ptr<LMModule> module, const QString& moduleName) override;
    std::shared_ptr<LMModule> getModuleForName(const QString& name) override;
    // The same as unload().
    void destroy() override;

    // The names of the kept modules, in order.
    QStringList moduleNames() const;

  private:
    struct Entry {
        QString name;
        std::shared_ptr<LMModule> module;
        bool started = false;
    };

    // Loads one bundle (path relative to the plug-ins folder) and keeps its module under
    // `listName`, or under the module's own name when `ownName`.
    void loadBundle(const QString& relativePath, const QString& listName, bool ownName);
    void scanFolder(const QString& relativeFolder);
    void startPending();
    Entry* find(const QString& name);

    QString pluginsPath_;
    QString resourcesPath_;
    std::vector<Entry> modules_;
    bool unloading_ = false;
};
