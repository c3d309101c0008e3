/*
 * Looks up the WiFi account belonging to an IMSI, asks for a password to be sent to that account
 * by text message, and blanks the stored WiFi account. The account query goes through a request
 * queue and returns in accountAnswer(); the password request runs on a pool thread in
 * passwordWork(). Both report through Core::deliver(), which drops results after cancel(). State
 * lives in a shared Core so that work can outlast the helper object. A newer request of either
 * kind silences the earlier one of that kind.
 */
#include "LMNetMgr/LMWiFiAccountHelper.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMRedirectUrl.h"
#include "LMNetMgr/LMWifiConn.h"
#include "LMNetMgr/OperatorReplies.h"
#include "platform/core/Thread.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/http/Http.h"
#include "platform/http/Url.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/LMWebInterfaceCenter.h"
#include "webinterface/MetaRefresh.h"

namespace {
using lmnet::account::kAccountLength;

const QString kResult = QStringLiteral("Result");
const QString kDescription = QStringLiteral("Description");
const QString kValue = QStringLiteral("Value");

QString escaped(const QString& value) {
    return QString::fromStdString(lumora::http::escapeComponent(value.toUtf8().toStdString()));
}

// A page that cannot be decoded becomes an empty string, so it goes through the parsers like an
// empty answer.
std::string pageText(const QByteArray& body) {
    return lumora::web::decodePage(std::string_view(body.constData(), body.size()))
        .value_or(std::string());
}

// Result 0 is kept for success; the calls here pass 1 or a negative code from the password
// service.
QVariantMap failure(int result, const QString& text) {
    return {{kResult, result}, {kDescription, text}};
}

}  // namespace

// What the object and its requests' work share: the work may outlive the object (it ends
// soon once cancelled, but nobody waits for it).
struct LMWiFiAccountHelper::Core {
    explicit Core(Options o, Target t) : options(std::move(o)), target(std::move(t)) {}

    LMDataCenter& dataCenter() const {
        return options.dataCenter ? *options.dataCenter : LMDataCenter::defaultCenter();
    }
    LMNetMgrCenter& center() const {
        return options.center ? options.center() : LMNetMgrCenter::defaultCenter();
    }
    // Trimmed so that an address consisting only of blanks counts as not configured in the
    // isEmpty() checks.
    QString url(const char* key) const {
        return dataCenter()
            .configTable()
            .urlWithKeyPath(QString::fromLatin1(key))
            .toString()
            .trimmed();
    }

    // Calls the target unless cancelled; cancel() takes the same lock, so once it has returned
    // no call runs. Recursive: the target may cancel or release the object.
    void deliver(const QVariantMap& result) {
        std::lock_guard g(deliverMutex);
        if (canceled.load())
            return;
        if (target)
            target(result);
    }

    void accountAnswer(const std::shared_ptr<LMHttpData>& record);
    void passwordWork(const QString& account, lumora::http::CancelToken& stop);

    // Constant after construction, which lets the worker and the caller's thread read it without a
    // lock.
    const Options options;
    std::recursive_mutex deliverMutex;  // target, and every call of it
    Target target;
    std::atomic<bool> canceled{false};

    std::mutex m;                                             // the two below
    std::shared_ptr<LMHttpData> accountRecord;                // the query whose answer counts
    std::shared_ptr<lumora::http::CancelToken> passwordStop;  // the password request under way

    // Password requests run one at a time, in the order asked.
    std::mutex turnMutex;
    std::condition_variable turnCv;
    // Ticket counters under turnMutex: `issued` is the next number to hand out, `served` the
    // number whose turn it is. Both start at 0, so the first request runs without waiting.
    std::uint64_t issued = 0, served = 0;
};

LMWiFiAccountHelper::LMWiFiAccountHelper(Target target)
    : LMWiFiAccountHelper(std::move(target), Options{}) {}

LMWiFiAccountHelper::LMWiFiAccountHelper(Target target, Options options)
    : core_(std::make_shared<Core>(std::move(options), std::move(target))) {}

// Waits for a target call running on another thread. When the target itself releases the object,
// the recursive mutex lets the same thread through.
LMWiFiAccountHelper::~LMWiFiAccountHelper() {
    cancel();
}

// Taking deliverMutex keeps the target from being swapped while another thread is calling it.
void LMWiFiAccountHelper::setTarget(Target target) {
    std::lock_guard g(core_->deliverMutex);
    core_->target = std::move(target);
}

void LMWiFiAccountHelper::cancel() {
    // Nothing resets this flag, so a cancelled object delivers no further results; a new request
    // needs a new helper.
    core_->canceled.store(true);
    std::shared_ptr<lumora::http::CancelToken> stop;
    {
        std::lock_guard g(core_->m);
        // Copied under the lock and cancelled after it, so `m` is not held during the token's own
        // work.
        stop = core_->passwordStop;
    }
    if (stop)
        stop->cancel();
    // A target call under way returns before this does.
    std::lock_guard g(core_->deliverMutex);
}

bool LMWiFiAccountHelper::isCanceled() const {
    return core_->canceled.load();
}

