/*
 * Registers an account for the data card in use, on request or by itself after a mobile
 * connection. Notifications are handed to the main thread, where regPassport() looks the card up,
 * shows the selector and agreement windows, and sends a request encrypted with the working key.
 * onHttpResult() then rotates keys and resends, ends with a refusal, or leaves pending_ set until
 * the account arrives by SMS. Card and network work runs on workers; state_ admits one
 * registration at a time, and generation_ lets continuations notice that stop() came in between.
 */
#include "LMPassportPlugin/LMPassportPlugin.h"

#include <QDateTime>
#include <QFile>
#include <chrono>

#include "LMDataMgr/LMConfigTable.h"
#include "LMPassportPlugin/LMAccountLoginModule.h"
#include "LMPassportPlugin/LMLicenseWindowController.h"
#include "LMPassportPlugin/LMPassportInfo.h"
#include "LMPassportPlugin/LMPassportKeyFile.h"
#include "LMPassportPlugin/LMPassportSettingStore.h"
#include "LMPassportPlugin/LMPassportUrlJump.h"
#include "LMPassportPlugin/LMRegSelectorWindowController.h"
#include "LMPassportPlugin/LMRegSuccessWindowController.h"
#include "LMPassportPlugin/LMRegTipWindowController.h"
#include "LMPassportPlugin/PassportAccounts.h"
#include "LMPassportPlugin/PassportCrypto.h"
#include "LMPassportPlugin/PassportLog.h"
#include "LMPassportPlugin/PassportParsers.h"
#include "accountlogin/LoginSettings.h"
#include "include/LMStandardAT.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MainTimer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"
#include "webinterface/LMHttpData.h"

using lumora::passport::log;
using namespace std::chrono_literals;

namespace {

constexpr auto kPassportOperation = "PassportOperationNotification";
constexpr auto kNetEvent = "NetEventNotifycationName";
constexpr auto kDeviceRecvMsg = "DeviceRecvMsgNotificationName";
constexpr auto kDevice = "DeviceNotificationName";

QString tr(const char* text) {
    return lumora::localized(QString::fromUtf8(text));
}

constexpr auto kFailedTitle = "注册通行证失败";
constexpr auto kFailedText = "您提交的注册信息暂时无法完成注册，请拨打95105号咨询。";
constexpr auto kRegisterTitle = "注册通行证";

// The request's time stamp: local time, as the operator checks it against the Author's.
QString localStamp() {
    const auto wall = lumora::Clock::current().wallNow();
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMddHHmmss"));
}

// Accepts an optional sign and 1 to 18 digits, a length that fits a qint64 whatever the digits
// are. "+12" passes; "", "-" and "12a" do not.
bool isDecimalInteger(const std::string& s) {
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size() || s.size() - i > 18)
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "UimAutoReg" asks for the automatic mode only as a true boolean (or a number standing for one).
bool isTrueFlag(const QVariant& v) {
    // The type is tested before toBool() because QVariant would also turn a text such as "yes"
    // into true.
    switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return v.toBool();
        default:
            return false;
    }
}

}  // namespace

const char* LMPassportPlugin::toString(State s) {
    switch (s) {
        case State::Idle:
            return "idle";
        case State::Running:
            return "running";
        case State::Requesting:
            return "requesting";
    }
    return "?";
}

LMPassportPlugin::LMPassportPlugin()
    : LMPassportPlugin(lumora::passport::PassportServices::process()) {}

LMPassportPlugin::LMPassportPlugin(lumora::passport::PassportServices services)
    : services_(std::move(services)) {}

// The observers hold a bare this pointer, so they must be removed before the object goes.
LMPassportPlugin::~LMPassportPlugin() {
    stop();
}

QString LMPassportPlugin::name() {
    return QStringLiteral("LMPassportPlugin");
}

QVariant LMPassportPlugin::setContainer(LMContainer*, const QVariant&) {
    return {};
}

QImage LMPassportPlugin::getImage(int) {
    return {};
}

QString LMPassportPlugin::getDescription() {
    return {};
}

QString LMPassportPlugin::getTip() {
    return {};
}

