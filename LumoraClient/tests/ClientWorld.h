/*
 * Gives a test a ClientServices whose callbacks lead back into one ClientWorld: requests pile up
 * in a list, account changes are recorded, settings and log lines go to an LMDataCenter in a
 * temporary folder, and the card is a scriptable FakeCard. A test calls open() before those
 * services are used, because the settings and log callbacks dereference the data centre when they
 * run. The callbacks hold a bare pointer to the world, so it must outlive whatever was given the
 * services.
 */
#pragma once
// What the client's window tests share: temporary folders, a data centre on them (credential
// store and URL table of the test's choosing), the services built on it, and a data-card double.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/ClientServices.h"
#include "include/LMStandardAT.h"
#include "platform/core/AppPaths.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"
#include "webinterface/LMHttpData.h"

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace clienttest {

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A URL table file with `entries`.
inline QString writeUrlTable(const lumora::test::TempDir& dir, const std::string& name,
                             const QVariantMap& entries) {
    const QString path = q(dir.file(name));
    // EXPECT rather than ASSERT, because ASSERT_TRUE only compiles in a function returning void;
    // after a failed write the path is still returned and the test goes on.
    EXPECT_TRUE(lumora::writePropertyListFile(path, entries));
    return path;
}

// The data-card object as the client's windows see it.
class FakeCard final : public LMStandardAT {
  public:
    // These knobs are atomic, so a test can turn them while a worker thread reads the card; the
    // larger values go through setters that take m_.
    std::atomic<bool> loaded{true};
    std::atomic<int> deviceInfoResult{0};
    std::atomic<int> spaceResult{0};
    std::atomic<int> imsiReads{0};
    std::function<void()> onDeviceInfo;  // set before the card is read

    void setDeviceInfo(const _DEVICE_INFO& info) {
        std::lock_guard g(m_);
        info_ = info;
    }
    void setSpace(const _STATUS_SPACE& space) {
        std::lock_guard g(m_);
        space_ = space;
    }
    void setImsi(const QString& imsi) {
        std::lock_guard g(m_);
        imsi_ = imsi;
    }

    bool IsLoaded() override { return loaded; }
    int getDeviceInfo(_DEVICE_INFO* info) override {
        // Runs before m_ is taken, so the hook may call setDeviceInfo() without a deadlock, and
        // the values it sets are the ones this same read returns.
        if (onDeviceInfo)
            onDeviceInfo();
        // The caller must fill in uiSize beforehand. A null pointer or another size gives 0 and
        // leaves the struct untouched, whatever deviceInfoResult holds.
        if (!info || info->uiSize != DV_SIZE_DEVICE_INFO)
            return 0;
        std::lock_guard g(m_);
        *info = info_;
        // The copy has just overwritten uiSize with that of info_, which is 0 unless the test set
        // it, so the size is put back.
        info->uiSize = DV_SIZE_DEVICE_INFO;
        return deviceInfoResult;
    }
    int getMessageSpaceStatus(_STATUS_SPACE* status) override {
        if (!status)
            return -1;
        std::lock_guard g(m_);
        *status = space_;
        status->uiSize = DV_SIZE_STATUS_SPACE;
        return spaceResult;
    }
    QString getIMSI() override {
        ++imsiReads;
        std::lock_guard g(m_);
        return imsi_;
    }
    bool IsHavePCUIDevice() override { return loaded; }
    int tryUnloadDevice() override { return 0; }
    int unloadDevice() override { return 0; }
    int getPinStateInfo(_PIN_INFO*) override { return -1; }
    int verifyPinWithCode(const QString&, int*) override { return -1; }
    int enablePinWithCode(const QString&, bool, int*) override { return -1; }
    int moidfyPinWithOldCode(const QString&, const QString&, int*) override { return -1; }
    int unlockWithPukCode(const QString&, const QString&, int*) override { return -1; }
    int get1XSignal() override { return 0; }
    int getHdrSignal() override { return 0; }
    int getPreMode() override { return 2; }
    int setPreMode(int) override { return -1; }
    int setDialAccount(const QString&, const QString&) override { return -1; }
    QString getModemName() override { return {}; }
    QString getDeviceModel() override { return {}; }
    int sendMessage(const QString&, const QString&) override { return -1; }
    std::optional<QVariantMap> readMessage(int, int) override { return std::nullopt; }
    int delMessage(int, int) override { return -1; }
    int setCmdDelayTime(int) override { return 0; }

  private:
    std::mutex m_;
    _DEVICE_INFO info_{};
    _STATUS_SPACE space_{};
    QString imsi_;
};

// A data centre on a temporary folder and the client services on it. Requests queued through
// the services are kept in `queued` (nothing is sent) unless `queue` is replaced.
struct ClientWorld {
    // Declared first and so destroyed last: the data centre, which works inside this folder, is
    // gone before the folder object.
    lumora::test::TempDir dir;
    std::shared_ptr<lumora::credentials::CredentialStore> credentials =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    std::unique_ptr<LMDataCenter> center;
    std::mutex queuedLock;
    std::vector<std::shared_ptr<LMHttpData>> queued;
    std::vector<std::pair<QString, QString>> accounts;  // setAccount calls
    FakeCard card;

    QString dataPath() const { return q(dir.file("data")); }

    // `urlTable`: a URL table file; empty: none.
    void open(const QString& urlTable) {
        // The new centre is built before the old one is released. A second call uses the same data
        // folder and, unless the test replaced it, the same credential store.
        center = std::make_unique<LMDataCenter>(dataPath(), credentials, urlTable);
    }

    std::vector<std::shared_ptr<LMHttpData>> takeQueued() {
        std::lock_guard g(queuedLock);
        return std::exchange(queued, {});
    }

    lumora::client::ClientServices services() {
        lumora::client::ClientServices s;
        s.frameworksPath = q(lumora::frameworksDir());
        s.resourcesPath = q(lumora::resourcesDir());
        s.dataPath = dataPath();
        s.runtimePath = q(dir.file("runtime/LumoraClient"));
        // Reads `center` at each call, so services() may be called before open(), and services
        // handed out earlier follow a reopened centre.
        s.configTable = [this]() -> LMConfigTable& { return center->configTable(); };
        s.log = [this](const QString& line) { center->LogFile().WriteLog(line); };
        s.queue = [this](const std::shared_ptr<LMHttpData>& r) {
            std::lock_guard g(queuedLock);
            queued.push_back(r);
            return true;
        };
        s.card = [this]() -> LMStandardAT* { return &card; };
        s.setAccount = [this](const QString& user, const QString& token) {
            accounts.emplace_back(user, token);
        };
        s.signOnUrl = QStringLiteral("https://sso.example/Set742Cookie.aspx");
        s.mailDomain = QStringLiteral("lumora.example");
        s.bundleVersion = QStringLiteral("210");
        return s;
    }

    QString logText() const {
        QFile f(dataPath() + QStringLiteral("/Log/Lumora.log"));
        // A missing or unreadable log gives an empty string, the same as an empty log.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

}  // namespace clienttest
