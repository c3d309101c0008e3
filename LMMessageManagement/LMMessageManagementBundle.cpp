// The bundle's root object: the class "LMMessageManagementDelegate" by name, one process-wide
// entry object every time. No principal class, so the client's plug-in container never
// starts this bundle; the client asks for the class when the user opens the message manager.
#include <QObject>

#include "LMMessageManagement/LMMessageManagementDelegate.h"
#include "include/LMBundle.h"

class LMMessageManagementBundle : public QObject, public LMBundle {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID LMBundle_iid FILE "LMMessageManagement.json")
    Q_INTERFACES(LMBundle)

  public:
    QStringList classNames() const override { return classes_.names(); }
    std::shared_ptr<LMBundleObject> create(const QString& className) override {
        return classes_.create(className);
    }

  private:
    LMBundleClassTable classes_ =
        LMBundleClassTable().add(QStringLiteral("LMMessageManagementDelegate"), [] {
            LMMessageManagementDelegate* shared = LMMessageManagementDelegate::shared();
            // The object lives for the process; the caller's reference owns nothing.
            return std::shared_ptr<LMBundleObject>(static_cast<LMMessageManagement*>(shared),
                                                   [](LMBundleObject*) {});
        });
};

#include "LMMessageManagementBundle.moc"