bool LMPassportPlugin::start() {
    if (started_)
        return true;
    // Created before the observers are added: a notification may arrive at once, and onMain()
    // queues its work on this object.
    context_ = new QObject;
    timer_ = new lumora::MainTimer(context_, lumora::MainTimer::Mode::Default);
    auto& center = lumora::NotificationCenter::defaultCenter();
    for (const char* name : {kPassportOperation, kNetEvent, kDeviceRecvMsg, kDevice})
        center.addObserver(this, QString::fromLatin1(name), {},
                           [this](const lumora::Notification& n) { notificationHandle(n); });
    started_ = true;
    return true;
}

void LMPassportPlugin::stop() {
    if (!started_)
        return;
    started_ = false;
    // Work already under way holds the earlier number and passes it to alive(), so it ends there
    // even if start() is called again before it resumes.
    ++generation_;
    // No more events; a delivery running on another thread ends before this returns.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    // The request's answer is dropped when it comes: no request is pending any more.
    request_.reset();
    state_ = State::Idle;
    pending_ = false;
    requestStarting_ = false;
    // A registration on screen ends at its next step.
    const auto windows = std::exchange(windows_, {});
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (*it)
            lumora::ui::Prompter::current().stopModal(*it, 0);
    // Hand-overs still queued and the timer go with the context.
    delete std::exchange(context_, nullptr);
    timer_ = nullptr;
}

// On the main thread the work runs at once, before onMain() returns; from another thread it is
// queued on context_, so stop() discards it if it has not run. Queued work can start late, which
// is why the handlers test started_ again.
void LMPassportPlugin::onMain(std::function<void()> fn) {
    if (lumora::isMainThread())
        fn();
    else
        lumora::runOnMain(context_, std::move(fn));
}

void LMPassportPlugin::notificationHandle(const lumora::Notification& n) {
    // Delivery may be on another thread, so the values needed are copied out of the notification
    // here and the plug-in's state is touched inside onMain().
    const QVariantMap& info = n.userInfo;
    if (n.name == QLatin1String(kPassportOperation)) {
        const QString op = info.value(QStringLiteral("Operation")).toString();
        if (op == QLatin1String("PassportReg")) {
            const bool automatic = isTrueFlag(info.value(QStringLiteral("UimAutoReg")));
            onMain([this, automatic] { regPassport(automatic ? Mode::Automatic : Mode::Manual); });
        } else if (op == QLatin1String("PassportGetName")) {
            onMain([this] {
                if (started_)
                    services_.urlJump->retrievePassport();
            });
        } else if (op == QLatin1String("PassportRetrievePassword")) {
            onMain([this] {
                if (started_)
                    services_.urlJump->retrievePassword();
            });
        } else if (op == QLatin1String("PassportAbout")) {
            onMain([this] {
                if (started_)
                    services_.urlJump->aboutPassport();
            });
        }
    } else if (n.name == QLatin1String(kNetEvent)) {
        // toInt() gives 0 for an absent key, so the presence of both keys is recorded separately
        // from their values.
        const bool complete =
            info.contains(QStringLiteral("NetState")) && info.contains(QStringLiteral("NetType"));
        const int state = info.value(QStringLiteral("NetState")).toInt();
        const int type = info.value(QStringLiteral("NetType")).toInt();
        onMain([this, complete, state, type] { onNetEvent(complete, state, type); });
    } else if (n.name == QLatin1String(kDeviceRecvMsg)) {
        const QString phone = info.value(QStringLiteral("PhoneNum")).toString();
        if (phone.isEmpty())
            return;
        const QString content = info.value(QStringLiteral("Content")).toString();
        onMain([this, phone, content] { parsePassportRegResult(phone, content); });
    } else if (n.name == QLatin1String(kDevice)) {
        // A device event without an operation counts as a removal, as does 0 or a value that does
        // not convert to a number, since toInt() then gives 0.
        const QVariant op = info.value(QStringLiteral("Operation"));
        if (!op.isValid() || op.toInt() == 0)
            onMain([this] { cardRemoved(); });
    }
}

void LMPassportPlugin::onNetEvent(bool complete, int netState, int netType) {
    if (!started_)
        return;
    // Recorded for every network type, as a manual registration needs an online state but not a
    // CDMA link. An incomplete event resets it to 0.
    netState_ = complete ? netState : 0;
    if (complete && netState == kNetStateOnline &&
        (netType == kNetTypeCdma1X || netType == kNetTypeCdma3G)) {
        const QVariantMap userInfo{{QStringLiteral("AutoRegisterPassport"), 1}};
        // The attempt comes a second after the event. regPassport() tests netState_ again then, so
        // a connection lost within that second starts no registration.
        timer_->start(1s, false, [this, userInfo](lumora::MainTimer&) { onTimer(userInfo); });
    }
}

