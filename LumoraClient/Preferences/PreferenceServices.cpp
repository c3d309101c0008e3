/*
 * Fills a PreferenceServices table with closures over the process's managers, so the preferences
 * window reaches the rest of the suite through that table alone. The three network entries come
 * from a mutex-guarded store that bindNetworkServices() writes and process() copies, so a binding
 * must come before the table that is to use it. An unset request factory or delete falls back to
 * LMWiFiAccountHelper, while an unset list stays an empty function. The other closures look up
 * their manager when called, not when the table is built.
 */
#include "LumoraClient/Preferences/PreferenceServices.h"

#include <mutex>

#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMDataMgr/LMProvinceMgr.h"
#include "LumoraClient/Preferences/LMAutoRunOption.h"
#include "uim/LMUimMgr.h"

namespace lumora::prefs {

namespace {

// The three functions are replaced and copied as one set under m, so a table never mixes two
// bindings.
struct NetworkServices {
    std::mutex m;
    std::function<std::optional<QStringList>()> wlanList;
    std::function<std::unique_ptr<WiFiAccountRequest>(WiFiAccountRequest::Callback)> newRequest;
    std::function<void(const QString&)> deleteWiFiAccount;
};

NetworkServices& network() {
    static NetworkServices s;
    return s;
}

// The service's helper behind the window's request seam: the helper's result is a plain
// dictionary, delivered on its own threads; releasing the object cancels and joins them.
class HelperRequest final : public WiFiAccountRequest {
  public:
    // The helper's map converts to an engaged optional, so requests of this kind never deliver
    // nullopt.
    HelperRequest(Callback callback, LMWiFiAccountHelper::Options options)
        : helper_([callback = std::move(callback)](const QVariantMap& r) { callback(r); },
                  std::move(options)) {}
    bool getAccountWithIMSI(const QString& imsi) override {
        return helper_.getAccountWithIMSI(imsi);
    }
    bool getPasswordWithAccount(const QString& account) override {
        return helper_.getPasswordWithAccount(account);
    }

  private:
    LMWiFiAccountHelper helper_;
};

}  // namespace

std::function<std::unique_ptr<WiFiAccountRequest>(WiFiAccountRequest::Callback)>
wifiAccountHelperRequests(LMWiFiAccountHelper::Options options) {
    // The options are copied into every request, so one factory can make many; the callback
    // belongs to a single request and is moved.
    return [options](WiFiAccountRequest::Callback callback) -> std::unique_ptr<WiFiAccountRequest> {
        return std::make_unique<HelperRequest>(std::move(callback), options);
    };
}

void bindNetworkServices(
    std::function<std::optional<QStringList>()> wlanList,
    std::function<std::unique_ptr<WiFiAccountRequest>(WiFiAccountRequest::Callback)> newRequest,
    std::function<void(const QString&)> deleteWiFiAccount) {
    auto& n = network();
    std::lock_guard g(n.m);
    // An empty function passed here clears the earlier binding.
    n.wlanList = std::move(wlanList);
    n.newRequest = std::move(newRequest);
    n.deleteWiFiAccount = std::move(deleteWiFiAccount);
}

PreferenceServices PreferenceServices::process() {
    PreferenceServices s;
    // The spelled-out reference return type matters: a deduced one would drop the reference and
    // yield a copy instead of the live dictionary.
    s.config = []() -> lumora::SharedMap& {
        return LMDataCenter::defaultCenter().configTable().configDictionary();
    };
    s.save = [] { return LMDataCenter::defaultCenter().configTable().save(); };
    s.urlForKey = [](const QString& key) {
        const QVariant v = LMDataCenter::defaultCenter().configTable().urlWithKeyPath(key);
        // A missing key's invalid QVariant, like a value of another type, reads as an empty
        // string.
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    };
    s.card = [] { return LMDeviceMgr::defaultDeviceMgr().cdmaObj(); };
    {
        auto& n = network();
        std::lock_guard g(n.m);
        s.wlanList = n.wlanList;
        s.newWiFiRequest = n.newRequest ? n.newRequest : wifiAccountHelperRequests();
        // The fallback ignores the account it is given, since the helper's delete takes none.
        s.deleteWiFiAccount = n.deleteWiFiAccount ? n.deleteWiFiAccount : [](const QString&) {
            LMWiFiAccountHelper::DeleteWiFiAccount();
        };
    }
    s.verifyPin = [] { LMUimMgr::defaultUimMgr().verifyPinCode(); };
    s.enablePinProtect = [] { LMUimMgr::defaultUimMgr().enablePinProtect(); };
    s.disablePinProtect = [] { LMUimMgr::defaultUimMgr().disablePinProtect(); };
    s.modifyPin = [] { LMUimMgr::defaultUimMgr().modifyPinCode(); };
    s.unlockPin = [] { LMUimMgr::defaultUimMgr().unlockPinCode(); };
    s.isLoginItem = [] { return LMAutoRunOption::isAppInLoginItem(); };
    s.setLoginItem = [](bool on) {
        if (on)
            LMAutoRunOption::addAppAsLoginItem();
        else
            LMAutoRunOption::deleteAppFromLoginItem();
    };
    s.provinces = []() -> const LMProvinceMgr& { return LMProvinceMgr::defaultProvinceMgr(); };
    s.log = [](const QString& line) { LMDataCenter::defaultCenter().LogFile().WriteLog(line); };
    return s;
}

}  // namespace lumora::prefs
