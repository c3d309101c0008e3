/*
 * Drives a card's AT engine from a library opened at run time, and passes the engine's reports on
 * as notifications. loadDevice opens the library and fills the function table, initDevice starts
 * the engine and registers the callbacks, and unload undoes both. In between, each engine
 * operation takes dlock_, asks ready() and calls its entry, so a closed or closing engine gets no
 * new calls. Where locks nest, the order is lifecycle_, then dlock_, then small_; none of these
 * mutexes is recursive. The callbacks are plain functions, so they reach the object through a
 * global pointer with its own lock.
 */
#include "LMCdmaMgr/LMCdmaMgr.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/SignalBars.h"
#include "LMCdmaMgr/SmsText.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NotificationQueue.h"

namespace {

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf.
void console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// The object the engine's C callbacks address. A callback holds the shared lock for as long as
// it uses the object, so the object is not destroyed under it.
std::shared_mutex g_instanceLock;
LMCdmaMgr* g_cdmaMgrInstance = nullptr;

// The shared lock lasts until f returns, observers of a directly posted notification included.
// Such an observer must not create or destroy an LMCdmaMgr on this thread, since both need the
// same lock exclusively. With no object alive the report is dropped.
template <class F>
void withInstance(F f) {
    std::shared_lock g(g_instanceLock);
    if (g_cdmaMgrInstance)
        f(*g_cdmaMgrInstance);
}

void func_Callback_For_Incomming_Msg(_MSG msg) {
    withInstance([&](LMCdmaMgr& m) { m.onInCommingMsg(msg); });
}
void func_Callback_For_Change_Mode(_SYSTEM_MODE mode) {
    withInstance([&](LMCdmaMgr& m) { m.onModeChangeMsg(mode); });
}
void func_Callback_For_MsgMediumFull(_TYPE_MEMORY memory) {
    withInstance([&](LMCdmaMgr& m) { m.onMediumFullMsg(memory); });
}

// Gives the bytes in the encoding the system uses for file names, as dlopen and the engine take
// plain C strings.
QByteArray pathBytes(const QString& path) {
    return QFile::encodeName(path);
}

// A notification the report thread cannot deliver itself (it runs no event loop) goes to the
// main thread's queue. Every report is kept, in order (no coalescing).
void postWhenIdle(const lumora::Notification& n) {
    // Without an application object there is no main event loop to hand over to, so the observers
    // run here, on the calling thread.
    if (!QCoreApplication::instance()) {
        lumora::NotificationCenter::defaultCenter().post(n);
        return;
    }
    // The lambda copies the notification because the caller's object may be gone by the time the
    // main thread runs it.
    lumora::runOnMain([n] {
        lumora::NotificationQueue::defaultQueue().enqueue(
            n, lumora::NotificationQueue::PostingStyle::WhenIdle,
            lumora::NotificationQueue::NoCoalescing);
    });
}

}  // namespace

LMCdmaMgr::LMCdmaMgr() {
    std::unique_lock g(g_instanceLock);
    g_cdmaMgrInstance = this;
}

LMCdmaMgr::~LMCdmaMgr() {
    // This must come before the exclusive lock. DV_Close waits for report threads, and those would
    // block in withInstance if the lock were already held here, so neither side could go on.
    unload();
    std::unique_lock g(g_instanceLock);
    // If A is created and then B, the pointer names B; destroying A must leave it in place so that
    // B still gets its reports.
    if (g_cdmaMgrInstance == this)
        g_cdmaMgrInstance = nullptr;
}

// Reads the libraryLoaded_ mirror instead of handle_, so it need not wait for dlock_ while a slow
// engine call runs. It turns false as soon as an unload sets kUnloading, although the library is
// still open then.
bool LMCdmaMgr::IsLoaded() {
    std::lock_guard g(small_);
    return libraryLoaded_ && loadState_.load() == kLoaded;
}

bool LMCdmaMgr::IsHavePCUIDevice() {
    const auto device = deviceInfo();
    return device && !device->pcuiPath().empty();
}

// The answer is 0 whether or not anything was unloaded. unload leaves device_ attached, so the
// model and modem names can still be read afterwards.
int LMCdmaMgr::tryUnloadDevice() {
    const auto device = deviceInfo();
    if (IsLoaded() && device && device->state() != CLMDeviceInfo::kAbsent)
        unload();
    return 0;
}

