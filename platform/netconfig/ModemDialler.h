#pragma once
// The host side of a dial on a data card's Modem port that speaks the simulated card's
// line protocol (sim/card/ModemPort.h) in place of PPP: the simulated network configuration
// dials through it when the card's Modem port exists.
//
// Steps and the PPP status each reports (PppCodes.h):
//   1 initializing        the port is opened (failure: exit 7)
//   2 connecting device   AT, ATZ, ATE0, each answered OK (failure or time-out: exit 8)
//   3 dialing             ATD<number> answered CONNECT (NO CARRIER, ERROR, BUSY, time-out: 8)
//   4 negotiating link    the carrier is up
//   5 authenticating      AUTH <hex user> <hex password> (AUTH FAILED: exit 19; time-out 10)
//   7 negotiating network the address came
//   8 running             echoes are answered; NO CARRIER or the port ending: exit 16
//   9, 10                 our hang-up: "+++" and ATH; exit 5
// then 0 and the exit code, once. A dial that is hung up before it is up ends with exit 5.
//
// Traffic counts the data-mode bytes and lines after CONNECT in both directions, up to the
// hang-up or the drop (the escape, ATH and the closing NO CARRIER are not counted): the card
// counts alike, so its count is the oracle of these statistics.
//
// Threads: a run loop thread that runs the steps and calls the callbacks, and a reader thread;
// both end once the dial has ended (after the `ended` callback), whether or not the object
// is released.
// Step time-outs run on Clock::current(). The password is written to the port only; it is
// never logged or kept beyond the AUTH line. Standard C++.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

namespace lumora::netconfig {

struct DialRequest {
    std::string device;  // the Modem port's path
    std::string number = "#777";
    std::string user;
    std::string password;
    Clock::Duration commandTimeout = std::chrono::seconds(5);
    Clock::Duration connectTimeout = std::chrono::seconds(60);
    Clock::Duration authTimeout = std::chrono::seconds(30);
};

struct DialTraffic {
    std::uint64_t bytesIn = 0, bytesOut = 0, packetsIn = 0, packetsOut = 0;
    std::uint64_t errorsIn = 0, errorsOut = 0;
    bool operator==(const DialTraffic&) const = default;
};

class ModemDialler {
  public:
    struct Events {
        std::function<void(int pppStatus)> status;  // every change, on the dialler's thread
        std::function<void(int exitCode)> ended;    // once, after status 0
    };

    ModemDialler(DialRequest request, Events events);
    // Closes the port (with "+++" and ATH when a call is up) and stops the threads, without
    // further callbacks. Not from a callback.
    ~ModemDialler();
    ModemDialler(const ModemDialler&) = delete;
    ModemDialler& operator=(const ModemDialler&) = delete;

    // Starts the dial; once.
    void start();
    // Hangs up (any thread, any time; nothing once ended).
    void hangUp();

    int status() const;
    bool hasEnded() const;
    int exitCode() const;  // valid once ended
    std::string address() const;
    DialTraffic traffic() const;

  private:
    enum class Step { Idle, Init, Dial, Auth, Up, Escape, HangUpCommand, Ended };

    void begin();
    void onBytes(const std::string& bytes);
    void onLine(const std::string& line, std::size_t rawSize);
    void onPortEnded();
    void command(const std::string& text);
    void writeData(const std::string& text);
    void writeRaw(const std::string& bytes);
    void setStatus(int status);
    void arm(Clock::Duration d, int exitCode);
    void finish(int exitCode);
    void closePort();
    void readerLoop();

    DialRequest request_;
    Events events_;
    std::shared_ptr<RunLoop> loop_;
    std::thread loopThread_;
    std::thread reader_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};

    // Loop thread only.
    Step step_ = Step::Idle;
    int initIndex_ = 0;
    std::string buffer_;
    RunLoop::TimerId timeout_ = 0;
    bool silent_ = false;

    mutable std::mutex m_;
    int status_ = 0;
    bool ended_ = false;
    int exitCode_ = 0;
    std::string address_;
    DialTraffic traffic_;
};

}  // namespace lumora::netconfig
