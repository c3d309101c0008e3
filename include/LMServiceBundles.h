#pragma once
// The two outside plug-in bundles the client opens from its PlugIns folder (not part of this
// suite; only these calls are fixed), by the bundle convention of include/LMBundle.h:
//
//   "Sms.bundle", class "ISms": made once, createSms() once, showSingle() with three empty
//   arguments shows the SMS window, destroySms() before the object is let go.
//   "LMContactsMgr.bundle", its principal class: defaultContactsMgr() gives the manager whose
//   showContactMgrWindow() shows the contacts window.
//
// Thread contract: main thread.
#include <QVariant>
#include <memory>

#include "include/LMBundle.h"

class ISms : public virtual LMBundleObject {
  public:
    ~ISms() override = default;
    virtual void createSms() = 0;
    virtual void showSingle(const QVariant& a, const QVariant& b, const QVariant& c) = 0;
    virtual void destroySms() = 0;
};

class LMContactsMgr {
  public:
    virtual ~LMContactsMgr() = default;
    virtual void showContactMgrWindow() = 0;
};

class LMContactsMgrClass : public virtual LMBundleObject {
  public:
    ~LMContactsMgrClass() override = default;
    virtual std::shared_ptr<LMContactsMgr> defaultContactsMgr() = 0;
};