void LMPassportPlugin::onTimer(const QVariantMap& userInfo) {
    if (userInfo.value(QStringLiteral("AutoRegisterPassport")).toInt() == 1)
        autoRegisterPassport();
}

void LMPassportPlugin::cardRemoved() {
    if (!started_)
        return;
    services_.info->reset();
    if (pending_ || request_)
        log(QStringLiteral("the card was removed: the pending registration ends"));
    pending_ = false;
    request_.reset();
    // Running is left alone: a look-up or a window is still in progress, and the code that resumes
    // after it sets the state back. Requesting has no such code once request_ is dropped, because
    // onHttpResult() ignores an answer that does not match.
    if (state_ == State::Requesting)
        state_ = State::Idle;
}

void LMPassportPlugin::endRegistration(const QString& why) {
    log(QStringLiteral("registration ends: %1").arg(why));
    // A newer registration on screen (started while this one waited for its SMS) goes on.
    if (state_ != State::Running)
        state_ = State::Idle;
    pending_ = false;
    request_.reset();
}

// Runs a window modally and gives its result code, or nullopt when the plug-in was stopped or the
// modal run was aborted. Callers must treat nullopt as the end of their work. Other events are
// handled while the window is up, so state read before the call may have changed after it.
std::optional<int> LMPassportPlugin::runWindow(QWidget* window) {
    const quint64 generation = generation_;
    windows_.emplace_back(window);
    const int code = lumora::ui::Prompter::current().runModal(window);
    // Tested before pop_back(), because stop() has already emptied windows_ in that case.
    if (!alive(generation))
        return std::nullopt;
    windows_.pop_back();
    // The code is already held, so closing the window cannot change the result.
    window->close();
    if (code == lumora::ui::kModalResponseAbort)
        return std::nullopt;
    return code;
}

// True means the tip ran to its end, whichever way the user dismissed it; false means a stop or an
// abort. The window can live on the stack because runWindow() returns after the modal run.
bool LMPassportPlugin::showTip(const QString& title, const QString& text) {
    LMRegTipWindowController tip(title, text);
    return runWindow(&tip).has_value();
}

// Runs on a worker and so works from its argument alone, without the plug-in's members. A null
// object leaves the card absent, and one that is not loaded leaves the IMSI empty; sendRequest()
// has a separate message for each of the two failures it can tell apart, not loaded and no IMSI.
LMPassportPlugin::CardInfo LMPassportPlugin::readCard(const std::function<LMStandardAT*()>& card) {
    CardInfo c;
    LMStandardAT* object = card ? card() : nullptr;
    c.present = object != nullptr;
    if (object && object->IsLoaded()) {
        c.loaded = true;
        c.imsi = object->getIMSI();
    }
    return c;
}

void LMPassportPlugin::autoRegisterPassport() {
    if (!started_)
        return;
    if (state_ != State::Idle) {
        log(QStringLiteral("automatic registration skipped: a registration is %1")
                .arg(QLatin1String(toString(state_))));
        return;
    }
    const LMPassportInfo& info = *services_.info;
    // No automatic offer when the user declined further ones, or when the card is already known to
    // have an account from an SMS or a look-up.
    if (services_.settings().autoRegNeverTip() || !info.userName.isEmpty() || info.isRegistered)
        return;
    // Makes the agreement window show its never-ask box; afterLookup() clears it once the
    // agreement is accepted.
    bConnectedAutoUimReg_ = true;
    regPassport(Mode::Automatic);
}

