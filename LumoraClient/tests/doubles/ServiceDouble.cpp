// Doubles of the outside bundles the client opens: "Sms.bundle" (class "ISms"),
// "LMContactsMgr.bundle" (principal class "LMContactsMgr") and "LMMessageManagement.bundle"
// (class "LMMessageManagementDelegate"). One library carries all three classes; the build names
// its copies. Every call is reported through the test program's exported
// lumora_service_double_event().
#include <dlfcn.h>

#include <QObject>

#include "include/LMMessageManagement.h"
#include "include/LMServiceBundles.h"

namespace {

// Looks the hook up by name in the running process at each call, so this library needs no
// link-time dependency on the test program. Without an exported hook the event is dropped. The
// text passed on lives only until the hook returns, so a hook that keeps it must copy it.
void event(const QString& what) {
    using Hook = void (*)(const char*);
    if (auto hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "lumora_service_double_event")))
        hook(what.toUtf8().constData());
}

class Sms final : public ISms {
  public:
    void createSms() override { event("ISms:createSms"); }
    // Tells only two cases apart: all three arguments null, or at least one set. The values
    // themselves are not reported.
    void showSingle(const QVariant& a, const QVariant& b, const QVariant& c) override {
        event(a.isNull() && b.isNull() && c.isNull() ? "ISms:showSingle(nil,nil,nil)"
                                                     : "ISms:showSingle(args)");
    }
    void destroySms() override { event("ISms:destroySms"); }
};

class ContactsMgr final : public LMContactsMgr {
  public:
    void showContactMgrWindow() override { event("Contacts:showContactMgrWindow"); }
};

// Stands for the class rather than an instance: each request reports itself and hands out a new
// ContactsMgr owned by the caller.
class ContactsClass final : public LMContactsMgrClass {
  public:
    std::shared_ptr<LMContactsMgr> defaultContactsMgr() override {
        event("Contacts:defaultContactsMgr");
        return std::make_shared<ContactsMgr>();
    }
};

class MessageManagement final : public LMMessageManagement {
  public:
    // Returns a plain pointer to itself, valid only while someone holds the shared object, which
    // the bundle does through mm_.
    LMMessageManagement* defaultMessageManagementDelegate() override { return this; }
    void showMessageManagementWindow() override { event("MM:showMessageManagementWindow"); }
    // Boards and history views are answered with null and no event; only showing the window and
    // switching views is reported.
    QWidget* messageBoardOfUser(const QString&, const QString&) override { return nullptr; }
    std::unique_ptr<LMMessageBoard> messageBoardInstance() override { return nullptr; }
    void switchViewByIndex(qint64 index) override {
        event(QStringLiteral("MM:switchViewByIndex(%1)").arg(index));
    }
    QWidget* messageBoardAboutContactPerson(const QString&, LMMessageBoard*) override {
        return nullptr;
    }
    void setCurrentContactPerson(const QString&) override {}
    void refreshMessageBoard() override {}
    std::unique_ptr<LMSmsHistoryView> msgViewControllerWithContactPhoneNum(
        const QString&, const QString&) override {
        return nullptr;
    }
};

}  // namespace

// The build's DOUBLE_CONTACTS define changes only the plugin metadata file; the classes behind it
// are the same in either copy.
class ServiceDoubleBundle : public QObject, public LMBundle {
    Q_OBJECT
#if defined(DOUBLE_CONTACTS)
    Q_PLUGIN_METADATA(IID LMBundle_iid FILE "contacts.json")
#else
    Q_PLUGIN_METADATA(IID LMBundle_iid FILE "plain.json")
#endif
    Q_INTERFACES(LMBundle)

  public:
    QStringList classNames() const override {
        return classes_.names();
    }
    std::shared_ptr<LMBundleObject> create(const QString& name) override {
        if (name == QLatin1String("LMMessageManagementDelegate"))
            return mm_;  // one process-wide object, as the real plug-in answers
        return classes_.create(name);
    }

  private:
    // Held for the bundle's lifetime, so repeated create() calls share one object and its raw self
    // pointer stays valid between them.
    std::shared_ptr<MessageManagement> mm_ = std::make_shared<MessageManagement>();
    LMBundleClassTable classes_ = LMBundleClassTable()
                                      .add<Sms>(QStringLiteral("ISms"))
                                      .add<ContactsClass>(QStringLiteral("LMContactsMgr"));
};

#include "ServiceDouble.moc"
