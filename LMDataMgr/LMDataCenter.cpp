/*
 * Sets up the process's data folder and log at construction and builds the configuration table on
 * first use. The configuration and memory dictionaries get the same lock_, so holding it covers
 * both. The table logs through log_, which is declared before config_ and therefore destroyed
 * after it.
 */
#include "LMDataMgr/LMDataCenter.h"

#include <QFile>

#include "LMDataMgr/DataFolder.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/Deployment.h"

LMDataCenter& LMDataCenter::defaultCenter() {
    // A simulated run keeps its passwords in this process and reads the run's URL table, so it
    // never touches the user's keyring or reaches the operator's real servers.
    static LMDataCenter* center =
        lumora::isSimulation()
            ? new LMDataCenter(
                  lumora::processDataFolder(),
                  std::make_shared<lumora::credentials::MemoryCredentialStore>(),
                  lumora::deploymentResourcePath(QStringLiteral("LMWebUrlConfig.plist")))
            : new LMDataCenter(lumora::processDataFolder());
    return *center;
}

LMDataCenter::LMDataCenter(const QString& dataPath,
                           std::shared_ptr<lumora::credentials::CredentialStore> credentials,
                           const QString& urlTablePath)
    : dataPath_(dataPath),
      urlTablePath_(urlTablePath),
      credentials_(credentials ? std::move(credentials)
                               : lumora::credentials::makeSecretServiceStore("LumoraClient")),
      lock_(std::make_shared<lumora::SharedMap::Mutex>()),
      memory_(lock_) {
    // The folder comes first because the log file is opened inside its "Log" subfolder.
    lumora::prepareDataFolder(dataPath_);
    log_.openFile(QFile::encodeName(dataPath_ + QStringLiteral("/Log/Lumora.log")).toStdString());
    log_.WriteLog("Start LumoraClient");
}

LMDataCenter::~LMDataCenter() = default;

LMConfigTable& LMDataCenter::configTable() {
    // config_ is set after the load, so other threads wait in call_once and never see a
    // half-loaded table. The load's result is not needed: a missing file leaves a usable, empty
    // table. If the load throws, the next call tries again.
    std::call_once(configOnce_, [this] {
        auto table =
            std::make_unique<LMConfigTable>(credentials_, urlTablePath_, lock_,
                                            [this](const QString& line) { log_.WriteLog(line); });
        table->loadData(dataPath_ + QStringLiteral("/Config/Perferences.dat"));
        config_ = std::move(table);
    });
    return *config_;
}