int LMCdmaMgr::unloadDevice() {
    unload();
    return 0;
}

int LMCdmaMgr::loadState() const {
    return loadState_.load();
}
void LMCdmaMgr::setLoadState(int state) {
    loadState_.store(state);
}

QString LMCdmaMgr::pluginFilePath() const {
    std::lock_guard g(small_);
    return pluginFilePath_;
}
QString LMCdmaMgr::configFilePath() const {
    std::lock_guard g(small_);
    return configFilePath_;
}
QString LMCdmaMgr::logFilePath() const {
    std::lock_guard g(small_);
    return logFilePath_;
}
std::shared_ptr<CLMDeviceInfo> LMCdmaMgr::deviceInfo() const {
    std::lock_guard g(small_);
    return device_;
}

int LMCdmaMgr::loadDevice(std::shared_ptr<CLMDeviceInfo> device, const QString& pluginPath,
                          const QString& configPath, const QString& logPath) {
    if (!device)
        return -1;
    std::lock_guard life(lifecycle_);
    // A second load while the engine runs succeeds without attaching the new record or storing the
    // new folders.
    if (IsLoaded())
        return 0;
    // Any state other than kLoaded makes ready() false, so operations are turned away until the
    // function table is complete.
    setLoadState(kLoading);
    // A PIN state cached earlier may belong to another card.
    emptyPinCache();
    QString plugin, config, log;
    {
        std::lock_guard g(small_);
        device_ = device;
        // Only a null string keeps the stored folder. An empty but non-null one replaces it and,
        // for the plug-in or configuration folder, leads to -2 below.
        if (!pluginPath.isNull())
            pluginFilePath_ = pluginPath;
        if (!configPath.isNull())
            configFilePath_ = configPath;
        if (!logPath.isNull())
            logFilePath_ = logPath;
        // Local copies let the rest of the load work without small_, which must not be held when
        // dlock_ is taken.
        plugin = pluginFilePath_;
        config = configFilePath_;
        log = logFilePath_;
    }
    // From here on attachPort no longer switches the record to kPortsComplete when a last port
    // arrives.
    device->setState(CLMDeviceInfo::kOpening);
    if (plugin.isEmpty() || config.isEmpty()) {
        setLoadState(kUnloaded);
        return -2;
    }
    bool loaded = false;
    {
        std::lock_guard g(dlock_);
        // A library that is still open is used again with the entries and paths it already has.
        if (!handle_) {
            const QByteArray library =
                pathBytes(plugin + QLatin1Char('/') + QString::fromStdString(device->DllName));
            handle_ = ::dlopen(library.constData(), RTLD_LAZY);
            if (!handle_) {
                // dlerror must be read before the next dl call, which would replace its text; it
                // may also return null.
                const char* why = ::dlerror();
                console("dlopen %s failed: %s\r\n", library.constData(), why ? why : "?");
            } else {
// The macro expands to one dlsym per listed name. A missing symbol gives a null entry, which
// ready() or an explicit test catches before it is called.
#define LMCDMA_LOOKUP(name) entries_.name = reinterpret_cast<PFN_##name>(::dlsym(handle_, #name));
                LMCDMA_ENGINE_ENTRIES(LMCDMA_LOOKUP)
#undef LMCDMA_LOOKUP
                if (entries_.DV_SetPathAndXmlFile) {
                    const QByteArray xml = pathBytes(config + QLatin1Char('/') +
                                                     QString::fromStdString(device->XmlFile));
                    // The temporary byte array lives until the end of this statement, so its
                    // pointer is valid only during the call. The paths and the port are handed
                    // over here, ahead of DV_Init in initDevice.
                    entries_.DV_SetPathAndXmlFile(pathBytes(plugin).constData(), xml.constData());
                }
                // Without a log folder the engine would open "/ATCommand.log": it logs to its
                // standard output instead.
                if (entries_.DV_SetLogDataPath && !log.isEmpty())
                    entries_.DV_SetLogDataPath(pathBytes(log).constData());
                if (entries_.DV_SetDevicePort)
                    entries_.DV_SetDevicePort(device->pcuiPath().c_str());
            }
        }
        loaded = handle_ != nullptr;
        // Taken inside dlock_ so that the mirror changes together with handle_. No code may take
        // the two in the reverse order, or two threads could block each other.
        std::lock_guard s(small_);
        libraryLoaded_ = loaded;
    }
    // Set last, because this is what opens ready() to the other threads.
    setLoadState(loaded ? kLoaded : kUnloaded);
    return loaded ? 0 : -3;
}

