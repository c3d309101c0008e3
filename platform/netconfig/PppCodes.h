#pragma once
// Numbers shared by every PPP backend: the PPP status of a link (the "Status" of the "PPP"
// entity of a connection's extended status) and the exit codes of a dial, which are pppd's, so
// a simulated dial and a real one fail alike. Standard C++.

namespace lumora::netconfig {

enum PppStatus : int {
    kPppIdle = 0,
    kPppInitializing = 1,
    kPppConnectingDevice = 2,
    kPppDialing = 3,
    kPppNegotiatingLink = 4,
    kPppAuthenticating = 5,
    kPppWaitingForCallBack = 6,
    kPppNegotiatingNetwork = 7,
    kPppRunning = 8,
    kPppTerminating = 9,
    kPppDisconnectingLink = 10,
    kPppHoldingLinkOff = 11,
    kPppSuspended = 12,
    kPppWaitingForRedial = 13,
};

// How a dial ended (pppd's exit status).
enum PppExit : int {
    kPppExitOk = 0,
    kPppExitFatal = 1,
    kPppExitOptionError = 2,
    kPppExitNotRoot = 3,
    kPppExitNoKernelSupport = 4,
    kPppExitUserRequest = 5,  // stopped by a signal: our own hang-up
    kPppExitLockFailed = 6,
    kPppExitOpenFailed = 7,     // the port could not be opened
    kPppExitConnectFailed = 8,  // the dial script failed (no OK, NO CARRIER, ...)
    kPppExitPtyCommandFailed = 9,
    kPppExitNegotiationFailed = 10,
    kPppExitPeerAuthFailed = 11,
    kPppExitIdleTimeout = 12,
    kPppExitConnectTime = 13,
    kPppExitCallback = 14,
    kPppExitPeerDead = 15,
    kPppExitHangup = 16,  // the modem dropped the line
    kPppExitLoopback = 17,
    kPppExitInitFailed = 18,
    kPppExitAuthToPeerFailed = 19,  // the network refused our account
};

}  // namespace lumora::netconfig
