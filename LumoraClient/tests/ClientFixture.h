#pragma once
// What the client's tests share: a private data folder and simulation run folder for the
// process (set before anything reads them), scripted connections that post from threads of
// their own, a network manager stand-in that follows them like the connection centre, and a
// recorder of notifications.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LumoraClient/LMClientNet.h"
#include "include/LMClientNotifications.h"
#include "include/LMNetConn.h"
#include "platform/core/Clock.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"

namespace lmclient::test {

using namespace std::chrono_literals;

// The process's folders: set once, before the first test, so no singleton reaches the user's.
inline const lumora::test::TempDir& processFolders() {
    static lumora::test::TempDir* dir = [] {
        auto* d = new lumora::test::TempDir;
        std::filesystem::create_directories(d->file("data"));
        std::filesystem::create_directories(d->file("run"));
        std::filesystem::create_directories(d->file("config"));
        ::setenv("XDG_DATA_HOME", d->file("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", d->file("config").c_str(), 1);
        ::setenv("LUMORA_SIMULATION", d->file("run").c_str(), 1);
        return d;
    }();
    return *dir;
}

inline QString q(const char* text) {
    return QString::fromUtf8(text);
}

// A connection whose posts the test decides. Posts from post() run on a thread of the
// connection (joined before post() returns, so the poster is never held by an observer);
// `onConnect`/`onDisconnect` scripts are posted from such a thread when the call comes.
class ScriptedConn final : public LMNetConn {
  public:
    explicit ScriptedConn(std::int32_t type) : type_(type) {}

    std::int32_t doConnect(const std::optional<QVariantMap>& account) override {
        ++connects;
        lastAccount = account;
        post(onConnect);
        return 0;
    }
    void doCancel() override {
        ++cancels;
        post(onCancel);
    }
    void doDisconnect() override {
        ++disconnects;
        post(onDisconnect);
    }
    std::int32_t getType() override { return type_; }
    std::int32_t getSignal() override { return signal.load(); }
    std::int32_t getState() override { return state.load(); }
    std::int32_t getRate() override { return 0; }
    std::int32_t netInfo(LMNetInfo* info) override {
        if (!info || info->size != kLMNetInfoSize)
            return -1;
        *info = LMNetInfo{};
        info->size = kLMNetInfoSize;
        info->netType = type_;
        info->state = state.load() == lmnet::kStateConnected ? 2 : 0;
        info->bytesIn = bytesIn.load();
        info->bytesOut = bytesOut.load();
        ++infoReads;
        return 0;
    }
    bool isDisconnectSupport() override {
        return disconnectable && state.load() == lmnet::kStateConnected;
    }

    // Posts each state on a new thread of the connection, in order.
    void post(std::vector<std::int32_t> states, const QString& description = {}) {
        if (states.empty())
            return;
        std::thread worker([this, states, description] {
            for (std::int32_t s : states)
                postNow(s, description);
        });
        worker.join();
    }
    void postNow(std::int32_t s, const QString& description = {}) {
        state = s;
        QVariantMap info{{q("NetType"), type_}, {q("NetState"), s}, {q("code"), 0}};
        if (!description.isEmpty())
            info.insert(q("Description"), description);
        lumora::NotificationCenter::defaultCenter().post(q(lmnet::kConnectNotificationName),
                                                         static_cast<const LMNetConn*>(this), info);
    }

    std::atomic<std::int32_t> state{0};
    std::atomic<std::int32_t> signal{0};
    std::atomic<std::uint64_t> bytesIn{0}, bytesOut{0};
    std::atomic<int> connects{0}, disconnects{0}, cancels{0}, infoReads{0};
    std::optional<QVariantMap> lastAccount;
    bool disconnectable = true;
    std::vector<std::int32_t> onConnect, onDisconnect, onCancel;

  private:
    std::int32_t type_;
};

// The network manager as the client sees it, with scripted connections: it follows the
// current connection from the posts as the connection centre does.
class FakeNet final : public LMClientNet {
  public:
    FakeNet() {
        observer_ = lumora::NotificationCenter::defaultCenter().addObserver(
            q(lmnet::kConnectNotificationName), [this](const lumora::Notification& n) {
                const int s = n.userInfo.value(q("NetState")).toInt();
                const int t = n.userInfo.value(q("NetType")).toInt();
                std::lock_guard g(m_);
                if (s == 1 || s == 2)
                    current_ = conns_.count(t) ? conns_[t] : nullptr;
                else if (s == 0 || s == 4 || s == 6 || s == 8)
                    current_ = nullptr;
            });
    }
    ~FakeNet() override { lumora::NotificationCenter::defaultCenter().removeObserver(observer_); }

    std::shared_ptr<ScriptedConn> add(std::int32_t type) {
        auto c = std::make_shared<ScriptedConn>(type);
        std::lock_guard g(m_);
        conns_[type] = c;
        return c;
    }
    void setCurrent(std::shared_ptr<LMNetConn> c) {
        std::lock_guard g(m_);
        current_ = std::move(c);
    }

    std::shared_ptr<LMNetConn> connection(std::int32_t type) override {
        std::lock_guard g(m_);
        return conns_.count(type) ? conns_[type] : nullptr;
    }
    std::shared_ptr<LMNetConn> getCurConn() override {
        std::lock_guard g(m_);
        return current_;
    }
    std::int32_t getCurState() override { return curState.load(); }
    bool startNetMonitor() override {
        std::lock_guard g(m_);
        monitor.push_back("start");
        return true;
    }
    void stopNetMonitor() override {
        std::lock_guard g(m_);
        monitor.push_back("stop");
    }
    QString getAirPortMacAddress() override { return mac; }
    void preTerminate() override {
        if (beforeRelease)
            beforeRelease();
        std::map<std::int32_t, std::shared_ptr<ScriptedConn>> gone;
        {
            std::lock_guard g(m_);
            current_.reset();
            gone.swap(conns_);
        }
        ++preTerminates;
    }
    std::vector<std::string> monitorCalls() {
        std::lock_guard g(m_);
        return monitor;
    }
    void clearMonitorCalls() {
        std::lock_guard g(m_);
        monitor.clear();
    }

    std::atomic<std::int32_t> curState{0};
    QString mac = q("02:4C:55:00:00:01");
    std::function<void()> beforeRelease;
    std::atomic<int> preTerminates{0};

  private:
    std::mutex m_;
    std::map<std::int32_t, std::shared_ptr<ScriptedConn>> conns_;
    std::shared_ptr<LMNetConn> current_;
    std::vector<std::string> monitor;
    lumora::NotificationCenter::ObserverId observer_ = 0;
};

// Records notifications by name (any thread), with the thread they came on.
class Recorder {
  public:
    explicit Recorder(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            ids_.push_back(lumora::NotificationCenter::defaultCenter().addObserver(
                q(n), [this](const lumora::Notification& note) {
                    std::lock_guard g(m_);
                    seen_.push_back(note);
                    onMain_.push_back(QThread::currentThread() ==
                                      QCoreApplication::instance()->thread());
                }));
        }
    }
    ~Recorder() {
        for (auto id : ids_)
            lumora::NotificationCenter::defaultCenter().removeObserver(id);
    }
    std::vector<lumora::Notification> all() {
        std::lock_guard g(m_);
        return seen_;
    }
    std::vector<lumora::Notification> named(const char* n) {
        std::vector<lumora::Notification> out;
        for (const auto& note : all())
            if (note.name == q(n))
                out.push_back(note);
        return out;
    }
    int count(const char* n) { return static_cast<int>(named(n).size()); }
    // The "ViewIndex" values of the view changes seen, in order.
    std::vector<int> views() {
        std::vector<int> out;
        for (const auto& note : named(kSwitchViewNotificationName))
            out.push_back(note.userInfo.value(q(kViewIndexKey)).toInt());
        return out;
    }
    // The operation names posted, in order.
    std::vector<QString> operations() {
        std::vector<QString> out;
        for (const auto& note : named(kOperationNotificationName))
            out.push_back(note.object.text());
        return out;
    }
    void clear() {
        std::lock_guard g(m_);
        seen_.clear();
        onMain_.clear();
    }

  private:
    std::mutex m_;
    std::vector<lumora::NotificationCenter::ObserverId> ids_;
    std::vector<lumora::Notification> seen_;
    std::vector<bool> onMain_;
};

// A data centre in a folder of its own, its passwords in memory.
struct TestDataCenter {
    lumora::test::TempDir dir;
    std::shared_ptr<lumora::credentials::MemoryCredentialStore> store =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    LMDataCenter dc{QString::fromStdString(dir.file("data")), store};

    void set(const char* path, const QVariant& v) {
        dc.configTable().configDictionary().setValue(q(path), v);
    }
};

// Moves the fake clock by `d` and lets the main loop run its timers.
inline void tick(lumora::FakeClock& clock, lumora::Clock::Duration d) {
    clock.advance(d);
    lumora::ui::test::pump();
}

}  // namespace lmclient::test