// Hides the fourth to seventh characters: "12345678901" becomes "123****8901". Anything shorter
// than seven characters is returned unchanged.
QString LMWiFiAccountHelper::maskedAccount(const QString& account) {
    QString masked = account;
    if (masked.size() >= 7)
        masked.replace(3, 4, QStringLiteral("****"));
    return masked;
}

// ---- Account
// ---------------------------------------------------------------------------------------

bool LMWiFiAccountHelper::getAccountWithIMSI(const QString& imsi) {
    const QString base = core_->url("WiFi_GetAccountUrl");
    // False here means nothing was queued, and the target will not be called for this request.
    if (imsi.isEmpty() || base.isEmpty())
        return false;
    // The record's completion holds the core weakly: the queue may keep the record longer.
    const std::weak_ptr<Core> weak = core_;
    auto record = LMHttpData::initWithTarget([weak](const std::shared_ptr<LMHttpData>& r) {
        if (const auto core = weak.lock())
            core->accountAnswer(r);
    });
    record->setUrl(QStringLiteral("%1?%2").arg(
        base, QStringLiteral("IMSI=%1&CheckRegistered=0").arg(escaped(imsi))));
    record->setMethod(QStringLiteral("GET"));
    {
        // An earlier query's answer no longer counts.
        std::lock_guard g(core_->m);
        // Stored before the record is queued, so that even an immediate answer is recognised as
        // the current one. The lock ends first because accountAnswer() takes the same
        // non-recursive mutex.
        core_->accountRecord = record;
    }
    const auto& queue = core_->options.queue;
    return queue ? queue(record)
                 : LMWebInterfaceCenter::defaultCenter().httpAccessWithHttpData(record);
}

// Compares record identity to drop answers to superseded queries without a report. `m` is released
// before deliver(), since the target may start another query, which locks it again.
void LMWiFiAccountHelper::Core::accountAnswer(const std::shared_ptr<LMHttpData>& record) {
    {
        std::lock_guard g(m);
        if (record != accountRecord)
            return;
    }
    // Success needs a completed request, status 200 and a page that yields a phone number. Missing
    // any of these leads to the same failure with Result 1.
    if (record->result() && record->stateCode() == 200) {
        if (const auto phone = lmnet::parseAccountQuery(pageText(record->response()))) {
            deliver({{kResult, 0}, {kValue, QString::fromStdString(*phone)}});
            return;
        }
    }
    deliver(
        failure(1, lumora::localized(QStringLiteral("获取帐号失败,请确定网络已连接,请稍候重试!"))));
}

// ---- Password
// ---------------------------------------------------------------------------------------

namespace {

// Names the calling pool thread for the time of a request, and gives it its name back.
class ThreadNameFor {
  public:
    explicit ThreadNameFor(const char* name) {
        // If the name cannot be read, an empty one is what the destructor sets.
        if (::pthread_getname_np(::pthread_self(), saved_, sizeof saved_) != 0)
            saved_[0] = '\0';
        lumora::setCurrentThreadName(name);
    }
    ~ThreadNameFor() { lumora::setCurrentThreadName(saved_); }
    ThreadNameFor(const ThreadNameFor&) = delete;
    ThreadNameFor& operator=(const ThreadNameFor&) = delete;

  private:
    char saved_[16];
};

}  // namespace

// True means only that the work was started; the outcome comes through the target. A wrong length
// or a missing address returns false without calling it.
bool LMWiFiAccountHelper::getPasswordWithAccount(const QString& account) {
    if (account.size() != kAccountLength)
        return false;
    // Both addresses must be configured, although the second is used only when the first gives a
    // negative code.
    if (core_->url("WiFi_GetPasswordUrl1").isEmpty() ||
        core_->url("WiFi_GetPasswordUrl2").isEmpty())
        return false;
    auto stop = std::make_shared<lumora::http::CancelToken>();
    // A request made after cancel() gets a token that is already stopped, so its work ends before
    // touching the network.
    if (core_->canceled.load())
        stop->cancel();
    std::shared_ptr<lumora::http::CancelToken> previous;
    {
        std::lock_guard g(core_->m);
        // Swapping under the lock gives each token exactly one successor, which then stops it; the
        // superseded request reports nothing.
        previous = std::exchange(core_->passwordStop, stop);
    }
    if (previous)
        previous->cancel();
    std::uint64_t turn = 0;
    {
        std::lock_guard g(core_->turnMutex);
        // The number is drawn on the caller's thread, so the order follows the calls and not the
        // pool's scheduling.
        turn = core_->issued++;
    }
    // Holds the Core strongly, unlike the account query, so the turn counters and mutexes exist
    // until the work ends.
    lumora::runAsync([core = core_, stop, account, turn] {
        {
            std::unique_lock l(core->turnMutex);
            // A cancelled request still waits here and then leaves passwordWork() at once. With
            // turns 0 and 1 issued, request 1 sleeps until `served` becomes 1.
            core->turnCv.wait(l, [&] { return core->served == turn; });
        }
        {
            ThreadNameFor name("GetWiFiPasswordThread");
            core->passwordWork(account, *stop);
        }
        std::lock_guard g(core->turnMutex);
        // Each issued number must be served once, early returns included; a skipped one would
        // leave all later requests waiting. notify_all is needed because the waiters look for
        // different numbers.
        ++core->served;
        core->turnCv.notify_all();
    });
    return true;
}