// Needs a successful loadDevice first. Both locks are held throughout, so no unload can slip in
// between DV_Init and the registration of the callbacks. A non-zero result of DV_Init is returned
// as it is, with no callback registered.
int LMCdmaMgr::initDevice() {
    std::lock_guard life(lifecycle_);
    std::lock_guard g(dlock_);
    if (!ready(entries_.DV_Init))
        return -1;
    const int ret = entries_.DV_Init(0);
    if (ret != 0)
        return ret;
    if (entries_.SetCallbackForIncommingMsg)
        entries_.SetCallbackForIncommingMsg(func_Callback_For_Incomming_Msg);
    if (entries_.SetCallbackForChangeMode)
        entries_.SetCallbackForChangeMode(func_Callback_For_Change_Mode);
    if (entries_.SetCallbackForMsgMediumFull)
        entries_.SetCallbackForMsgMediumFull(func_Callback_For_MsgMediumFull);
    return 0;
}

// Closes in three stages: stop new work under dlock_, call DV_Close without it, then take it again
// to drop the library. lifecycle_ covers all three, so no load can start while handle_ is still
// set. Without an open library it returns at once, which makes repeated calls harmless.
void LMCdmaMgr::unload() {
    std::lock_guard life(lifecycle_);
    PFN_DV_Close close = nullptr;
    {
        std::lock_guard g(dlock_);
        if (!handle_)
            return;
        // An operation already inside the engine has finished by now, as it held dlock_; one that
        // is still waiting for the lock will see this state and give up.
        setLoadState(kUnloading);
        if (entries_.DV_PreClose)
            entries_.DV_PreClose();
        // A null callback unregisters the handler before the close begins.
        if (entries_.SetCallbackForIncommingMsg)
            entries_.SetCallbackForIncommingMsg(nullptr);
        if (entries_.SetCallbackForChangeMode)
            entries_.SetCallbackForChangeMode(nullptr);
        if (entries_.SetCallbackForMsgMediumFull)
            entries_.SetCallbackForMsgMediumFull(nullptr);
        entries_.SetCallbackForIncommingMsg = nullptr;
        entries_.SetCallbackForChangeMode = nullptr;
        entries_.SetCallbackForMsgMediumFull = nullptr;
        // Copied out because the call below runs without dlock_, which guards entries_.
        close = entries_.DV_Close;
    }
    // Every operation now finds the engine not ready and answers at once, so the engine's
    // report threads that DV_Close waits for can finish their callbacks.
    if (close)
        close();
    {
        std::lock_guard g(dlock_);
        // The entries point into the library, so they are cleared before dlclose can unmap it.
        entries_ = {};
        ::dlclose(handle_);
        handle_ = nullptr;
        std::lock_guard s(small_);
        libraryLoaded_ = false;
    }
    emptyPinCache();
    setLoadState(kUnloaded);
}

void LMCdmaMgr::emptyPinCache() {
    std::lock_guard g(small_);
    pinCache_ = {};
}

// Answers 0 and leaves info untouched when the engine is not ready, so callers must prepare the
// record themselves.
int LMCdmaMgr::getPinStateInfoEx(_PIN_INFO* info) {
    std::lock_guard g(dlock_);
    if (!ready(entries_.DV_GetPinInfo))
        return 0;
    return entries_.DV_GetPinInfo(info);
}

