#pragma once
// What the client reaches of the network manager: the connection objects, the current
// connection, the monitor and the shutdown. The process's own (process()) forwards to
// LMNetMgrCenter::defaultCenter(); tests hand in scripted connections.
//
// Thread contract: as LMNetMgrCenter (any thread; preTerminate() on the main thread).
#include <QString>
#include <cstdint>
#include <memory>

#include "include/LMNetConn.h"

class LMClientNet {
  public:
    virtual ~LMClientNet() = default;

    // The connection object of a net type (3, 11, 21, 31, 32), made when needed; null for any
    // other type or a kind the network manager does not have.
    virtual std::shared_ptr<LMNetConn> connection(std::int32_t netType) = 0;
    virtual std::shared_ptr<LMNetConn> getCurConn() = 0;
    // 0 off line, 2 on line (the monitor's last report).
    virtual std::int32_t getCurState() = 0;
    virtual bool startNetMonitor() = 0;
    virtual void stopNetMonitor() = 0;
    // Empty when unknown.
    virtual QString getAirPortMacAddress() = 0;
    // Releases the connection objects (shutdown).
    virtual void preTerminate() = 0;
    // The final shutdown's wait for the network's own threads that outlive preTerminate (the
    // switch advice); called away from the main thread while it serves posted calls.
    virtual void endThreads() {}

    // The network manager's connection centre.
    static LMClientNet& process();
};