void LMWiFiAccountHelper::Core::passwordWork(const QString& account,
                                             lumora::http::CancelToken& stop) {
    // A stopped request (a later one, or cancel()) reports nothing.
    const auto stopped = [&] { return canceled.load() || stop.isCancelled(); };
    const auto report = [&](const QVariantMap& result) {
        // Checks only this request's token, because deliver() tests the object-wide flag itself.
        if (!stop.isCancelled())
            deliver(result);
    };
    if (stopped())
        return;
    // Ends the request before any WiFi association is tried, so an existing connection in this
    // state is left alone.
    if (center().getCurState() == 2) {
        report(failure(1, lumora::localized(QStringLiteral(
                              "已连接网络，无法获取密码，您可通过以下任一方式获取密码:\n"
                              "1.若处于VeltranaWiFi热点环境，断开当前网络后再次点击获取\n"
                              "2.保留当前网络连接通过拨打95105号获取"))));
        return;
    }
    const auto wifi = center().getWiFiConn();
    // No connection object, no result and a non-zero result all end in the same failure.
    const std::optional<std::int32_t> associated =
        wifi ? wifi->connectWiFiByPhysics() : std::nullopt;
    if (!associated || *associated != 0) {
        report(failure(1, lumora::localized(QStringLiteral("连接WiFi失败,请稍候重试!"))));
        return;
    }

    // Holds the latest attempt's code, with -1 for no usable answer. If the first address gives -3
    // and the second -5, the failure carries -5.
    int code = -1;
    for (const char* key : {"WiFi_GetPasswordUrl1", "WiFi_GetPasswordUrl2"}) {
        if (stopped())
            break;
        auto record = LMHttpData::create();
        record->setUrl(QStringLiteral("%1?%2").arg(
            url(key), QStringLiteral("MobileNumber=%1").arg(escaped(account))));
        record->setMethod(QStringLiteral("GET"));
        bool answered = false;
        // The callback captures locals by reference and `answered` is read straight after the
        // send, so it has to run before sendHttpRequest() returns.
        LMRedirectUrl sender([&](const std::shared_ptr<LMHttpData>& r) {
            answered = true;
            code = r->result() && r->stateCode() == 200
                       ? lmnet::parsePasswordCode(pageText(r->response()))
                       : -1;
        });
        sender.sendHttpRequest(record, &stop);
        // Without an answer the second address is not tried, and `code` keeps the value it had
        // before this attempt.
        if (!answered || stopped())
            break;
        // Zero or any positive code counts as accepted, and the report carries Result 0 either
        // way. The placeholder is replaced after the lookup, so the text still matches its
        // localisation key.
        if (code >= 0) {
            report(
                {{kResult, 0},
                 {kDescription,
                  lumora::localized(
                      QStringLiteral("获取密码请求发送成功,密码将会通过短信发送到您的手机(%@)上!"))
                      .replace(QStringLiteral("%@"), maskedAccount(account))}});
            lumora::consoleLine(QStringLiteral("get password thread exit"));
            return;
        }
    }
    lumora::consoleLine(QStringLiteral("get password thread exit"));
    if (stopped())
        return;
    // -1 gets the timeout text without a number; other negative codes are shown in the message.
    report(failure(code, code == -1 ? QStringLiteral("网络连接超时,获取WiFi密码失败!")
                                    : QStringLiteral("获取WiFi密码失败! 错误码:%1").arg(code)));
}

// ---- Stored account
// --------------------------------------------------------------------------------

bool LMWiFiAccountHelper::DeleteWiFiAccount(LMDataCenter* dc) {
    // Overwrites the account's fields instead of removing them, so the keys stay present. False
    // means an empty configuration or no "NetworkProfile", and nothing is saved then.
    LMDataCenter& data = dc ? *dc : LMDataCenter::defaultCenter();
    {
        auto config = data.configTable().configDictionary().lock();
        if (config->isEmpty())
            return false;
        QVariantMap* profile = config.map(u"NetworkProfile");
        if (!profile)
            return false;
        // Without a WiFi profile nothing is changed, yet the save still runs and the result is
        // true. The pointer is valid only while `config` holds the dictionary.
        QVariantMap* wifi = config.map(u"NetworkProfile.WiFi");
        if (wifi) {
            (*wifi)[QStringLiteral("UserName")] = QString(QLatin1String(""));
            (*wifi)[QStringLiteral("Password")] = QString(QLatin1String(""));
            (*wifi)[QStringLiteral("Province")] = QString(QLatin1String(""));
            (*wifi)[QStringLiteral("KeepPassword")] = 0;
            (*wifi)[QStringLiteral("InterntionalRoaming")] = 0;
            (*wifi)[QStringLiteral("ExtensiveLoginMode")] = 0;
        }
    }
    // Runs after the block has released the dictionary accessor.
    data.configTable().save();
    return true;
}