// Starts one registration; a call during another is logged and ignored. When the card route is
// closed, a manual start goes on to registerPassport() while an automatic one ends without showing
// anything.
void LMPassportPlugin::regPassport(Mode mode) {
    if (!started_)
        return;
    if (state_ != State::Idle) {
        log(QStringLiteral("registration start ignored: a registration is %1")
                .arg(QLatin1String(toString(state_))));
        return;
    }
    const bool manual = mode == Mode::Manual;
    if (netState_ != kNetStateOnline || !services_.info->userName.isEmpty()) {
        if (manual)
            services_.urlJump->registerPassport();
        return;
    }
    // Set before the worker starts, so a second request during the look-up is turned away by the
    // test above.
    state_ = State::Running;
    const quint64 generation = generation_;
    // The card and the operator's look-up take their time: on a worker. The registration goes
    // on with its answer, unless the plug-in was stopped meanwhile.
    lumora::runAsync(
        context_,
        [card = services_.card, urlJump = services_.urlJump, caFile = services_.caFile] {
            return urlJump->lookUpCard(card, caFile);
        },
        [this, generation, manual](const LMPassportUrlJump::CardLookup& found) {
            // Kept alive across the modal windows below, whoever lets go of it meanwhile.
            const auto self = weak_from_this().lock();
            if (!alive(generation))
                return;
            afterLookup(generation, manual, found);
            // Ends the registration if afterLookup() returned early. With requestStarting_ set,
            // the card is still being read for the request and the callback given to
            // postRegPassportRequest() ends it instead; once the request is queued, the state is
            // Requesting and stays so.
            if (alive(generation) && state_ == State::Running && !requestStarting_)
                state_ = State::Idle;
        });
}

// Takes the registration from the look-up's answer through the windows to the request. Every early
// return leaves state_ as Running for the caller to reset. The modal windows here can outlast the
// plug-in's run, so after each one the result decides whether members may still be used.
void LMPassportPlugin::afterLookup(quint64 generation, bool manual,
                                   const LMPassportUrlJump::CardLookup& found) {
    LMPassportInfo& info = *services_.info;
    if (!found.loaded || found.imsi.isEmpty()) {
        if (manual)
            services_.urlJump->registerPassport();
        return;
    }
    const QString number = LMPassportUrlJump::applyLookup(found, info);
    if (number.isEmpty()) {
        if (manual)
            showTip(tr(kFailedTitle), tr("网络原因获取上网卡号码失败，请稍候重试！"));
        return;
    }
    // The look-up has just said the card already has an account: offering the agreement for a
    // new one would only end in a refusal.
    if (!manual && info.isRegistered) {
        log(QStringLiteral("automatic registration ends: the card is registered"));
        return;
    }

    if (manual) {
        LMRegSelectorWindowController selector(
            [this, generation](
                std::function<void(const LMRegSelectorWindowController::CardState&)> answer) {
                fetchCardState(generation, std::move(answer));
            },
            services_.mailDomain);
        const auto code = runWindow(&selector);
        if (!code)
            return;
        // Not a return by itself: the next test ends the card registration for this code, as for
        // every code but kRegisterWithCard.
        if (*code == LMRegSelectorWindowController::kOtherWay)
            services_.urlJump->registerPassport();
        if (*code != LMRegSelectorWindowController::kRegisterWithCard)
            return;
    }

    // The never-ask choice is stored at the click, so it holds even if the agreement is then
    // rejected. The callback owns a copy of the settings accessor and does not need the plug-in.
    LMLicenseWindowController license(info.mobile, services_.licensePath,
                                      [settings = services_.settings](bool neverTip) {
                                          settings().setAutoRegNeverTip(neverTip);
                                      });
    license.setShowNeverTip(bConnectedAutoUimReg_);
    const auto agreed = runWindow(&license);
    // Covers a stop or an abort (nullopt) as well as a rejection or a closed window (0).
    if (!agreed || *agreed != LMLicenseWindowController::kAgreed)
        return;
    bConnectedAutoUimReg_ = false;

    // The registration stays Running until the request is out or has failed.
    requestStarting_ = true;
    postRegPassportRequest([this, generation](bool made) {
        requestStarting_ = false;
        if (!made && alive(generation))
            showTip(tr(kFailedTitle), tr(kFailedText));
        // After a queued request the state is Requesting and stays. alive() is asked again because
        // the failure tip is modal and a stop may have come while it was up.
        if (alive(generation) && state_ == State::Running)
            state_ = State::Idle;
    });
}

