#pragma once
// The data centre: the data folder, the configuration table, the application log and the
// memory dictionary of the process.
//
// The memory dictionary is the blackboard between the deliverables of one process ("VersionInfo",
// "NetInfo", "PassportInfo", "MarketingData"); like the configuration dictionary it is reached
// only under the data centre's one lock (config/SharedMap.h):
//
//     QVariant info = LMDataCenter::defaultCenter().memoryDictionary().value(u"PassportInfo");
//
// Thread contract: every method may be called from any thread; the singleton and the
// configuration table are created on first use under a once-only guard.
#include <QString>
#include <memory>
#include <mutex>

#include "LMDataMgr/LMConfigTable.h"
#include "LMDataMgr/config/SharedMap.h"
#include "LMDataMgr/log/LMLog.h"

namespace lumora::credentials {
class CredentialStore;
}
class DataMgr;
class LMUserInfoTable;

class LMDataCenter {
  public:
    // The process's data centre on processDataFolder() (DataFolder.h), its saved passwords in
    // the Secret Service (in memory, and the run's URL table, under the simulation switch of
    // platform/foundation/Deployment.h). Created on the first call; lives until the process
    // ends.
    static LMDataCenter& defaultCenter();

    // A data centre on `dataPath` (tests and tools): creates the folder with "Config" and
    // "Log", opens "Log/Lumora.log" and writes "Start LumoraClient". `credentials` null: the
    // Secret Service of application "LumoraClient". `urlTablePath` empty: the resource.
    explicit LMDataCenter(const QString& dataPath,
                          std::shared_ptr<lumora::credentials::CredentialStore> credentials = {},
                          const QString& urlTablePath = {});
    ~LMDataCenter();
    LMDataCenter(const LMDataCenter&) = delete;
    LMDataCenter& operator=(const LMDataCenter&) = delete;

    // The data folder (no trailing "/").
    QString getDataPath() const { return dataPath_; }

    // The configuration table, loaded from "Config/Perferences.dat" on the first call.
    LMConfigTable& configTable();

    // The process-wide memory dictionary (empty at first).
    lumora::SharedMap& memoryDictionary() { return memory_; }

    // The application log "Log/Lumora.log" (open for the life of the data centre).
    LMLog& LogFile() { return log_; }

    // The lock shared by the configuration dictionary and the memory dictionary.
    lumora::SharedMap::Mutex& lock() const { return *lock_; }

    // Kept for callers of the interface; the stores live in DataMgr and its subclasses, and no
    // user-information table is made. Each answers 0 or null.
    int initTables() const { return 0; }
    LMUserInfoTable* userInfoTable() const { return nullptr; }
    DataMgr* smsDatabase() const { return nullptr; }
    DataMgr* contactsDatabase() const { return nullptr; }
    DataMgr* recentTable() const { return nullptr; }

  private:
    QString dataPath_;
    QString urlTablePath_;
    std::shared_ptr<lumora::credentials::CredentialStore> credentials_;
    std::shared_ptr<lumora::SharedMap::Mutex> lock_;
    LMLog log_;
    lumora::SharedMap memory_;
    std::once_flag configOnce_;
    std::unique_ptr<LMConfigTable> config_;
};
