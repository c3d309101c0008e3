#include "LMNetMgr/LMWiFiAccountHelper.h"

#include "LMDataMgr/Console.h"
#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/AccountKeys.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMRedirectUrl.h"
#include "LMNetMgr/LMWifiConn.h"
#include "LMNetMgr/OperatorReplies.h"
#include "platform/foundation/Localization.h"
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

std::string pageText(const QByteArray& body) {
    return lumora::web::decodePage(std::string_view(body.constData(), body.size()))
        .value_or(std::string());
}

QVariantMap failure(int result, const QString& text) {
    return {{kResult, result}, {kDescription, text}};
}

}  // namespace

LMWiFiAccountHelper::LMWiFiAccountHelper(Target target)
    : LMWiFiAccountHelper(std::move(target), Options{}) {}

LMWiFiAccountHelper::LMWiFiAccountHelper(Target target, Options options)
    : options_(std::move(options)), target_(std::move(target)) {}

LMWiFiAccountHelper::~LMWiFiAccountHelper() {
    cancel();
    threadGetWiFiPassword_.join();
    std::shared_ptr<LMHttpData> record;
    {
        std::lock_guard g(m_);
        record = std::move(accountRecord_);
    }
    // Detached from the queue's worker: a completion running now finishes first.
    if (record)
        record->resetRecv();
}

void LMWiFiAccountHelper::setTarget(Target target) {
    std::lock_guard g(m_);
    target_ = std::move(target);
}

LMDataCenter& LMWiFiAccountHelper::dataCenter() const {
    return options_.dataCenter ? *options_.dataCenter : LMDataCenter::defaultCenter();
}

LMNetMgrCenter& LMWiFiAccountHelper::center() const {
    return options_.center ? options_.center() : LMNetMgrCenter::defaultCenter();
}

QString LMWiFiAccountHelper::url(const char* key) const {
    return dataCenter().configTable().urlWithKeyPath(QString::fromLatin1(key)).toString().trimmed();
}

void LMWiFiAccountHelper::deliver(const QVariantMap& result) {
    if (canceled_.load())
        return;
    Target target;
    {
        std::lock_guard g(m_);
        target = target_;
    }
    if (target)
        target(result);
}

void LMWiFiAccountHelper::cancel() {
    canceled_.store(true);
    passwordCancel_.cancel();
}

QString LMWiFiAccountHelper::maskedAccount(const QString& account) {
    QString masked = account;
    if (masked.size() >= 7)
        masked.replace(3, 4, QStringLiteral("****"));
    return masked;
}

// ---- Account
// ---------------------------------------------------------------------------------------

bool LMWiFiAccountHelper::getAccountWithIMSI(const QString& imsi) {
    const QString base = url("WiFi_GetAccountUrl");
    if (imsi.isEmpty() || base.isEmpty())
        return false;
    auto record = LMHttpData::initWithTarget(
        [this](const std::shared_ptr<LMHttpData>& r) { accountAnswer(r); });
    record->setUrl(QStringLiteral("%1?%2").arg(
        base, QStringLiteral("IMSI=%1&CheckRegistered=0").arg(escaped(imsi))));
    record->setMethod(QStringLiteral("GET"));
    std::shared_ptr<LMHttpData> previous;
    {
        std::lock_guard g(m_);
        previous = std::exchange(accountRecord_, record);
    }
    if (previous)
        previous->resetRecv();
    return options_.queue ? options_.queue(record)
                          : LMWebInterfaceCenter::defaultCenter().httpAccessWithHttpData(record);
}

void LMWiFiAccountHelper::accountAnswer(const std::shared_ptr<LMHttpData>& record) {
    if (canceled_.load())
        return;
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

bool LMWiFiAccountHelper::getPasswordWithAccount(const QString& account) {
    if (account.size() != kAccountLength)
        return false;
    if (url("WiFi_GetPasswordUrl1").isEmpty() || url("WiFi_GetPasswordUrl2").isEmpty())
        return false;
    passwordCancel_.cancel();
    threadGetWiFiPassword_.join();
    passwordCancel_.reset();
    if (canceled_.load())
        passwordCancel_.cancel();
    threadGetWiFiPassword_.start("GetWiFiPasswordThread",
                                 [this, account] { passwordThread(account); });
    return true;
}

void LMWiFiAccountHelper::passwordThread(const QString& account) {
    if (center().getCurState() == 2) {
        deliver(failure(1, lumora::localized(QStringLiteral(
                               "已连接网络，无法获取密码，您可通过以下任一方式获取密码:\n"
                               "1.若处于VeltranaWiFi热点环境，断开当前网络后再次点击获取\n"
                               "2.保留当前网络连接通过拨打95105号获取"))));
        return;
    }
    const auto wifi = center().getWiFiConn();
    const std::optional<std::int32_t> associated =
        wifi ? wifi->connectWiFiByPhysics() : std::nullopt;
    if (!associated || *associated != 0) {
        deliver(failure(1, lumora::localized(QStringLiteral("连接WiFi失败,请稍候重试!"))));
        return;
    }

    int code = -1;
    for (const char* key : {"WiFi_GetPasswordUrl1", "WiFi_GetPasswordUrl2"}) {
        if (canceled_.load())
            break;
        auto record = LMHttpData::create();
        record->setUrl(QStringLiteral("%1?%2").arg(
            url(key), QStringLiteral("MobileNumber=%1").arg(escaped(account))));
        record->setMethod(QStringLiteral("GET"));
        bool answered = false;
        LMRedirectUrl sender([&](const std::shared_ptr<LMHttpData>& r) {
            answered = true;
            code = r->result() && r->stateCode() == 200
                       ? lmnet::parsePasswordCode(pageText(r->response()))
                       : -1;
        });
        sender.sendHttpRequest(record, &passwordCancel_);
        if (!answered || canceled_.load())
            break;
        if (code >= 0) {
            deliver(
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
    if (canceled_.load())
        return;
    deliver(failure(code, code == -1 ? QStringLiteral("网络连接超时,获取WiFi密码失败!")
                                     : QStringLiteral("获取WiFi密码失败! 错误码:%1").arg(code)));
}

// ---- Stored account
// --------------------------------------------------------------------------------

bool LMWiFiAccountHelper::DeleteWiFiAccount(LMDataCenter* dc) {
    LMDataCenter& data = dc ? *dc : LMDataCenter::defaultCenter();
    {
        auto config = data.configTable().configDictionary().lock();
        if (config->isEmpty())
            return false;
        QVariantMap* profile = config.map(u"NetworkProfile");
        if (!profile)
            return false;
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
    data.configTable().save();
    return true;
}