// Gives the selector the card's registration state and number. Without a configured address it
// answers at once with what is known; a failed or unreadable reply also ends in the known values.
// After a stop the answer is not called at all.
void LMPassportPlugin::fetchCardState(
    quint64 generation,
    std::function<void(const LMRegSelectorWindowController::CardState&)> answer) {
    LMPassportInfo& info = *services_.info;
    const QString base =
        services_.configTable().urlWithKeyPath(QStringLiteral("WiFi_GetAccountUrl")).toString();
    if (base.isEmpty()) {
        answer({info.isRegistered, info.mobile});
        return;
    }
    const QString url = lumora::passport::lookupUrl(base, info.imsi);
    lumora::runAsync(
        context_,
        [url, caFile = services_.caFile] { return lumora::passport::fetchLookup(url, caFile); },
        [this, generation, answer](const std::optional<std::string>& body) {
            if (!alive(generation))
                return;
            LMPassportInfo& info = *services_.info;
            if (const auto a = body ? lumora::passport::parseSelectorAnswer(*body) : std::nullopt) {
                if (a->phone)
                    info.mobile = QString::fromStdString(*a->phone);
                // The reply can raise isRegistered but not lower it, so an account already known
                // from the look-up or an SMS is kept.
                if (a->registered)
                    info.isRegistered = true;
            }
            answer({info.isRegistered, info.mobile});
        });
}

// Makes one registration request: gets the working key, reads the card on a worker, then leaves
// the rest to sendRequest(). The callback gets false when nothing was queued, and may run before
// this method returns.
void LMPassportPlugin::postRegPassportRequest(std::function<void(bool made)> done) {
    const auto finish = [done](bool made) {
        if (done)
            done(made);
    };
    // A new registration's first request; the resends after key rotations count on.
    if (state_ != State::Requesting)
        rotations_ = 0;
    const auto keyFileKey = lumora::login::loadKeyFileKey(
        QFile::encodeName(services_.clientResourcesPath).toStdString());
    if (!keyFileKey) {
        log(QStringLiteral("no usable key-file key in %1: the registration request is not made")
                .arg(QLatin1String(lumora::login::kLoginSettingsFile)));
        finish(false);
        return;
    }
    // A copy, so the key and the version sent with it belong together even if the key file changes
    // while the card is read.
    const lumora::passport::PassportKeys keys = services_.keyFile().keys();

    // Shared because the continuation below still needs the module after this method has returned.
    auto module = std::make_shared<LMAccountLoginModule>(services_.frameworksPath,
                                                         services_.clientResourcesPath);
    const bool moduleLoaded = module->loadDll();
    std::string working;
    if (moduleLoaded) {
        if (const auto plain = module->decryptB64(keys.key1, *keyFileKey))
            working = lumora::passport::lowBytesOfUtf16(plain->data(), plain->size());
    }
    // A second way to the same key, for a module that did not load or gave no usable text.
    // Encrypting the Author in sendRequest() still requires the loaded module.
    if (working.empty()) {
        if (const auto own = lumora::passport::decryptKeyText(keys.key1, *keyFileKey))
            working = *own;
    }
    if (working.empty()) {
        log(QStringLiteral("no working key: the registration request is not made"));
        finish(false);
        return;
    }

    // The card answers over the serial link: read on a worker; the request goes on with it
    // unless the plug-in was stopped meanwhile (then `done` is not called).
    const quint64 generation = generation_;
    lumora::runAsync(
        context_, [card = services_.card] { return readCard(card); },
        [this, generation, finish, module, moduleLoaded, working,
         keyVer = keys.keyVer](const CardInfo& card) {
            const auto self = weak_from_this().lock();
            if (!alive(generation))
                return;
            // sendRequest() shows modal tips, so the plug-in may have been stopped when finish
            // runs; both callbacks given to this method ask alive() before they go on.
            finish(sendRequest(card, *module, moduleLoaded, working, keyVer));
        });
}

