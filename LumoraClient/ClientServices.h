#pragma once
// What the account login, the registration check, the update check and the data-card window
// use of the rest of the suite, in one place: the process's objects for the client, doubles
// and temporary folders for the tests.
//
// Settings of the deployment (platform/foundation/Deployment.h, "ClientSettings.plist"):
//   "SignOnUrl"   the operator's sign-on page ("https://<host>/Set742Cookie.aspx")
//   "MailDomain"  the domain that ends registered account names
//   "ExtraCAFile" a PEM file trusted besides the system's store (the simulated run's own
//                 authority); empty in a shipped client
#include <QString>
#include <functional>
#include <memory>

class LMConfigTable;
class LMHttpData;
class LMStandardAT;

namespace lumora::client {

struct ClientServices {
    QString frameworksPath;  // "libAccountLogin.so"
    QString resourcesPath;   // the login module's key folder ("XmlKey.xml", "LoginSettings.xml")
    QString dataPath;        // the data folder ("PassportLogin.xml", "checkTime.dat")
    QString runtimePath;     // a private folder for the sign-on forwarding page (made 0700)

    // The configuration table ("PassportProfile", the URL table).
    std::function<LMConfigTable&()> configTable;
    // One line of the application log "Lumora.log" (never a secret).
    std::function<void(const QString& line)> log;
    // Queues a request record (LMWebInterfaceCenter::httpAccessWithHttpData).
    std::function<bool(const std::shared_ptr<LMHttpData>&)> queue;
    // The data-card object, or null before the first card.
    std::function<LMStandardAT*()> card;
    // The per-account stores' account (DataMgr::setCurrentUserId / setCurrentUserToken).
    std::function<void(const QString& userId, const QString& token)> setAccount;

    QString signOnUrl;
    QString mailDomain;
    QString caFile;
    QString bundleVersion;  // the client's build number ("CFBundleVersion"), "210" when unknown

    // The client's: the staged or installed application folder, the data centre, the web
    // interface centre, the device manager, the base store, the deployment settings, and the
    // forwarding page in "$XDG_RUNTIME_DIR/LumoraClient" (the data folder's "Run" when the
    // session has no runtime folder).
    static ClientServices process();
};

// The client's build number: "CFBundleVersion" of "Info.plist" among the resources (the run
// folder's copy under simulation), "210" when there is none.
QString clientBundleVersion();

// The value of a URL-table key; empty when the table has none.
QString urlForKey(const ClientServices& services, const QString& key);

}  // namespace lumora::client
