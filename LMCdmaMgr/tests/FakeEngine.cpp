// The fake engine behind FakeEngineControl.h. Compile with FAKE_OMIT_<name> to leave an export
// out.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "LMCdmaMgr/tests/FakeEngineControl.h"

namespace {

// Stands in for the AT engine: the exported functions at the end of the file log each call through
// call(), take the preset result it returns, and copy preset values to the caller through with().
// Tests drive the same single object from the other side, setting results, reading the log and
// firing stored callbacks. State shared between the two sides is guarded by m_, which is not
// recursive, so code holding it must not call another method that locks it. Callbacks run on their
// own threads without the lock, and those threads have to be joined before the state is cleared.
class Fake final : public FakeEngineControl {
  public:
    void reset() override {
        // Joined before the lock is taken, because joinReports() locks m_ itself and a running
        // callback may still need m_ to finish a call into the engine.
        joinReports();
        std::lock_guard g(m_);
        calls_.clear();
        results_.clear();
        cdma1x_ = evdo_ = 0;
        mode_ = 0;
        pin_ = {};
        tries_ = 0;
        device_ = {};
        message_ = {};
        sent_ = {};
        space_ = {};
        blockOn_.clear();
        blocked_ = false;
        released_ = false;
        msgCb_ = nullptr;
        modeCb_ = nullptr;
        fullCb_ = nullptr;
    }
    void clearCalls() override {
        std::lock_guard g(m_);
        calls_.clear();
    }
    std::vector<std::string> calls() override {
        std::lock_guard g(m_);
        return calls_;
    }
    std::vector<std::string> calls(const std::string& prefix) override {
        std::vector<std::string> out;
        // No lock here: calls() takes it and returns a copy, so the loop works on a snapshot.
        for (auto& c : calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    void setResult(const std::string& function, int code) override {
        std::lock_guard g(m_);
        results_[function] = code;
    }
    void setSignals(unsigned cdma1x, unsigned evdo) override {
        std::lock_guard g(m_);
        cdma1x_ = cdma1x;
        evdo_ = evdo;
    }
    void setSystemMode(int mode) override {
        std::lock_guard g(m_);
        mode_ = mode;
    }
    void setPinInfo(const _PIN_INFO& info) override {
        std::lock_guard g(m_);
        pin_ = info;
    }
    void setTries(int tries) override {
        std::lock_guard g(m_);
        tries_ = tries;
    }
    void setDeviceInfo(const _DEVICE_INFO& info) override {
        std::lock_guard g(m_);
        device_ = info;
    }
    void setMessage(const _MSG& message) override {
        std::lock_guard g(m_);
        message_ = message;
    }
    _MSG lastSent() override {
        std::lock_guard g(m_);
        return sent_;
    }
    _STATUS_SPACE space() override {
        std::lock_guard g(m_);
        return space_;
    }
    void setSpace(const _STATUS_SPACE& space) override {
        std::lock_guard g(m_);
        space_ = space;
    }
    bool fireMessage(const _MSG& message) override {
        std::lock_guard g(m_);
        if (!msgCb_)
            return false;
        auto cb = msgCb_;
        // The thread gets its own copies of the callback and the message, so a later reset or a
        // null callback doesn't affect a report already started, and the caller's message may go
        // away. It runs without m_, so the callback can call engine functions.
        reports_.emplace_back([cb, message] { cb(message); });
        return true;
    }
    bool fireMode(int mode) override {
        std::lock_guard g(m_);
        if (!modeCb_)
            return false;
        auto cb = modeCb_;
        reports_.emplace_back([cb, mode] { cb(mode); });
        return true;
    }
    bool fireMediumFull(int memory) override {
        std::lock_guard g(m_);
        if (!fullCb_)
            return false;
        auto cb = fullCb_;
        reports_.emplace_back([cb, memory] { cb(memory); });
        return true;
    }
    void joinReports() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard g(m_);
            // The threads are moved out under the lock but joined after it is dropped; joining
            // with m_ held would deadlock with a callback that is itself waiting for m_ in an
            // engine function. Must not be called from a report thread, which would then join
            // itself.
            threads.swap(reports_);
        }
        for (auto& t : threads)
            t.join();
    }
    void block(const std::string& function) override {
        std::lock_guard g(m_);
        // Only one function can be armed at a time; a second block() replaces the name. Both flags
        // are cleared so that an earlier release() doesn't let the next blocked call straight
        // through.
        blockOn_ = function;
        blocked_ = false;
        released_ = false;
    }
    bool waitBlocked() override {
        std::unique_lock g(m_);
        // The wait is in real time and gives false after 20 seconds. blocked_ stays true once set,
        // so a call that blocked before this is reached is still seen.
        return cv_.wait_for(g, std::chrono::seconds(20), [&] { return blocked_; });
    }
    void release() override {
        std::lock_guard g(m_);
        released_ = true;
        cv_.notify_all();
    }