// Builds and queues the request; true means it was queued. The card is checked before the module
// so that the user gets the specific message about it, while the later failures are left for the
// caller to report.
bool LMPassportPlugin::sendRequest(const CardInfo& card, LMAccountLoginModule& module,
                                   bool moduleLoaded, const std::string& working, qint64 keyVer) {
    if (!card.loaded) {
        showTip(tr(kRegisterTitle), tr("对不起，未检测到数据卡，无法注册！"));
        return false;
    }
    if (card.imsi.isEmpty()) {
        showTip(tr(kRegisterTitle), tr("对不起，未能提取数据卡号码，无法注册！"));
        return false;
    }
    if (!moduleLoaded)
        return false;

    // Taken once and used in both the Author and the body. Two readings could fall in different
    // seconds and the two stamps would then disagree.
    const QString stamp = localStamp();
    const auto plain = lumora::passport::authorPlain(card.imsi.toStdString(), stamp.toStdString());
    const auto author = plain ? module.encryptB64(*plain, working) : std::nullopt;
    module.closeDll();
    if (!author || author->empty()) {
        log(QStringLiteral("no Author: the registration request is not made"));
        return false;
    }
    const std::string body =
        lumora::passport::registrationBody(*author, keyVer, stamp.toStdString());

    // The web interface worker hands the answer to the main thread, where it is read while the
    // plug-in runs and this is still its request (the guard is read there only, so nothing
    // waits for a completion that runs when the request is dropped).
    const std::weak_ptr<LMPassportPlugin> weak = weak_from_this();
    // Turns null when stop() deletes the context. The weak pointer alone would not show this,
    // since a stopped plug-in object can still exist, or have been started again with a new
    // context.
    auto guard = std::make_shared<QPointer<QObject>>(context_);
    auto record = LMHttpData::initWithTarget([weak, guard](const std::shared_ptr<LMHttpData>& d) {
        lumora::runOnMain([weak, guard, d] {
            if (!*guard)
                return;
            if (const auto plugin = weak.lock())
                plugin->onHttpResult(d);
        });
    });
    record->setUrl(services_.urlJump->urlForKey(QStringLiteral("Passport_UimAutoReg")));
    record->setMethod(QStringLiteral("POST"));
    record->setBody(QString::fromStdString(body));

    // Shown before queueing, with the state still Running: if the plug-in is stopped or the tip
    // aborted, nothing has been sent.
    if (!showTip(tr(kRegisterTitle), tr("注册流程已发起，请您留意提示。")))
        return false;
    // Set before the record is queued, so its answer finds a matching request_. pending_ is set
    // already here because the SMS may arrive before the HTTP answer.
    state_ = State::Requesting;
    pending_ = true;
    request_ = record;
    services_.queue(record);
    log(QStringLiteral("registration request queued (key version %1)").arg(keyVer));
    return true;
}

// Replaces both keys and the version, or keeps the old ones entirely. The current Key2, decrypted
// with the key-file key, opens the server's value; everything is checked before updateKeys() is
// called.
void LMPassportPlugin::rotateKeys(const std::string& val, const std::optional<std::string>& ver) {
    const auto keyFileKey = lumora::login::loadKeyFileKey(
        QFile::encodeName(services_.clientResourcesPath).toStdString());
    if (!keyFileKey) {
        log(QStringLiteral("keys kept: no usable key-file key"));
        return;
    }
    LMPassportKeyFile& keyFile = services_.keyFile();
    const auto key2Working = lumora::passport::decryptKeyText(keyFile.keys().key2, *keyFileKey);
    const auto rotated = key2Working
                             ? lumora::passport::decodeRotation(val, *key2Working, *keyFileKey)
                             : std::nullopt;
    if (!rotated || !ver || !isDecimalInteger(*ver)) {
        log(QStringLiteral("keys kept: the rotation's keys or version are not usable"));
        return;
    }
    const qint64 version = lumora::passport::leadingInteger(*ver);
    // The result is not needed here: the keys in memory change even when the save fails, and the
    // resend reads them from there.
    keyFile.updateKeys(*rotated, version);
    log(QStringLiteral("keys rotated to version %1").arg(version));
}