// Serves the cached state when there is one and asks the engine otherwise. The engine is called
// without small_, so two threads may both miss the cache and both ask; the later success
// overwrites the earlier one.
int LMCdmaMgr::getPinStateInfo(_PIN_INFO* info) {
    if (!info)
        return -1;
    {
        std::lock_guard g(small_);
        // A non-zero uiSize marks the cache as filled; emptyPinCache clears it together with the
        // rest.
        if (pinCache_.uiSize != 0) {
            *info = pinCache_;
            return 0;
        }
    }
    _PIN_INFO fresh{};
    fresh.uiSize = DV_SIZE_PIN_INFO;
    const int ret = getPinStateInfoEx(&fresh);
    console("DV_GetPinInfo ret:%d\r\n", ret);
    std::lock_guard g(small_);
    // A failed query stores nothing. The caller then gets the cache as it stands, which is all
    // zeros unless another thread has filled it meanwhile, along with the engine's error.
    if (ret == 0)
        pinCache_ = fresh;
    *info = pinCache_;
    return ret;
}

// Shared frame of the four PIN operations. The callable checks ready() itself, under dlock_, and
// returns nullopt if it made no engine call; the result is then -1, with tries and the cache left
// alone. Otherwise the engine's own result is returned, even when it is an error.
template <class Call>
int LMCdmaMgr::pinOperation(int* tries, Call call) {
    int counter = 0;
    std::optional<int> ret;
    {
        std::lock_guard g(dlock_);
        // counter starts at 0, so that is what the caller sees if the engine does not write it.
        ret = call(counter);
    }
    if (!ret)
        return -1;
    if (tries)
        *tries = counter;
    // A refused code can change the remaining tries just as an accepted one can change the PIN
    // state, so the cache is renewed in both cases. dlock_ has to be free by now because
    // getPinStateInfo takes it again.
    emptyPinCache();
    _PIN_INFO info{};
    getPinStateInfo(&info);
    return *ret;
}

int LMCdmaMgr::verifyPinWithCode(const QString& pin, int* tryTimes) {
    // The UTF-8 copy is a named local so that its pointer outlives the engine call inside the
    // lambda.
    const QByteArray code = pin.toUtf8();
    return pinOperation(tryTimes, [&](int& counter) -> std::optional<int> {
        if (!ready(entries_.DV_VerifyPIN))
            return std::nullopt;
        return entries_.DV_VerifyPIN(code.constData(), &counter);
    });
}

// state chooses the direction: true passes 1 to DV_OpenRLock and false passes 0, both with the
// same PIN.
int LMCdmaMgr::enablePinWithCode(const QString& pin, bool state, int* tryTimes) {
    const QByteArray code = pin.toUtf8();
    return pinOperation(tryTimes, [&](int& counter) -> std::optional<int> {
        if (!ready(entries_.DV_OpenRLock))
            return std::nullopt;
        const int r = entries_.DV_OpenRLock(state ? 1 : 0, code.constData(), &counter);
        console("DV_OpenRLock ret:%d, pinTimes:%d\r\n", r, counter);
        return r;
    });
}

int LMCdmaMgr::moidfyPinWithOldCode(const QString& oldCode, const QString& newCode, int* tryTimes) {
    const QByteArray oldPin = oldCode.toUtf8();
    const QByteArray newPin = newCode.toUtf8();
    return pinOperation(tryTimes, [&](int& counter) -> std::optional<int> {
        if (!ready(entries_.DV_ModifyPIN))
            return std::nullopt;
        const int r = entries_.DV_ModifyPIN(oldPin.constData(), newPin.constData(), &counter);
        console("DV_ModifyPIN ret:%d\r\n", r);
        return r;
    });
}

int LMCdmaMgr::unlockWithPukCode(const QString& puk, const QString& newPin, int* pukTimes) {
    const QByteArray pukCode = puk.toUtf8();
    const QByteArray pin = newPin.toUtf8();
    return pinOperation(pukTimes, [&](int& counter) -> std::optional<int> {
        if (!ready(entries_.DV_UnlockPIN))
            return std::nullopt;
        return entries_.DV_UnlockPIN(pukCode.constData(), pin.constData(), &counter);
    });
}

// The engine's return code is not used. raw starts at 0, so a call that writes nothing is
// converted like a reading of 0. The conversion needs no engine and runs after the lock is
// released.
int LMCdmaMgr::get1XSignal() {
    unsigned raw = 0;
    {
        std::lock_guard g(dlock_);
        if (!ready(entries_.DV_GetNetworkSignal))
            return 0;
        entries_.DV_GetNetworkSignal(&raw);
    }
    return lmcdma::signalBars(lmcdma::SignalScale::Cdma1x, raw);
}

