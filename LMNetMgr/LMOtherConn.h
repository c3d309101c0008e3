#pragma once
// LMOtherConn: a network the system brought up outside this client (net type 1). The
// connection centre adopts it (connected()) when the monitor finds the machine on line through
// a network that is none of the client's own kinds; from then on it is connected for good.
// It cannot be connected, cancelled or hung up on request.
#include <QString>
#include <mutex>

#include "LMNetMgr/LMConnBase.h"

class LMOtherConn final : public LMConnBase {
  public:
    explicit LMOtherConn(LMDataCenter* dataCenter = nullptr);

    // State 2 without a post; the interface becomes that of the system's primary IPv4 service
    // (none when there is no primary service or its interface cannot be read).
    void connected();

    // Not supported: -1, no post, no change.
    std::int32_t doConnect(const std::optional<QVariantMap>& account) override;
    void doCancel() override {}
    void doDisconnect() override {}
    std::int32_t getSignal() override { return 5; }
    std::int32_t getRate() override { return 0; }
    // The base filling and, when the interface is known and up or running, its counters.
    std::int32_t netInfo(LMNetInfo* info) override;
    bool isDisconnectSupport() override { return false; }

    // The interface's name ("eth0"), or a null text.
    QString interfaceName() const;
    void setInterfaceName(const QString& name);

  private:
    mutable std::mutex m_;
    QString interfaceName_;
};
