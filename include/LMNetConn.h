#pragma once
// LMNetConn: the protocol of every connection object of the network manager (the CDMA 1X and
// 3G dial-ups, PPPoE through the dial daemon, campus or home wireless, the WiFi hotspot and
// the other-network object), its net type and state codes, and the progress notification.
//
// Contract:
// - doConnect() and doDisconnect() hand the work to a worker thread of the connection and
//   return at once; progress and outcome arrive only as "ConnectNotificationName".
// - doCancel() marks the attempt cancelled (see each connection); the worker ends the attempt
//   with exactly one post of kStateCancelled.
// - An attempt that fails ends with one post of kStateFailed (kStateCancelled when it was
//   cancelled). Observers take kStateConnected and kStateDisconnected as the end of a
//   successful connect or disconnect, kStateFailed and kStateCancelled as the end of a failed
//   one.
// - The other operations answer synchronously and may be called from any thread.
//
// "ConnectNotificationName" (lumora::NotificationCenter::defaultCenter()):
// - object: the connection, as `static_cast<const LMNetConn*>(connection)`;
// - user info: "NetType" (the poster's net type), "NetState" (the new state), "code" (a detail
//   code: a description code, a system error code or a PPP status, per connection) and
//   "Description" (a text; present only when the poster gave one);
// - posted synchronously on the thread that takes the step: the worker for progress and
//   results, the caller's thread for the cancelling state and for a hang-up done without a
//   worker. Observers that touch windows move that work to the main thread themselves.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <optional>

#include "include/LMNetInfo.h"

namespace lmnet {

// Net type codes ("NetType", getType()).
enum NetType : std::int32_t {
    kNetTypeNone = -1,      // a connection object before its class sets its type
    kNetTypeOther = 1,      // a network the system brought up outside this client
    kNetTypeADSL = 3,       // wired PPPoE through the dial daemon
    kNetTypeWireless = 11,  // campus or home wireless
    kNetTypeWiFi = 21,      // operator WiFi hotspot with portal login
    kNetTypeCdma1X = 31,    // CDMA 1X dial-up over the data card
    kNetTypeCdma3G = 32,    // CDMA 3G (EV-DO) dial-up over the data card
};

// Connection state codes ("NetState", getState()). No connection posts 0 or 3.
enum NetState : std::int32_t {
    kStateIdle = 0,
    kStateConnecting = 1,  // also every progress step and failure found during an attempt
    kStateConnected = 2,
    kStateFailed = 4,
    kStateCancelling = 5,
    kStateCancelled = 6,
    kStateDisconnecting = 7,
    kStateDisconnected = 8,
    kStatePPPoEClosed = 18,  // the PPPoE connection, once, one second after its state 8
};

// Description codes with the same role in the dial-up and PPPoE tables.
enum DescriptionCode : std::int32_t {
    kCodePreparing = 0,
    kCodeCancelling = 9,
    kCodeCancelled = 10,
    kCodeConnected = 15,
    kCodeDisconnecting = 16,
    kCodeDisconnected = 17,
    kCodeFailed = 18,
};

inline constexpr const char* kConnectNotificationName = "ConnectNotificationName";
inline constexpr const char* kNetTypeKey = "NetType";
inline constexpr const char* kNetStateKey = "NetState";
inline constexpr const char* kCodeKey = "code";
inline constexpr const char* kDescriptionKey = "Description";

}  // namespace lmnet

class LMNetConn {
  public:
    virtual ~LMNetConn() = default;

    // Starts an attempt with an optional account dictionary (keys per connection); returns 0 at
    // once (-1 from a connection that cannot be connected on request).
    virtual std::int32_t doConnect(const std::optional<QVariantMap>& account) = 0;
    virtual void doCancel() = 0;
    // Hangs up: posts kStateDisconnecting, then kStateDisconnected once the line is down.
    virtual void doDisconnect() = 0;
    virtual std::int32_t getType() = 0;
    // Signal strength 0 to 5.
    virtual std::int32_t getSignal() = 0;
    virtual std::int32_t getState() = 0;
    // Nominal rate in bits per second.
    virtual std::int32_t getRate() = 0;
    // Fills `info` (include/LMNetInfo.h): 0, or -1 for a null record or a size field other
    // than kLMNetInfoSize (the record is then untouched).
    virtual std::int32_t netInfo(LMNetInfo* info) = 0;
    // Whether doDisconnect() can act now.
    virtual bool isDisconnectSupport() = 0;

    // Optional operations: nullopt from a connection that does not offer them.
    // The wireless connection's network list.
    virtual std::optional<QStringList> netList() { return std::nullopt; }
    // The hotspot's association without portal login: 0 on success.
    virtual std::optional<std::int32_t> connectWiFiByPhysics() { return std::nullopt; }

    // The user-facing text of a progress or failure code, from the client's localisation
    // table; empty for a code without a text.
    virtual QString getDescriptionByCode(std::int32_t /*code*/) const { return {}; }
};
