#pragma once
// What the account plug-in uses of the rest of the client, in one place: the process's
// objects for the client, test doubles for the tests.
//
// Resources: the plug-in's own ("LMWebUrlConfig.plist", "PassportSettings.plist",
// "license.txt") are in its bundle's Resources folder; under the simulation switch
// (platform/foundation/Deployment.h) the run folder's copy of a file is taken when it has one.
// The key files and the key-file key ("XmlKey.xml", "LoginSettings.xml") are the client's.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class LMConfigTable;
class LMHttpData;
class LMPassportInfo;
class LMPassportKeyFile;
class LMPassportSettingStore;
class LMPassportUrlJump;
class LMStandardAT;

namespace lumora::passport {

inline constexpr int kDefaultMaxKeyRotations = 3;

struct PassportSettings {
    QStringList registrationSmsSenders;             // "RegistrationSmsSenders": exact sender texts
    int maxKeyRotations = kDefaultMaxKeyRotations;  // "MaxKeyRotations"
};
// Reads "PassportSettings.plist"; a missing or unreadable file gives no senders (logged).
PassportSettings loadPassportSettings(const QString& path);

// The plug-in's resource `name`: the simulated run's copy when there is one, else the bundle's.
QString passportResourcePath(const QString& name);
// "<PlugIns>/LMPassportPlugin.bundle/Resources".
QString passportBundleResources();

struct PassportServices {
    // The data-card object (null before the first card); may block: asked off the main thread.
    std::function<LMStandardAT*()> card;
    // Queues a request record (LMWebInterfaceCenter::httpAccessWithHttpData).
    std::function<bool(const std::shared_ptr<LMHttpData>&)> queue;
    // The client's configuration table ("PassportProfile", the client's URL table).
    std::function<LMConfigTable&()> configTable;
    std::shared_ptr<LMPassportInfo> info;
    // Made on first use.
    std::function<LMPassportKeyFile&()> keyFile;
    std::function<LMPassportSettingStore&()> settings;
    std::shared_ptr<LMPassportUrlJump> urlJump;

    QString clientResourcesPath;  // "XmlKey.xml", "LoginSettings.xml", the module's Init folder
    QString frameworksPath;       // libAccountLogin.so
    QString licensePath;          // "license.txt"
    QString mailDomain;           // the client setting "MailDomain"
    QString caFile;               // the client setting "ExtraCAFile"
    PassportSettings passportSettings;

    // The client's: the device manager's card, the web interface centre's queue, the data
    // centre's table and data folder, the singletons of the plug-in's classes.
    static PassportServices process();
};

}  // namespace lumora::passport
