#pragma once
// A simulated CDMA data card on the master side of a pseudo-terminal, for tests, benchmarks
// and demos. The slave side is reached through symlinks with chosen names in a chosen folder
// (the AT port, and optionally further ports, such as Modem and Diag, that only stay open).
//
// It answers from its dialect (Dialect.h), with script rules (Script.h) taking precedence, and
// keeps a timestamped transcript in which secrets and message bodies appear as lengths.
// Delays and pacing run on Clock::current(): under a FakeClock a delayed answer comes when the
// test advances the clock. Instant mode writes answers at once; serial mode paces them at the
// baud rate (10 bits a byte) after a per-command latency, for benchmarks.
//
// Threads: a reader (commands, on its own thread, one at a time) and a writer (answers in the
// order they are due). Every public function may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "sim/card/CardSms.h"
#include "sim/card/Dialect.h"
#include "sim/card/LineParser.h"
#include "sim/card/Script.h"

namespace lumora::sim {

class ModemPort;

enum class Pace { Instant, Serial };

struct CardOptions {
    std::string folder;                   // where the port symlinks are made (must exist)
    std::string atName = "ttyVT.AT";      // the AT (PCUI) port's symlink
    std::vector<std::string> otherPorts;  // symlinks of ports that only stay open
    std::string modemPort;                // a Modem port one can dial on (ModemPort.h); none
                                          // when empty (a name also in otherPorts is this one)
    std::string linkBoard;  // the Modem port marks its link here (ModemPort.h); empty: none
    Pace pace = Pace::Instant;
    long baud = 115200;
    Clock::Duration latency{};  // serial mode: from a command's CR to the answer's first byte
    std::vector<CommandRow> rows = basicDialect();  // fullDialect() for the whole card
    CardState state;
};

struct TranscriptEntry {
    Clock::WallTime at;
    char direction;  // '<' received by the card, '>' sent by it, '!' the card went away
    std::string text;
};

class SimCard {
  public:
    // Opens the pseudo-terminals, makes the symlinks and starts the threads. Throws
    // std::runtime_error when a terminal or a symlink cannot be made.
    explicit SimCard(CardOptions options);
    // Stops the threads, closes the terminals and removes the symlinks.
    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    // The AT port's symlink, to be opened by the link.
    const std::string& atPort() const { return atLink_; }
    // The terminal device behind it (/dev/pts/N).
    const std::string& atDevice() const { return atDevice_; }
    std::vector<std::string> otherPortLinks() const;
    // The Modem port, or null when the options named none.
    ModemPort* modem() const { return modem_.get(); }

    // Script rules, tried before the dialect in the order added.
    void addRule(ScriptRule rule);
    // Adds every rule of a script; throws std::invalid_argument naming the line of an error.
    void loadScript(std::string_view text);
    void clearRules();
    // Rows tried before the existing ones.
    void addRows(std::vector<CommandRow> rows);

    // Reads or changes the state under the card's lock.
    template <class F>
    auto withState(F&& f) {
        std::lock_guard g(m_);
        return f(state_);
    }

    // An unsolicited line "\r\n<line>\r\n", `after` from now.
    void sendReport(const std::string& line, Clock::Duration after = {});
    // Bytes as they are, in pieces of `split` bytes each read on its own (0: one write).
    void sendRaw(std::string bytes, std::string shown, std::size_t split = 0);
    // The card goes away now: its side of the ports closes and the symlinks disappear.
    void hangUp();
    // Runs `action` `after` from now under the card's lock, as a handler's CardContext::later.
    void later(Clock::Duration after, std::function<void(CardContext&)> action);
    // A message arrives from the network `after` from now: stored (with +CMTI when the CNMI
    // setting asks for it) or delivered in a ^HCMT report, as IncomingSms says (CardSms.h).
    void deliverSms(IncomingSms sms, Clock::Duration after = {});
    bool isHungUp() const;

    std::vector<TranscriptEntry> transcript() const;
    // One line per entry: "HH:MM:SS.mmm < AT+CGMI".
    std::string transcriptText() const;
    // The commands received so far, as the transcript shows them.
    std::vector<std::string> commands() const;
    // Commands received under a row's name ("?" for unknown ones).
    int count(const std::string& name) const;
    std::size_t commandsReceived() const;
    // Waits (real time, a hang guard) until at least n commands have been received.
    bool waitForCommands(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits (real time) until every answer due by now has been written.
    bool waitForOutput(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  private:
    struct Output {
        std::string bytes;
        std::string shown;
        bool separate = false;  // the host reads it before anything after it is written
        bool hangUp = false;
        std::function<void(CardContext&)> action = nullptr;  // runs when due, under the lock
    };
    struct Unsolicited {
        std::string bytes;
        std::string shown;
        Clock::Duration after{};
        std::function<void(CardContext&)> action = nullptr;
    };
    struct CompiledRow {
        CommandRow row;
        std::regex re;
    };
    struct CompiledRule {
        ScriptRule rule;
        std::regex re;
    };
    class Context;

    void readerLoop();
    void writerLoop();
    void handleCommand(const std::string& line);
    void handleBody(const std::string& body, bool cancelled);
    void emit(Reply reply, const CompiledRule* rule, Clock::TimePoint due,
              std::vector<Unsolicited> reports, bool hangUpAfter);
    void runAction(const std::function<void(CardContext&)>& action, Clock::TimePoint now);
    void enqueue(Clock::TimePoint due, Output out);
    void record(char direction, std::string text);
    void closePorts();
    Clock::TimePoint answerTime(std::size_t receivedBytes) const;

    CardOptions options_;
    std::string atLink_;
    std::string atDevice_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up of its own
    struct Other {
        int master = -1;
        int slave = -1;
        std::string link;
    };
    std::vector<Other> others_;
    int wake_[2] = {-1, -1};
    bool linksRemoved_ = false;

    mutable std::mutex m_;
    ClockCondition outCv_{m_};
    mutable std::condition_variable eventCv_;  // commands received, outputs written
    CardState state_;
    std::vector<CompiledRow> rows_;
    std::vector<CompiledRule> rules_;
    CardLineParser parser_;  // reader thread
    std::function<Reply(std::string_view, CardContext&)> pendingBody_;
    std::map<std::pair<Clock::TimePoint, uint64_t>, Output> outputs_;
    uint64_t seq_ = 0;
    Clock::TimePoint wireFree_{};
    std::vector<TranscriptEntry> transcript_;
    std::map<std::string, int> counts_;
    std::size_t received_ = 0;
    bool stop_ = false;
    bool hungUp_ = false;
    bool readerDone_ = false;
    bool writing_ = false;

    std::thread reader_;
    std::thread writer_;
    std::unique_ptr<ModemPort> modem_;  // last: it reads the state above until it is gone
};

}  // namespace lumora::sim