void LMPassportPlugin::onHttpResult(const std::shared_ptr<LMHttpData>& record) {
    // Drops answers to requests that are no longer current, such as one given up after a card
    // removal or after the SMS came first.
    if (!started_ || !record || record != request_)
        return;
    const auto self = weak_from_this().lock();
    const quint64 generation = generation_;
    // The exchange is over, but pending_ stays set so that an SMS arriving during the steps below
    // is still read.
    request_.reset();
    const QByteArray response = record->response();
    if (!record->result() || record->stateCode() != 200 || response.isEmpty()) {
        endRegistration(QStringLiteral("the request failed (status %1, %2 bytes)")
                            .arg(record->stateCode())
                            .arg(response.size()));
        return;
    }
    const auto answer = lumora::passport::parseServerAnswer(
        std::string_view(response.constData(), static_cast<std::size_t>(response.size())));
    if (!answer) {
        endRegistration(QStringLiteral("the answer is not XML (%1 bytes)").arg(response.size()));
        return;
    }
    const QString errMsg = QString::fromStdString(answer->errMsg);
    log(QStringLiteral("uim auto register return:%1, errmsg:%2").arg(answer->code).arg(errMsg));

    if (answer->code == lumora::passport::kCodeRotateKeys) {
        const int bound = services_.passportSettings.maxKeyRotations;
        // With a bound of 3, the first request and three resends go out; a fourth demand finds
        // rotations_ at 3 and ends the registration.
        if (rotations_ >= bound) {
            endRegistration(
                QStringLiteral("the server asked for more than %1 key rotations").arg(bound));
            showTip(tr(kFailedTitle), tr(kFailedText));
            return;
        }
        ++rotations_;
        // The request is repeated even when no key came or rotateKeys() kept the old ones; the
        // bound above stops this from going on without end.
        if (answer->hasKey)
            rotateKeys(answer->keyVal, answer->keyVer);
        postRegPassportRequest([this, generation](bool made) {
            if (!made && alive(generation))
                endRegistration(QStringLiteral("the request could not be made again"));
        });
        return;
    }
    // An answer without a result element counts as accepted whatever its code, apart from the
    // rotation code handled above. The state returns to Idle, so another registration may start
    // while this one waits for its SMS.
    if (answer->code == 0 || !answer->hasResult) {
        // Accepted: the account comes by SMS; the registration stays pending for it.
        state_ = State::Idle;
        if (answer->hasUserInfo)
            showTip(
                tr("注册通行证申请已提交"),
                tr("已为您提交通行证帐号的注册申请，注册成功后系统会自动提示您，感谢您的注册。"));
        return;
    }
    // Ended before the tip is shown, so the user can start again and a late SMS is not taken for
    // this registration while the window is open.
    endRegistration(QStringLiteral("refused with code %1").arg(answer->code));
    QString text = tr(kFailedText);
    if (!errMsg.isEmpty())
        text = tr("您提交的注册信息暂时无法完成注册，错误信息：%@。\r\n请拨打95105号咨询。")
                   .replace(QStringLiteral("%@"), errMsg);
    showTip(tr(kFailedTitle), text);
}

// Takes the account from an SMS and returns true if it did. A message must arrive while a
// registration is pending, come from a listed sender and parse as an account, tested in that
// order. The log gets character counts, so neither the text nor the password ends up there.
bool LMPassportPlugin::parsePassportRegResult(const QString& sender, const QString& content) {
    if (!started_)
        return false;
    if (!pending_) {
        log(QStringLiteral("an SMS (%1 characters) arrived with no registration pending: not read")
                .arg(content.size()));
        return false;
    }
    if (!services_.passportSettings.registrationSmsSenders.contains(sender)) {
        log(QStringLiteral("an SMS (%1 characters) from another sender than the registration's: "
                           "not read")
                .arg(content.size()));
        return false;
    }
    const auto sms = lumora::passport::parseRegistrationSms(
        content.toUtf8().toStdString(), services_.mailDomain.toUtf8().toStdString());
    if (!sms) {
        log(QStringLiteral("an SMS (%1 characters) from the registration sender without an account")
                .arg(content.size()));
        return false;
    }
    const auto self = weak_from_this().lock();
    const QString userName = QString::fromStdString(sms->userName);
    const QString password = QString::fromStdString(sms->password);
    // If the SMS overtakes the HTTP answer, this also drops request_, and onHttpResult() then
    // ignores the answer.
    endRegistration(
        QStringLiteral("the account (%1 characters) arrived by SMS").arg(userName.size()));
    LMPassportInfo& info = *services_.info;
    // A filled-in user name also keeps autoRegisterPassport() from offering another registration
    // for this card.
    info.userName = userName;
    info.password = password;
    info.isRegistered = true;

    // Copied for the window's callbacks, so they and the save on the worker do not depend on the
    // plug-in, which may be gone before the save ends.
    const auto configTable = services_.configTable;
    const auto urlJump = services_.urlJump;
    LMRegSuccessWindowController success(
        userName, password,
        {[configTable, userName, password] {
             // The table's save reaches the credential store, which may take its time: on a
             // worker (the table takes its own lock).
             lumora::runAsync([configTable, userName, password] {
                 lumora::passport::saveRegisteredAccount(configTable(), userName, password);
             });
         },
         [urlJump] { urlJump->retrievePassword(); }, [urlJump] { urlJump->setAlias(); }});
    // The result is ignored: the account is already recorded in info, however the window is
    // closed.
    runWindow(&success);
    return true;
}