    // Records the call and answers its result.
    int call(const std::string& function, const std::string& args = {}) {
        std::unique_lock g(m_);
        // Logged before any wait, so a test can see a blocked call in calls() while it is still
        // held.
        calls_.push_back(function + "(" + args + ")");
        if (blockOn_ == function) {
            // Disarmed at once, so only the first matching call waits and later ones pass.
            blockOn_.clear();
            blocked_ = true;
            cv_.notify_all();
            // Waiting gives up m_, so other engine calls and the control methods keep working
            // while this call is held.
            cv_.wait(g, [&] { return released_; });
        }
        // Looked up after the wait, so a result set while the call was blocked is the one it
        // returns.
        const auto it = results_.find(function);
        return it == results_.end() ? 0 : it->second;
    }
    // Runs f with m_ held, so f may touch the fields but must not use call() or another locking
    // method.
    template <class F>
    auto with(F f) {
        std::lock_guard g(m_);
        return f(*this);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    std::map<std::string, int> results_;
    unsigned cdma1x_ = 0, evdo_ = 0;
    int mode_ = 0;
    _PIN_INFO pin_{};
    int tries_ = 0;
    _DEVICE_INFO device_{};
    _MSG message_{};
    _MSG sent_{};
    _STATUS_SPACE space_{};
    std::string blockOn_;
    bool blocked_ = false;
    bool released_ = false;
    PFN_MsgNotify msgCb_ = nullptr;
    PFN_ModeNotify modeCb_ = nullptr;
    PFN_MediumFullNotify fullCb_ = nullptr;
    std::vector<std::thread> reports_;
};

Fake& fake() {
    // Never deleted, so no destructor runs at exit; destroying reports_ with a thread still
    // unjoined would end the process.
    static Fake* f = new Fake;
    return *f;
}

std::string text(const char* s) {
    return s ? s : "(null)";
}
std::string length(const char* s) {
    // Logs a secret as its length: "1234" gives "len 4", an empty string "len 0", and null stays
    // distinct as "(null)".
    return s ? "len " + std::to_string(std::strlen(s)) : "(null)";
}
std::string setOrNull(const void* p) {
    return p ? "set" : "null";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FakeEngineControl* fake_engine_control() {
    return &fake();
}

extern "C" {

int DV_SetPathAndXmlFile(const char* directory, const char* file) {
    return fake().call("DV_SetPathAndXmlFile", text(directory) + "," + text(file));
}
int DV_SetLogDataPath(const char* directory) {
    return fake().call("DV_SetLogDataPath", text(directory));
}
int DV_SetDevicePort(const char* path) {
    return fake().call("DV_SetDevicePort", text(path));
}
int DV_Init(int quick) {
    return fake().call("DV_Init", std::to_string(quick));
}
int DV_PreClose(void) {
    return fake().call("DV_PreClose");
}
int DV_Close(void) {
    const int r = fake().call("DV_Close");
    fake().joinReports();  // as the engine: returns once no report thread runs
    return r;
}
int DV_GetDeviceInfo(_DEVICE_INFO* info) {
    // The size logged is the one the caller passed in, read before the copy below overwrites the
    // whole record, uiSize included.
    const int r = fake().call("DV_GetDeviceInfo", std::to_string(info ? info->uiSize : 0));
    if (r == 0 && info)
        fake().with([&](Fake& f) { *info = f.device_; });
    return r;
}
int DV_GetSystemInfo(_DV_SYSTEM_INFO* info) {
    const int r = fake().call("DV_GetSystemInfo", std::to_string(info ? info->uiSize : 0));
    if (r == 0 && info)
        fake().with([&](Fake& f) { info->iSysMode = f.mode_; });
    return r;
}
int DV_GetSupportMode(int* modes) {
    return fake().call("DV_GetSupportMode");
}
#ifndef FAKE_OMIT_DV_SetPreMode
int DV_SetPreMode(int mode) {
    return fake().call("DV_SetPreMode", std::to_string(mode));
}
#endif
int DV_GetEVDONetworkSignal(unsigned* value) {
    const int r = fake().call("DV_GetEVDONetworkSignal");
    // Written whatever the result, so a failing call still changes *value, which must not be null.
    fake().with([&](Fake& f) { *value = f.evdo_; });
    return r;
}
int DV_GetNetworkSignal(unsigned* value) {
    const int r = fake().call("DV_GetNetworkSignal");
    fake().with([&](Fake& f) { *value = f.cdma1x_; });
    return r;
}
int DV_GetMessageSpaceStatus(_STATUS_SPACE* space) {
    const int r =
        fake().call("DV_GetMessageSpaceStatus", std::to_string(space ? space->uiSize : 0));
    if (space)
        fake().with([&](Fake& f) {
            // The caller's size is put back after the copy, so the preset record's own uiSize
            // never reaches it.
            const uint32_t size = space->uiSize;
            *space = f.space_;
            space->uiSize = size;
        });
    return r;
}
int DV_GetMessageCount(int, int, int*) {
    return fake().call("DV_GetMessageCount");
}
int DV_GetMessage(int, unsigned, unsigned, int, _MSG*, int*) {
    return fake().call("DV_GetMessage");
}
int DV_GetMessageByMsgID(int storage, int index, _MSG* record) {
    const int r =
        fake().call("DV_GetMessageByMsgID", std::to_string(storage) + "," + std::to_string(index) +
                                                "," + std::to_string(record->uiSize));
    if (r == 0)
        fake().with([&](Fake& f) { *record = f.message_; });
    return r;
}
int DV_SendMessage(int storage, _MSG* record) {
    // Kept before the call is logged or blocked, so lastSent() already has the record while a send
    // is held, and also when the send fails.
    fake().with([&](Fake& f) { f.sent_ = *record; });
    return fake().call("DV_SendMessage", std::to_string(storage) + "," +
                                             std::to_string(record->uiSize) + "," +
                                             std::to_string(record->iStatus));
}
int DV_SetMessage(int storage, int index, _MSG* record) {
    // Logged as empty only when both number and text start with a zero byte; either one filled
    // gives ",text".
    const bool empty = record->szNumber[0] == 0 && record->szText[0] == 0;
    return fake().call("DV_SetMessage", std::to_string(storage) + "," + std::to_string(index) +
                                            "," + std::to_string(record->uiSize) +
                                            (empty ? ",empty" : ",text"));
}
int DV_GetPinInfo(_PIN_INFO* info) {
    const int r = fake().call("DV_GetPinInfo", std::to_string(info->uiSize));
    if (r == 0)
        fake().with([&](Fake& f) {
            *info = f.pin_;
            // The size is set here, so a test need not fill uiSize in what it gives setPinInfo().
            info->uiSize = DV_SIZE_PIN_INFO;
        });
    return r;
}
int DV_VerifyPIN(const char* pin, int* tries) {
    const int r = fake().call("DV_VerifyPIN", length(pin));
    // The preset count is written on success and failure alike and doesn't go down by itself; a
    // test changes it with setTries().
    fake().with([&](Fake& f) { *tries = f.tries_; });
    return r;
}
int DV_OpenRLock(int on, const char* pin, int* tries) {
    const int r = fake().call("DV_OpenRLock", std::to_string(on) + "," + length(pin));
    fake().with([&](Fake& f) { *tries = f.tries_; });
    return r;
}
int DV_ModifyPIN(const char* oldPin, const char* newPin, int* tries) {
    const int r = fake().call("DV_ModifyPIN", length(oldPin) + "," + length(newPin));
    fake().with([&](Fake& f) { *tries = f.tries_; });
    return r;
}
int DV_UnlockPIN(const char* puk, const char* newPin, int* tries) {
    const int r = fake().call("DV_UnlockPIN", length(puk) + "," + length(newPin));
    fake().with([&](Fake& f) { *tries = f.tries_; });
    return r;
}
int DV_DialUsernameAndPassword(const char* user, const char* password) {
    return fake().call("DV_DialUsernameAndPassword", text(user) + "," + length(password));
}
int DV_SetCmdDelayTime(unsigned seconds) {
    return fake().call("DV_SetCmdDelayTime", std::to_string(seconds));
}
int DV_GetUimid(char*, char*) {
    return fake().call("DV_GetUimid");
}
int SetCallbackForIncommingMsg(PFN_MsgNotify callback) {
    // Stored even when the preset result is an error. A null callback clears the slot, after which
    // fireMessage() returns false.
    fake().with([&](Fake& f) { f.msgCb_ = callback; });
    return fake().call("SetCallbackForIncommingMsg", setOrNull(reinterpret_cast<void*>(callback)));
}
int SetCallbackForChangeMode(PFN_ModeNotify callback) {
    fake().with([&](Fake& f) { f.modeCb_ = callback; });
    return fake().call("SetCallbackForChangeMode", setOrNull(reinterpret_cast<void*>(callback)));
}
int SetCallbackForMsgMediumFull(PFN_MediumFullNotify callback) {
    fake().with([&](Fake& f) { f.fullCb_ = callback; });
    return fake().call("SetCallbackForMsgMediumFull", setOrNull(reinterpret_cast<void*>(callback)));
}

}  // extern "C"
