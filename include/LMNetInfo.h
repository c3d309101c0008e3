#pragma once
// LMNetInfo: the statistics record a connection's netInfo() fills (include/LMNetConn.h).
//
// A plain record owned by the caller, who sets `size` to kLMNetInfoSize before the call; a
// connection refuses (-1, record untouched) a record whose size field holds anything else.
// Every other field is written by the connection: the record is cleared first, so figures of
// an earlier call never survive.
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kLMNetInfoSize = 200;
inline constexpr std::size_t kLMNetInfoAddressSize = 128;

struct LMNetInfo {
    std::uint32_t size;                   // kLMNetInfoSize, set by the caller
    std::int32_t netType;                 // the connection's net type (lmnet::NetType)
    std::int32_t state;                   // the state as the connection reports it for statistics
    std::uint64_t bytesIn;                // bytes received
    std::uint64_t bytesOut;               // bytes sent
    std::uint64_t packetsIn;              // packets received
    std::uint64_t packetsOut;             // packets sent
    std::uint64_t errorsIn;               // input errors
    std::uint64_t errorsOut;              // output errors
    std::int64_t connectedSeconds;        // seconds since the connection came up
    char address[kLMNetInfoAddressSize];  // IPv4 address, NUL-terminated; empty when none
};

// The layout is shared with callers built apart from the connections: keep it fixed.
static_assert(sizeof(LMNetInfo) == kLMNetInfoSize);
static_assert(offsetof(LMNetInfo, size) == 0);
static_assert(offsetof(LMNetInfo, netType) == 4);
static_assert(offsetof(LMNetInfo, state) == 8);
static_assert(offsetof(LMNetInfo, bytesIn) == 16);
static_assert(offsetof(LMNetInfo, bytesOut) == 24);
static_assert(offsetof(LMNetInfo, packetsIn) == 32);
static_assert(offsetof(LMNetInfo, packetsOut) == 40);
static_assert(offsetof(LMNetInfo, errorsIn) == 48);
static_assert(offsetof(LMNetInfo, errorsOut) == 56);
static_assert(offsetof(LMNetInfo, connectedSeconds) == 64);
static_assert(offsetof(LMNetInfo, address) == 72);