int LMCdmaMgr::getHdrSignal() {
    unsigned raw = 0;
    {
        std::lock_guard g(dlock_);
        if (!ready(entries_.DV_GetEVDONetworkSignal))
            return 0;
        entries_.DV_GetEVDONetworkSignal(&raw);
    }
    return lmcdma::signalBars(lmcdma::SignalScale::EvDo, raw);
}

// Answers 2 both when the engine is not ready and when its query fails, so a caller cannot tell
// these from a reported mode of 2.
int LMCdmaMgr::getPreMode() {
    _DV_SYSTEM_INFO info{};
    info.uiSize = DV_SIZE_SYSTEM_INFO;
    int ret = 0;
    {
        std::lock_guard g(dlock_);
        if (!ready(entries_.DV_GetSystemInfo))
            return 2;
        ret = entries_.DV_GetSystemInfo(&info);
    }
    console("DV_GetSystemInfo ret:%d \r\n", ret);
    return ret == 0 ? info.iSysMode : 2;
}

int LMCdmaMgr::setPreMode(int mode) {
    console("begin DV_SetPreMode mode:%d \r\n", mode);
    int ret = 0;
    {
        std::lock_guard g(dlock_);
        if (!ready(entries_.DV_SetPreMode))
            return -1;
        ret = entries_.DV_SetPreMode(mode);
        console("DV_SetPreMode ret:%d \r\n", ret);
    }
    console("endi DV_SetPreMode mode:%d \r\n", mode);
    return ret;
}

// Only the result is printed; the account and the password stay off the console.
int LMCdmaMgr::setDialAccount(const QString& account, const QString& password) {
    const QByteArray user = account.toUtf8();
    const QByteArray secret = password.toUtf8();
    int ret = 0;
    {
        std::lock_guard g(dlock_);
        if (!ready(entries_.DV_DialUsernameAndPassword))
            return -1;
        ret = entries_.DV_DialUsernameAndPassword(user.constData(), secret.constData());
    }
    console("DV_DialUsernameAndPassword ret:%d \r\n", ret);
    return ret;
}

QString LMCdmaMgr::getModemName() {
    const auto device = deviceInfo();
    return device ? QString::fromStdString(device->Modem) : QString();
}

QString LMCdmaMgr::getDeviceModel() {
    const auto device = deviceInfo();
    return device ? QString::fromStdString(device->DeviceModel) : QString();
}

int LMCdmaMgr::sendMessage(const QString& number, const QString& content) {
    const QByteArray to = number.toUtf8();
    // An empty optional means the content could not be turned into engine text; it ends in -2
    // below, like a text that is too long.
    const std::optional<std::string> text = lmcdma::engineSmsText(content);
    // Zeroing the whole record supplies the terminators, since the memcpy calls below copy none.
    _MSG msg{};
    msg.uiSize = DV_SIZE_MSG;
    msg.iStorage = 0;
    msg.iStatus = 3;
    // Both fields keep their terminating zero; a longer text is refused, never cut.
    const bool fits = text && static_cast<std::size_t>(to.size()) < sizeof msg.szNumber &&
                      text->size() < sizeof msg.szText;
    if (fits) {
        std::memcpy(msg.szNumber, to.constData(), static_cast<std::size_t>(to.size()));
        std::memcpy(msg.szText, text->data(), text->size());
    }
    std::lock_guard g(dlock_);
    // Readiness is tested before the fit, so an unfit message reports -1 while the engine is not
    // ready and -2 only once it is.
    if (!ready(entries_.DV_SendMessage))
        return -1;
    if (!fits)
        return -2;
    return entries_.DV_SendMessage(0, &msg);
}

std::optional<QVariantMap> LMCdmaMgr::readMessage(int storage, int msgId) {
    _MSG msg{};
    msg.uiSize = DV_SIZE_MSG;
    {
        std::lock_guard g(dlock_);
        if (!ready(entries_.DV_GetMessageByMsgID))
            return std::nullopt;
        if (entries_.DV_GetMessageByMsgID(storage, msgId, &msg) != 0)
            return std::nullopt;
    }
    QVariantMap d = lmcdma::smsDictionary(msg);
    // insert replaces an existing value, so the id the caller asked for wins over one taken from
    // the record. Storage is likewise replaced only for the two known memories.
    d.insert(QStringLiteral("MsgID"), msgId);
    if (storage == DV_MEMORY_DEVICE || storage == DV_MEMORY_CARD)
        d.insert(QStringLiteral("Storage"), storage);
    return d;
}

