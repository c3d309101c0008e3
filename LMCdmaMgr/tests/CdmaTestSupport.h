#pragma once
// Shared pieces of the device manager's tests: the fake engines and a recorder of the
// notifications the framework posts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/tests/FakeEngineControl.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/Eventually.h"

namespace cdmatest {

inline const std::string kEngineDir = FAKE_ENGINE_DIR;
inline const char* const kFullEngine = "fake_engine_full.so";
inline const char* const kNoPreModeEngine = "fake_engine_nopremode.so";

// The fake engine library `name`, loaded by the test and kept loaded for the process (so its
// state survives the data-card object's dlclose).
inline FakeEngineControl& fakeEngine(const char* name) {
    const std::string path = kEngineDir + "/" + name;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    if (!handle)
        throw std::runtime_error(::dlerror());
    auto control =
        reinterpret_cast<PFN_fake_engine_control>(::dlsym(handle, "fake_engine_control"));
    if (!control)
        throw std::runtime_error("fake_engine_control missing");
    return *control();
}

struct Posted {
    QString name;
    lumora::NotificationObject object;
    QVariantMap userInfo;
    std::string thread;  // the posting thread's name
    bool onTestThread = false;
};

// Records the five notifications of the framework, in order, with the posting thread.
class Recorder {
  public:
    Recorder() : testThread_(std::this_thread::get_id()) {
        for (const char* name :
             {lmcdma::kPinCheckRequestNotificationName, lmcdma::kDeviceNotificationName,
              lmcdma::kDeviceRecvMsgNotificationName, lmcdma::kDeviceModeNotificationName,
              lmcdma::kDeviceMediumFullNotificationName,
              lmcdma::kDeviceOpenProblemNotificationName}) {
            lumora::NotificationCenter::defaultCenter().addObserver(
                this, QString::fromLatin1(name), {}, [this](const lumora::Notification& n) {
                    char thread[32] = {};
                    pthread_getname_np(pthread_self(), thread, sizeof thread);
                    if (hook)
                        hook(n);
                    {
                        std::lock_guard g(m_);
                        posted_.push_back({n.name, n.object, n.userInfo, thread,
                                           std::this_thread::get_id() == testThread_});
                    }
                    count_.add();
                });
        }
    }
    ~Recorder() { lumora::NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<Posted> posted() const {
        std::lock_guard g(m_);
        return posted_;
    }
    // "PinCheckRequest DeviceNotification(a.modem,1) ...": names without their ending, with
    // the device notification's "DeviceName" and "Operation".
    std::string summary() const {
        std::string s;
        for (const auto& p : posted()) {
            if (!s.empty())
                s += ' ';
            QString name = p.name;
            name.remove(QStringLiteral("NotificationName"));
            s += name.toStdString();
            if (p.name == QLatin1String(lmcdma::kDeviceNotificationName))
                s += "(" + p.userInfo.value("DeviceName").toString().toStdString() + "," +
                     p.userInfo.value("Operation").toString().toStdString() + ")";
        }
        return s;
    }
    int count() const { return count_.value(); }
    bool waitFor(int n) const { return count_.waitFor(n); }
    // Spins the main thread's event loop while waiting (notifications queued for it).
    bool waitOnMainFor(int n) const {
        return lumora::test::eventually([&] {
            // One pass of a loop that goes idle, so notifications queued for idle time run.
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
            return count() >= n;
        });
    }

    // Runs in the observer, before the notification is recorded.
    std::function<void(const lumora::Notification&)> hook;

  private:
    std::thread::id testThread_;
    mutable std::mutex m_;
    std::vector<Posted> posted_;
    lumora::test::Counter count_;
};

}  // namespace cdmatest
