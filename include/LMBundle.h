#pragma once
// The bundle convention: how a plug-in bundle declares itself and hands out its classes.
//
// A bundle is a folder PlugIns/X.bundle/ holding the Qt plug-in X.so (and its own resources).
// The plug-in's root class is a QObject that implements LMBundle and carries the metadata:
//
//     // X.json: {"PrincipalClass": "LMPassportPlugin"}   (or {} when there is none)
//     class LMPassportPluginBundle : public QObject, public LMBundle {
//         Q_OBJECT
//         Q_PLUGIN_METADATA(IID LMBundle_iid FILE "LMPassportPlugin.json")
//         Q_INTERFACES(LMBundle)
//       public:
//         QStringList classNames() const override { return classes_.names(); }
//         std::shared_ptr<LMBundleObject> create(const QString& name) override {
//             return classes_.create(name);
//         }
//       private:
//         LMBundleClassTable classes_ =
//             LMBundleClassTable().add<LMPassportPlugin>("LMPassportPlugin");
//     };
//
// The classes a bundle hands out are plain C++: each derives (virtually) from LMBundleObject,
// usually through the protocol its caller expects (LMModule, or an entry protocol shared with the
// caller in include/). The caller asks by class name and casts to that protocol:
//
//     auto module = bundle->make<LMModule>(bundle->principalClass());   // null: not a module
//
// What a caller reaches as "class methods" of a bundle's class are methods of the instance the
// bundle makes for that name; a bundle may hand out one process-wide object for a name every time.
//
// The loader (platform/bundle/Bundle.h) checks the metadata before any code of the bundle runs:
// the interface id must be LMBundle_iid, and "PrincipalClass", when present, a text naming one of
// classNames(). Version the id ("/2") when this interface changes.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtPlugin>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The common base of every object a bundle makes, so callers can hold it without knowing its
// class and cast it to the protocol they expect (dynamic_cast works across the plug-in boundary:
// the protocols are defined in shared headers). Derive virtually, so one class can follow
// several protocols.
class LMBundleObject {
  public:
    virtual ~LMBundleObject() = default;
};

class LMBundle {
  public:
    virtual ~LMBundle() = default;
    // Every class name create() answers.
    virtual QStringList classNames() const = 0;
    // A new object of the named class (or the bundle's shared object for that name); null for a
    // name the bundle does not know. The caller owns the reference; the object's code stays
    // loaded for the life of the process, so it may outlive every container that held it.
    // Called on the main thread.
    virtual std::shared_ptr<LMBundleObject> create(const QString& className) = 0;
};

#define LMBundle_iid "org.lumora.Bundle/1"
Q_DECLARE_INTERFACE(LMBundle, LMBundle_iid)

// A name -> factory table that a bundle's root object keeps (see above).
class LMBundleClassTable {
  public:
    using Factory = std::function<std::shared_ptr<LMBundleObject>()>;

    template <class T>
    LMBundleClassTable& add(const QString& name) {
        return add(name, [] { return std::shared_ptr<LMBundleObject>(std::make_shared<T>()); });
    }
    LMBundleClassTable& add(const QString& name, Factory factory) {
        entries_.emplace_back(name, std::move(factory));
        return *this;
    }

    QStringList names() const {
        QStringList out;
        for (const auto& e : entries_)
            out << e.first;
        return out;
    }
    std::shared_ptr<LMBundleObject> create(const QString& name) const {
        for (const auto& e : entries_) {
            if (e.first == name)
                return e.second();
        }
        return nullptr;
    }

  private:
    std::vector<std::pair<QString, Factory>> entries_;
};
