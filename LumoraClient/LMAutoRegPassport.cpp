#include "LumoraClient/LMAutoRegPassport.h"

#include "LumoraClient/ClientReplies.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/http/Url.h"
#include "webinterface/LMHttpData.h"

LMAutoRegPassport::LMAutoRegPassport(lumora::client::ClientServices services, Receiver receiver)
    : services_(std::move(services)), receiver_(std::move(receiver)) {}

LMAutoRegPassport::~LMAutoRegPassport() {
    resetRecv();
}

void LMAutoRegPassport::resetRecv() {
    std::shared_ptr<LMHttpData> record;
    {
        std::lock_guard g(m_);
        record = httpData_;
    }
    if (record)
        record->resetRecv();
}

bool LMAutoRegPassport::getAccount() {
    LMStandardAT* card = services_.card ? services_.card() : nullptr;
    if (!card || !card->IsLoaded())
        return false;
    const QString imsi = card->getIMSI();
    if (imsi.isEmpty())
        return false;  // a check without the card's identity would ask about nobody
    const QString base = lumora::client::urlForKey(services_, QStringLiteral("WiFi_GetAccountUrl"));
    if (base.isEmpty())
        return false;
    auto record = LMHttpData::initWithTarget(
        [this](const std::shared_ptr<LMHttpData>& d) { onHttpResult(d); });
    record->setUrl(base + QStringLiteral("?IMSI=") +
                   QString::fromStdString(lumora::http::escapeComponent(imsi.toStdString())) +
                   QStringLiteral("&CheckRegistered=1"));
    {
        std::lock_guard g(m_);
        httpData_ = record;
    }
    return services_.queue && services_.queue(record);
}

void LMAutoRegPassport::onHttpResult(const std::shared_ptr<LMHttpData>& record) {
    if (record && record->result() && record->stateCode() == 200) {
        const QByteArray body = record->response();
        if (const auto a = lumora::client::parseRegistrationAnswer(
                std::string_view(body.constData(), std::size_t(body.size())))) {
            std::lock_guard g(m_);
            if (a->phone)
                phoneNum_ = QString::fromStdString(*a->phone);
            if (a->registered)
                isRegistered_ = true;
        }
    }
    if (!receiver_)
        return;
    QVariantMap result{
        {QStringLiteral("Result"), 0},
        {QStringLiteral("Description"),
         lumora::localized(QStringLiteral("获取帐号失败,请确定网络已连接,请稍候重试!"))}};
    if (const QString phone = phoneNum(); !phone.isEmpty())
        result.insert(QStringLiteral("Value"), phone);
    receiver_(result);
}

bool LMAutoRegPassport::autoReg() {
    lumora::NotificationQueue::defaultQueue().enqueue(
        {QStringLiteral("PassportOperationNotification"),
         {},
         {{QStringLiteral("Operation"), QStringLiteral("PassportReg")},
          {QStringLiteral("UimAutoReg"), true}}},
        lumora::NotificationQueue::PostingStyle::Now);
    return true;
}

QString LMAutoRegPassport::phoneNum() const {
    std::lock_guard g(m_);
    return phoneNum_;
}

void LMAutoRegPassport::setPhoneNum(const QString& v) {
    std::lock_guard g(m_);
    phoneNum_ = v;
}

bool LMAutoRegPassport::isRegistered() const {
    std::lock_guard g(m_);
    return isRegistered_;
}

void LMAutoRegPassport::setIsRegistered(bool v) {
    std::lock_guard g(m_);
    isRegistered_ = v;
}
