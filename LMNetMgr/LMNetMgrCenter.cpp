#include "LMNetMgr/LMNetMgrCenter.h"

#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMOtherConn.h"
#include "platform/foundation/NotificationCenter.h"

LMNetMgrCenter& LMNetMgrCenter::defaultCenter() {
    static LMNetMgrCenter* center = new LMNetMgrCenter;  // lives until the process ends
    return *center;
}

LMNetMgrCenter::LMNetMgrCenter() : LMNetMgrCenter(Options{}) {}

LMNetMgrCenter::LMNetMgrCenter(Options options) : options_(std::move(options)) {
    getOtherConn();
}

LMNetMgrCenter::~LMNetMgrCenter() {
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    removeAllConn();
}

std::shared_ptr<LMCdma1XConn> LMNetMgrCenter::getCdma1XConn() {
    std::lock_guard g(m_);
    if (!cdma1XConnect_)
        cdma1XConnect_ = std::make_shared<LMCdma1XConn>();
    return cdma1XConnect_;
}

std::shared_ptr<LMCdma3GConn> LMNetMgrCenter::getCdma3GConn() {
    std::lock_guard g(m_);
    if (!cdma3GConnect_)
        cdma3GConnect_ = std::make_shared<LMCdma3GConn>();
    return cdma3GConnect_;
}

std::shared_ptr<LMWifiConn> LMNetMgrCenter::getWiFiConn() {
    return nullptr;
}

std::shared_ptr<LMWirelessConn> LMNetMgrCenter::getWirelessConn() {
    return nullptr;
}

std::shared_ptr<LMSecurityPPPoEConn> LMNetMgrCenter::getPPPoEConn() {
    return nullptr;
}

std::shared_ptr<LMOtherConn> LMNetMgrCenter::getOtherConn() {
    std::lock_guard g(m_);
    if (!otherConnect_)
        otherConnect_ = std::make_shared<LMOtherConn>(options_.dataCenter);
    return otherConnect_;
}

std::shared_ptr<LMNetConn> LMNetMgrCenter::connForType(std::int32_t netType) {
    switch (netType) {
        case lmnet::kNetTypeCdma1X:
            return getCdma1XConn();
        case lmnet::kNetTypeCdma3G:
            return getCdma3GConn();
        case lmnet::kNetTypeOther:
            return getOtherConn();
        default:
            return nullptr;
    }
}

std::shared_ptr<LMNetConn> LMNetMgrCenter::curConnect() const {
    return curConnect_.load();
}

void LMNetMgrCenter::setCurConnect(std::shared_ptr<LMNetConn> connection) {
    curConnect_.store(std::move(connection));
}

void LMNetMgrCenter::setDefaultConn() {
    auto other = getOtherConn();
    setCurConnect(other);
    other->connected();
}

LMNetChecker& LMNetMgrCenter::checker() const {
    return options_.checker ? options_.checker() : LMNetChecker::Instance();
}

bool LMNetMgrCenter::startNetMonitor() {
    return checker().startCheck();
}

void LMNetMgrCenter::stopNetMonitor() {
    checker().stopCheck();
}

void LMNetMgrCenter::doNetCheck() {
    checker().stopCheck();
    checker().startCheck();
}

QString LMNetMgrCenter::getAirPortMacAddress() {
    return {};
}

void LMNetMgrCenter::removeAllConn() {
    curConnect_.store(nullptr);
    std::lock_guard g(m_);
    cdma1XConnect_.reset();
    cdma3GConnect_.reset();
    wifiConnect_.reset();
    wirelessConnect_.reset();
    pppoeConnect_.reset();
    otherConnect_.reset();
}

void LMNetMgrCenter::preTerminate() {
    removeAllConn();
}

void LMNetMgrCenter::netEventHandle(const lumora::Notification&) {}
