#pragma once
// The simulated card's Modem port: a second pseudo-terminal on which the host dials.
//
// Command mode (each command ends with CR; echoed while echo is on, as on the AT port):
//   AT, ATZ (echo on), ATE0 / ATE1, ATH  -> OK
//   ATD#777 (also ATDT)                  -> CONNECT when the card's PIN is ready and it has
//                                           service (^SYSINFO status 2), else NO CARRIER;
//                                           any other number -> NO CARRIER
//   other AT commands                    -> ERROR; lines that are not AT commands are ignored
// Data mode (after CONNECT), in place of LCP, PAP and IPCP, one line each way ("text\r" from
// the host, "text\r\n" from the card):
//   AUTH <hex user> <hex password>       -> "IP <address>" when the account is the one the
//                                           card was given by ^PPPCFG and the network knows it
//                                           (CardState::networkAccounts); else "AUTH FAILED"
//                                           and the carrier drops ("\r\nNO CARRIER\r\n")
//   while up, every 2 s of Clock::current(): "ECHO <n>"; the host answers "ECHO-REPLY <n>"
//   "+++" or ATH                          -> hang-up, "\r\nOK\r\n", back in command mode
//   drop()                                -> "\r\nNO CARRIER\r\n", back in command mode
// With a link board (setLinkBoard, sim/links/LinkBoard.h) the port marks its link there while
// it is up: kind "1x" when the card's system mode is 1X (2), "3g" otherwise, id the port's name.
//
// Traffic counts the data-mode bytes and lines of the current (or last) connection in both
// directions, from just after CONNECT up to the hang-up or drop (the escape, ATH and the
// closing NO CARRIER are not counted); a host dialler that counts alike must agree with it.
// The transcript shows the account of AUTH by its lengths only.
//
// Threads: a reader (the host's bytes) and a run loop for timed answers, echoes and drops.
// The port reads the card's state through SimCard::withState and never holds the card's lock
// itself. Every public function may be called from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "sim/card/SimCard.h"

namespace lumora::sim {

class ModemPort {
  public:
    struct Traffic {
        std::uint64_t receivedBytes = 0, receivedLines = 0;  // host -> card
        std::uint64_t sentBytes = 0, sentLines = 0;          // card -> host
        bool operator==(const Traffic&) const = default;
    };

    // Opens a pseudo-terminal, links `folder`/`name` to it and starts the threads. Throws
    // std::runtime_error when the terminal or the link cannot be made.
    ModemPort(SimCard& card, const std::string& folder, const std::string& name);
    // Closes the port (as close()) and stops the threads.
    ~ModemPort();
    ModemPort(const ModemPort&) = delete;
    ModemPort& operator=(const ModemPort&) = delete;

    const std::string& path() const { return link_; }
    const std::string& device() const { return device_; }

    // Carrier: from CONNECT to the hang-up or drop.
    bool hasCarrier() const;
    // Up: the account was accepted and the address given, until the hang-up or drop.
    bool isUp() const;
    // How many times CONNECT was answered.
    int connections() const;
    Traffic traffic() const;

    // The folder of the world's link board; empty (the default): none.
    void setLinkBoard(const std::string& folder);

    // The answer to ATD (CONNECT or NO CARRIER) and to AUTH come this long after the command.
    void setDelays(Clock::Duration connect, Clock::Duration auth);
    // The carrier drops `after` from now when a connection has carrier then.
    void drop(Clock::Duration after = {});
    // The card went away: the port closes (the host reads an error or the end) and its link
    // disappears. Idempotent; also done by the destructor.
    void close();

    std::vector<TranscriptEntry> transcript() const;
    std::string transcriptText() const;  // "HH:MM:SS.mmm < ATD#777" lines
    // Lines (commands, data lines and escapes) received from the host so far, and a wait (in
    // real time, a hang guard) until at least `n` have been: a test advances a FakeClock only
    // once the port has seen the command whose answer is timed.
    std::size_t linesReceived() const;
    bool waitForLines(std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  private:
    enum class Mode { Command, Dialling, Data };

    void readerLoop();
    void feed(std::string_view bytes);
    void commandLine(const std::string& line);
    void dataLine(const std::string& line);
    void hangUp(const char* why);
    void loseCarrier(const char* why);
    // up_ and the board's mark follow each other (with m_ held).
    void setUp(bool up);
    void send(const std::string& bytes, const std::string& shown, bool counted);
    void record(char direction, std::string text);

    SimCard& card_;
    std::string link_;
    std::string name_;
    std::string device_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the reader never sees a hang-up of the host's own
    int wake_[2] = {-1, -1};

    mutable std::mutex m_;
    bool closed_ = false;
    bool echo_ = true;
    Mode mode_ = Mode::Command;
    bool up_ = false;
    std::string board_;       // the link board's folder
    std::string boardKind_;   // the kind marked up there; empty while none is
    std::uint64_t call_ = 0;  // the current call, so late timers of an earlier one do nothing
    std::string commandBuf_;
    std::string dataBuf_;
    Traffic traffic_;
    int connections_ = 0;
    std::uint64_t echoSeq_ = 0;
    RunLoop::TimerId echoTimer_ = 0;
    Clock::Duration connectDelay_{};
    Clock::Duration authDelay_{};
    std::vector<TranscriptEntry> transcript_;
    std::size_t linesReceived_ = 0;
    mutable std::condition_variable receivedCv_;

    std::shared_ptr<RunLoop> loop_;
    std::thread loopThread_;
    std::thread reader_;
};

}  // namespace lumora::sim