// Passes DV_SetMessage a record that is blank apart from its size, for the given storage and id.
int LMCdmaMgr::delMessage(int storage, int msgId) {
    _MSG msg{};
    msg.uiSize = DV_SIZE_MSG;
    std::lock_guard g(dlock_);
    if (!ready(entries_.DV_SetMessage))
        return -1;
    return entries_.DV_SetMessage(storage, msgId, &msg);
}

int LMCdmaMgr::getMessageSpaceStatus(_STATUS_SPACE* status) {
    if (!status)
        return -1;
    // The caller's record is cleared only after the ready check, so -1 from that check leaves its
    // old contents in place.
    std::lock_guard g(dlock_);
    if (!ready(entries_.DV_GetMessageSpaceStatus))
        return -1;
    *status = {};
    status->uiSize = DV_SIZE_STATUS_SPACE;
    return entries_.DV_GetMessageSpaceStatus(status);
}

int LMCdmaMgr::setCmdDelayTime(int value) {
    std::lock_guard g(dlock_);
    if (!ready(entries_.DV_SetCmdDelayTime))
        return -1;
    // -1 crosses as all 32 bits set: the engine's "pause".
    return entries_.DV_SetCmdDelayTime(static_cast<unsigned>(value));
}

// Returns a null string if the query fails, no card is present or the field is empty.
// getDeviceInfo may answer 0 without filling the record, so info is zeroed first: bCardPresent
// then stays 0 and the null string is returned.
QString LMCdmaMgr::getIMSI() {
    _DEVICE_INFO info{};
    info.uiSize = DV_SIZE_DEVICE_INFO;
    if (getDeviceInfo(&info) != 0 || !info.bCardPresent)
        return QString();
    const std::string_view imsi = lmcdma::fieldText(info.szImsi, sizeof info.szImsi);
    if (imsi.empty())
        return QString();
    return QString::fromUtf8(imsi.data(), static_cast<qsizetype>(imsi.size()));
}

// The caller must set uiSize beforehand. On a null record, a wrong size or an engine that is not
// ready it returns 0 and changes nothing, so 0 alone does not prove that data arrived.
int LMCdmaMgr::getDeviceInfo(_DEVICE_INFO* info) {
    if (!info || info->uiSize != DV_SIZE_DEVICE_INFO)
        return 0;
    std::lock_guard g(dlock_);
    if (!ready(entries_.DV_GetDeviceInfo))
        return 0;
    return entries_.DV_GetDeviceInfo(info);
}

// Posts on the engine's own thread, so a slow observer holds that thread up, and DV_Close with it.
// Observers may call back into this object because dlock_ is not taken here.
void LMCdmaMgr::onInCommingMsg(const _MSG& msg) {
    const QVariantMap sms = lmcdma::smsDictionary(msg);
    const QByteArray number = sms.value(QStringLiteral("PhoneNum")).toString().toUtf8();
    // The message body stays off the console: its length tells enough.
    console("\r\nrecv msg phone:%s, length:%d\r\n", number.constData(),
            static_cast<int>(sms.value(QStringLiteral("Content")).toString().size()));
    lumora::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(lmcdma::kDeviceRecvMsgNotificationName), this, sms);
}

// Unlike a received message, a mode change goes through postWhenIdle, so observers on the main
// thread may see it after the engine has already moved on.
void LMCdmaMgr::onModeChangeMsg(int mode) {
    postWhenIdle({QString::fromLatin1(lmcdma::kDeviceModeNotificationName), this,
                  QVariantMap{{QString::fromLatin1(lmcdma::kModeKey), mode}}});
}

void LMCdmaMgr::onMediumFullMsg(int memType) {
    postWhenIdle({QString::fromLatin1(lmcdma::kDeviceMediumFullNotificationName), this,
                  QVariantMap{{QString::fromLatin1(lmcdma::kMemTypeKey), memType}}});
}
