#pragma once
// Loading plug-in bundles (the convention: include/LMBundle.h and README.md here).
//
// openBundle() takes the plug-ins folder from its caller (the client hands in its pinned
// application folder's PlugIns/, tests their own) and a bundle path relative to it. In order:
// the path checks of BundlePath.h; the library's plug-in metadata read from the file, without
// running any of its code (interface id LMBundle_iid, "PrincipalClass" a text when present);
// then the library is loaded with every symbol resolved at once, and its root object must be an
// LMBundle. A loaded bundle is never unloaded: the Bundle object and the code stay for the life
// of the process, and opening the same library again answers the same Bundle.
//
// Thread: the main thread (the root object lives there).
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "include/LMBundle.h"
#include "platform/bundle/BundlePath.h"

class QPluginLoader;

namespace lumora {

struct BundleOpenResult;
BundleOpenResult openBundle(const QString& pluginsPath, const QString& relativePath);

class Bundle {
  public:
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
    ~Bundle();

    // Real paths of the bundle folder and of its library.
    const QString& path() const { return path_; }
    const QString& libraryPath() const { return libraryPath_; }
    // The metadata's "PrincipalClass"; empty when the bundle has none.
    const QString& principalClass() const { return principalClass_; }
    // The bundle's own metadata (its JSON file).
    const QJsonObject& metaData() const { return metaData_; }

    // Class by name (also for bundles without a principal class).
    QStringList classNames() const { return root_->classNames(); }
    std::shared_ptr<LMBundleObject> create(const QString& className) const {
        return root_->create(className);
    }
    // create() cast to the protocol the caller expects; null when the class is unknown or does
    // not follow T.
    template <class T>
    std::shared_ptr<T> make(const QString& className) const {
        return std::dynamic_pointer_cast<T>(create(className));
    }

  private:
    friend BundleOpenResult openBundle(const QString&, const QString&);
    Bundle(QString path, QString libraryPath, QString principalClass, QJsonObject metaData,
           std::unique_ptr<QPluginLoader> loader, LMBundle* root);

    QString path_;
    QString libraryPath_;
    QString principalClass_;
    QJsonObject metaData_;
    // Holds Qt's entry for the library with its load hints; deleting it would not unload.
    std::unique_ptr<QPluginLoader> loader_;
    LMBundle* root_;  // owned by the plug-in, which is never unloaded
};

struct BundleOpenResult {
    const Bundle* bundle = nullptr;    // valid for the life of the process
    std::optional<BundleError> error;  // set when bundle is null
    QString detail;                    // what was refused, for a log line (no secrets)
};

}  // namespace lumora
