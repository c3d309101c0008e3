#pragma once
// The plug-in module protocols: LMModule, which the principal class of a module bundle follows
// (the account plug-in's), and LMContainer, the client's container as its modules see it.
//
// Life of a module (all on the main thread): the container makes the bundle's principal class
// (include/LMBundle.h), calls setContainer() once, start() at the client's start-up and stop()
// at its shutdown, then drops its reference. A module must not keep the container pointer past
// stop(). Modules start and stop in the order of the client's plug-in list.
#include <QImage>
#include <QString>
#include <QVariant>
#include <memory>

#include "include/LMBundle.h"

class LMContainer;

class LMModule : public virtual LMBundleObject {
  public:
    ~LMModule() override = default;

    // The module's own name (the key when the container loads a whole plug-ins folder).
    virtual QString name() = 0;
    // Called once, before start(). `config` is always null; the result is not used.
    virtual QVariant setContainer(LMContainer* container, const QVariant& config) = 0;
    // The result is not used.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Not called by the container.
    virtual QImage getImage(int index) = 0;
    virtual QString getDescription() = 0;
    virtual QString getTip() = 0;
};

class LMContainer {
  public:
    virtual ~LMContainer() = default;

    // Keeps `module` under `moduleName`; false for a null module, an empty name, or a name
    // under which a module is already kept.
    virtual bool registerModule(std::shared_ptr<LMModule> module, const QString& moduleName) = 0;
    // The module kept under `name`, or null.
    virtual std::shared_ptr<LMModule> getModuleForName(const QString& name) = 0;
    // Stops every kept module and lets them go.
    virtual void destroy() = 0;
};
