// The bundle's root object: hands out the principal class, the account plug-in's module.
#include <QObject>

#include "LMPassportPlugin/LMPassportPlugin.h"
#include "include/LMBundle.h"

// Lets Qt load the bundle as a plug-in and gives out its classes by name. Both calls go to one
// table, filled when the object is made, whose single entry ties the name "LMPassportPlugin" to
// the module class.
class LMPassportPluginBundle : public QObject, public LMBundle {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID LMBundle_iid FILE "LMPassportPlugin.json")
    Q_INTERFACES(LMBundle)

  public:
    QStringList classNames() const override { return classes_.names(); }
    std::shared_ptr<LMBundleObject> create(const QString& className) override {
        return classes_.create(className);
    }

  private:
    LMBundleClassTable classes_ =
        LMBundleClassTable().add<LMPassportPlugin>(QStringLiteral("LMPassportPlugin"));
};

#include "LMPassportPluginBundle.moc"
