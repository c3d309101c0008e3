/*
 * Forwards the client's network calls to the network manager's default centre, which is looked up
 * at each call. Only endThreads() goes elsewhere, to the switch monitor, whose shutdown is
 * separate from the centre's preTerminate().
 */
#include "LumoraClient/LMClientNet.h"

#include "LMNetMgr/LMNetMgrCenter.h"
#include "LMNetMgr/LMNetSwitchMonitor.h"

namespace {

class CenterNet final : public LMClientNet {
  public:
    std::shared_ptr<LMNetConn> connection(std::int32_t netType) override {
        // Only these types reach the centre; for another value the caller gets null and has to
        // check for it.
        switch (netType) {
            case lmnet::kNetTypeADSL:
            case lmnet::kNetTypeWireless:
            case lmnet::kNetTypeWiFi:
            case lmnet::kNetTypeCdma1X:
            case lmnet::kNetTypeCdma3G:
                return center().connForType(netType);
            default:
                return nullptr;
        }
    }
    std::shared_ptr<LMNetConn> getCurConn() override { return center().getCurConn(); }
    std::int32_t getCurState() override { return center().getCurState(); }
    bool startNetMonitor() override { return center().startNetMonitor(); }
    void stopNetMonitor() override { center().stopNetMonitor(); }
    QString getAirPortMacAddress() override { return center().getAirPortMacAddress(); }
    void preTerminate() override { center().preTerminate(); }
    void endThreads() override { LMNetSwitchMonitor::defualtMonitor().shutdown(); }

  private:
    static LMNetMgrCenter& center() { return LMNetMgrCenter::defaultCenter(); }
};

}  // namespace

LMClientNet& LMClientNet::process() {
    // Made on first use, which C++ keeps to one thread, and not deleted, so the reference stays
    // valid even while other static objects are being destroyed.
    static auto* net = new CenterNet;  // lives until the process ends
    return *net;
}
