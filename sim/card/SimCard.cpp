/*
 * Plays the AT port of a card on a pseudo-terminal. A reader thread feeds the host's bytes to a
 * line parser, works out the answer to each command or text body, and queues it with a due time
 * instead of writing it. A writer thread takes the queue in time order and writes bytes, runs
 * timed actions or hangs up. The queue, the rules, the transcript and the card's state are shared
 * under m_, which the writer releases while it writes to the terminal. A hang-up is final: the
 * reader stops first, then the ports close and what is still queued is dropped.
 */
#include "sim/card/SimCard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/core/Thread.h"
#include "sim/card/ModemPort.h"

namespace lumora::sim {
namespace {

std::string bytesText(std::size_t n) {
    return "[" + std::to_string(n) + " bytes]";
}

std::runtime_error sysError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A pseudo-terminal pair: the master (non-blocking) and the slave, raw, kept open.
void openPty(int& master, int& slave, std::string& device) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process, and
    // O_CLOEXEC keeps it out of programs started from it.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        throw sysError("posix_openpt");
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        throw sysError("pseudo-terminal set-up");
    }
    device = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // With this descriptor open, the host closing its side is not the last close of the slave.
    // Otherwise reads on the master would fail and the reader loop would end as soon as one host
    // program left.
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw sysError("open " + device);
    // Raw from the start: a cooked slave would echo the card's output back to it.
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
}

// Resetting to -1 makes a second call do nothing, which closePorts relies on: it runs at a hang-up
// and again in the destructor.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool startsWithAt(const std::string& line) {
    return line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') &&
           (line[1] == 'T' || line[1] == 't');
}

}  // namespace

// What command handlers and timed actions see of the card. They run with m_ held, so their reports
// and hang-up request are only collected here, and the caller queues them once the handler has
// returned. Each delay counts from the time the caller gives, not from the moment of the call.
class SimCard::Context final : public CardContext {
  public:
    explicit Context(CardState& state) : state_(state) {}
    CardState& state() override { return state_; }
    void report(std::string line, Clock::Duration after) override {
        reports.push_back({"\r\n" + line + "\r\n", "report " + line, after});
    }
    void reportRaw(std::string bytes, std::string shown, Clock::Duration after) override {
        reports.push_back({std::move(bytes), std::move(shown), after});
    }
    void hangUp() override { hangUpRequested = true; }
    // An entry with an action carries no bytes: the writer runs the action and writes nothing for
    // the entry itself.
    void later(Clock::Duration after, std::function<void(CardContext&)> action) override {
        reports.push_back({{}, {}, after, std::move(action)});
    }

    std::vector<Unsolicited> reports;
    bool hangUpRequested = false;

  private:
    CardState& state_;
};

SimCard::SimCard(CardOptions options) : options_(std::move(options)), state_(options_.state) {
    // Patterns are compiled before any port is opened, so a bad one throws while there is nothing
    // to clean up.
    for (auto& row : options_.rows) {
        std::regex re(row.pattern, std::regex::ECMAScript | std::regex::icase);
        rows_.push_back({row, std::move(re)});
    }
    try {
        openPty(master_, slave_, atDevice_);
        atLink_ = options_.folder + "/" + options_.atName;
        if (::symlink(atDevice_.c_str(), atLink_.c_str()) != 0) {
            // The name is cleared before the throw so that closePorts does not unlink a file this
            // card did not create, such as one already there under that name. The copy serves the
            // message.
            const std::string link = atLink_;
            atLink_.clear();
            throw sysError("symlink " + link);
        }
        // The modem port is left out here because ModemPort opens its own terminal and makes its
        // own link; a link of the same name made here would make that one fail.
        for (const auto& name : options_.otherPorts) {
            if (name == options_.modemPort)
                continue;
            Other o;
            std::string device;
            openPty(o.master, o.slave, device);
            const std::string link = options_.folder + "/" + name;
            if (::symlink(device.c_str(), link.c_str()) != 0) {
                // This pair is not in others_ yet, so closePorts in the handler below would not
                // reach it.
                closeFd(o.master);
                closeFd(o.slave);
                throw sysError("symlink " + link);
            }
            o.link = link;
            others_.push_back(o);
        }
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw sysError("pipe2");
        if (!options_.modemPort.empty())
            modem_ = std::make_unique<ModemPort>(*this, options_.folder, options_.modemPort);
        if (modem_)
            modem_->setLinkBoard(options_.linkBoard);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so descriptors and links are
        // released here.
        closePorts();
        closeFd(wake_[0]);
        closeFd(wake_[1]);
        throw;
    }
    // The threads start last because they use the descriptors, the pipe and the rows set up above.
    reader_ = std::thread([this] { readerLoop(); });
    writer_ = std::thread([this] { writerLoop(); });
}

SimCard::~SimCard() {
    {
        // Set under the lock, so the writer cannot miss it between testing stop_ and going to
        // sleep.
        std::lock_guard g(m_);
        stop_ = true;
    }
    outCv_.notify_all();
    // Nothing reads this byte back, so it stays in the pipe and wakes both the reader's poll and a
    // writer waiting for room in the terminal.
    const char w = 'w';
    [[maybe_unused]] auto n = ::write(wake_[1], &w, 1);
    // Both threads must be gone before the descriptors they use are closed.
    reader_.join();
    writer_.join();
    closePorts();
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

void SimCard::closePorts() {
    closeFd(master_);
    closeFd(slave_);
    for (auto& o : others_) {
        closeFd(o.master);
        closeFd(o.slave);
    }
    // The links are removed once only. A second pass, in the destructor after a hang-up, could
    // delete a link that another card has since made under the same name.
    if (linksRemoved_)
        return;
    linksRemoved_ = true;
    if (!atLink_.empty())
        ::unlink(atLink_.c_str());
    for (auto& o : others_) {
        if (!o.link.empty())
            ::unlink(o.link.c_str());
    }
}

std::vector<std::string> SimCard::otherPortLinks() const {
    std::vector<std::string> links;
    for (const auto& o : others_)
        links.push_back(o.link);
    return links;
}

// Compiled before the lock is taken, so a bad pattern throws and leaves the rules as they were.
// Rules are tried in the order they were added.
void SimCard::addRule(ScriptRule rule) {
    std::regex re(rule.pattern, std::regex::ECMAScript | std::regex::icase);
    std::lock_guard g(m_);
    rules_.push_back({std::move(rule), std::move(re)});
}

// The whole text is checked before the first rule is added, so a bad script changes nothing. The
// new rules go behind those already there, which keep precedence; call clearRules first to replace
// them.
void SimCard::loadScript(std::string_view text) {
    ScriptParse parsed = parseScript(text);
    if (!parsed.ok()) {
        throw std::invalid_argument("script line " + std::to_string(parsed.errorLine) + ": " +
                                    parsed.error);
    }
    for (auto& rule : parsed.rules)
        addRule(std::move(rule));
}

void SimCard::clearRules() {
    std::lock_guard g(m_);
    rules_.clear();
}

// New rows go in front, in the order given, so they win over existing rows that match the same
// command. This is the reverse of addRule, which adds at the end.
void SimCard::addRows(std::vector<CommandRow> rows) {
    std::vector<CompiledRow> compiled;
    for (auto& row : rows) {
        std::regex re(row.pattern, std::regex::ECMAScript | std::regex::icase);
        compiled.push_back({std::move(row), std::move(re)});
    }
    std::lock_guard g(m_);
    rows_.insert(rows_.begin(), std::make_move_iterator(compiled.begin()),
                 std::make_move_iterator(compiled.end()));
}

void SimCard::sendReport(const std::string& line, Clock::Duration after) {
    std::lock_guard g(m_);
    if (hungUp_)
        return;
    enqueue(Clock::current().now() + after, {"\r\n" + line + "\r\n", "report " + line});
}

void SimCard::sendRaw(std::string bytes, std::string shown, std::size_t split) {
    std::lock_guard g(m_);
    if (hungUp_)
        return;
    const auto now = Clock::current().now();
    // Ten bytes with a split of 4 go out as 4, 4 and 2. The pieces share one due time and keep
    // their order by sequence number; only the first has a transcript text, so the transcript
    // shows one entry for them all.
    if (split == 0 || split >= bytes.size()) {
        enqueue(now, {std::move(bytes), std::move(shown)});
        return;
    }
    for (std::size_t at = 0; at < bytes.size(); at += split) {
        enqueue(now, {bytes.substr(at, split), at == 0 ? shown + " (in pieces)" : "", true});
    }
}

// The action runs on the writer thread with m_ held, so it must reach the card through the context
// it is given. After a hang-up it is dropped without a word.
void SimCard::later(Clock::Duration after, std::function<void(CardContext&)> action) {
    std::lock_guard g(m_);
    if (hungUp_)
        return;
    Output out;
    out.action = std::move(action);
    enqueue(Clock::current().now() + after, std::move(out));
}

// The arrival is queued as an action, so the card's state changes when the message is due and not
// when this is called.
void SimCard::deliverSms(IncomingSms sms, Clock::Duration after) {
    later(after, [sms = std::move(sms)](CardContext& ctx) { arriveSms(ctx, sms); });
}

// Here now is the time the action was due, not the time it ran. A report 2 s after an action due
// at 10 s is due at 12 s even if the writer came late, so chains of actions do not drift.
void SimCard::runAction(const std::function<void(CardContext&)>& action, Clock::TimePoint now) {
    Context ctx(state_);
    action(ctx);
    for (auto& r : ctx.reports) {
        Output out;
        out.bytes = std::move(r.bytes);
        out.shown = std::move(r.shown);
        out.action = std::move(r.action);
        enqueue(now + r.after, std::move(out));
    }
    // Queued after the reports, so those due at the same time still go out first. Later ones are
    // lost when the hang-up empties the queue.
    if (ctx.hangUpRequested) {
        Output out;
        out.hangUp = true;
        enqueue(now, std::move(out));
    }
}

// The hang-up takes its turn in the queue: output already due goes out before it, and output due
// later is dropped.
void SimCard::hangUp() {
    std::lock_guard g(m_);
    if (hungUp_)
        return;
    Output out;
    out.hangUp = true;
    enqueue(Clock::current().now(), std::move(out));
}

bool SimCard::isHungUp() const {
    std::lock_guard g(m_);
    return hungUp_;
}

// Call with m_ held. The sequence number keeps outputs with the same due time in the order they
// were queued, which is what puts an echo before its answer. The writer is woken because the new
// entry may be due before the one it waits for.
void SimCard::enqueue(Clock::TimePoint due, Output out) {
    outputs_.emplace(std::make_pair(due, seq_++), std::move(out));
    outCv_.notify_all();
}

// Call with m_ held. The stamp is wall-clock time for reading; due times use now() instead.
void SimCard::record(char direction, std::string text) {
    transcript_.push_back({Clock::current().wallNow(), direction, std::move(text)});
}

Clock::TimePoint SimCard::answerTime(std::size_t receivedBytes) const {
    auto t = Clock::current().now();
    // Each byte takes ten bit times. At 9600 baud, a command of 11 bytes with its CR adds 11 *
    // 10^10 / 9600 ns, about 11.5 ms, to the latency. With another pace the answer is due at once.
    if (options_.pace == Pace::Serial) {
        // The command itself took its time on the wire before the card could act on it.
        t += options_.latency + std::chrono::nanoseconds(static_cast<int64_t>(receivedBytes) *
                                                         10'000'000'000LL / options_.baud);
    }
    return t;
}

void SimCard::readerLoop() {
    setCurrentThreadName("sim card read");
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Tested before the data, so a stop or hang-up wins over bytes that are still unread.
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        // Held for all the events of this read, so other threads see a command either not at all
        // or with its answer already queued.
        std::lock_guard g(m_);
        parser_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        // One read may bring several commands or only part of one. Events are taken one by one
        // because an answer with a prompt switches the parser's mode, which must happen before the
        // next event is taken.
        while (auto e = parser_.next()) {
            switch (e->kind) {
                case CardLineParser::Event::Kind::Command:
                    handleCommand(e->text);
                    break;
                case CardLineParser::Event::Kind::Body:
                    handleBody(e->text, false);
                    break;
                case CardLineParser::Event::Kind::Cancel:
                    handleBody({}, true);
                    break;
            }
        }
    }
    // Each way out of the loop ends here. The writer waits for this flag at a hang-up before it
    // closes the master.
    std::lock_guard g(m_);
    readerDone_ = true;
    eventCv_.notify_all();
}

// Records the command, then looks for a scripted rule and builds the answer from the first source
// that applies: the rule's own answer, the matching row's handler, ERROR for an unknown AT
// command, or nothing for other text. Runs with m_ held, so the pointers into rows_ and rules_
// stay valid throughout.
void SimCard::handleCommand(const std::string& line) {
    ++received_;
    const CompiledRow* row = nullptr;
    std::smatch match;
    for (const auto& r : rows_) {
        // The pattern must match the whole line, and the first matching row wins. The captures in
        // match point into line and are handed to the handler further down.
        if (std::regex_match(line, match, r.re)) {
            row = &r;
            break;
        }
    }
    // Secrets (PIN, PUK, passwords) are parameters: a secret row shows none of them, an
    // unknown command none after its "=".
    std::string shown;
    if (row && !row->row.secret) {
        shown = line;
    } else if (row) {
        shown = row->row.name + " " + bytesText(line.size());
    } else {
        // An unknown AT+ABC=1234 is shown as AT+ABC=[4 bytes].
        const auto eq = line.find('=');
        shown = eq == std::string::npos ? line
                                        : line.substr(0, eq + 1) + bytesText(line.size() - eq - 1);
    }
    record('<', shown);
    // Commands without a row are counted together under "?".
    ++counts_[row ? row->row.name : "?"];
    eventCv_.notify_all();

    const bool echo = state_.echo;  // as set when the command came (ATE0 is still echoed)
    const Clock::TimePoint due = answerTime(line.size() + 1);
    CompiledRule* rule = nullptr;
    for (auto& r : rules_) {
        // A rule with times 2 takes two matching commands and is then passed over at 0, so the
        // next rule that matches gets its turn. A negative count is left alone and never runs out.
        if (r.rule.times != 0 && std::regex_match(line, r.re)) {
            rule = &r;
            if (r.rule.times > 0)
                --r.rule.times;
            break;
        }
    }
    // The echo is due without the rule's delay and is queued before the answer, so it comes first
    // even when both are due together.
    const auto sendEcho = [&] {
        if (echo) {
            enqueue(due, {line + "\r", "echo " + bytesText(line.size() + 1),
                          rule && rule->rule.echoApart});
        }
    };
    if (rule && rule->rule.hangUp) {
        if (echo) {
            // Given its moment on the wire: a hang-up throws away what the host has not read.
            enqueue(due, {line + "\r", "echo " + bytesText(line.size() + 1), true});
        }
        Output out;
        out.hangUp = true;
        enqueue(due, std::move(out));
        return;
    }
    // The echo goes out under the old setting before echo is switched back on. Only echo and cmee
    // are reset; the rest of the state stays, and no answer is queued.
    if (rule && rule->rule.reset) {
        sendEcho();
        state_.echo = true;
        state_.cmee = 0;
        record('!', "reset");
        return;
    }

    Context ctx(state_);
    Reply reply;
    // A rule that only sets faults, such as delay or split, falls through to the row, and emit
    // applies the faults to the dialect's answer. When the rule gives the answer itself the
    // handler does not run, so its changes to the card's state do not happen either.
    if (rule && rule->rule.replacesAnswer()) {
        const ScriptRule& r = rule->rule;
        // If a rule has several of these, raw wins over prompt, and prompt over the lines and the
        // final line.
        if (r.raw) {
            reply = Reply::none();
            reply.pieces.push_back({*r.raw, "raw " + bytesText(r.raw->size())});
        } else if (r.prompt) {
            reply = Reply::textPrompt([](std::string_view, CardContext&) { return Reply::ok(); });
        } else {
            // Either part may be unset: without lines only the final line is sent, and without a
            // final line OK follows. The empty final of nofinal counts as set, so no OK takes its
            // place.
            for (const auto& l : r.lines.value_or(std::vector<std::string>{}))
                reply.line(l);
            reply.final = r.final.value_or("OK");
        }
    } else if (row) {
        reply = row->row.handler(match, ctx);
    } else if (startsWithAt(line)) {
        reply = Reply::error();
    } else {
        reply = Reply::none();  // not a command: a card ignores it
    }
    sendEcho();
    // Applied after the handler has run: its state changes remain and its reports still go out,
    // only the answer is dropped.
    if (rule && rule->rule.noReply)
        reply = Reply::none();
    emit(std::move(reply), rule, due + (rule ? rule->rule.delay : Clock::Duration{}),
         std::move(ctx.reports), ctx.hangUpRequested);
}

// Takes the text sent after a prompt. A cancelled one gets OK without calling the waiting handler,
// and a body that no handler waits for gets ERROR.
void SimCard::handleBody(const std::string& body, bool cancelled) {
    record('<', cancelled ? std::string("[body cancelled]")
                          : "[body of " + std::to_string(body.size()) + " bytes]");
    // Taken out before the call, so one prompt serves one body and emit can store a new handler if
    // the reply prompts again. The explicit null is needed because a moved-from std::function need
    // not be empty.
    auto onBody = std::move(pendingBody_);
    pendingBody_ = nullptr;
    const auto due = answerTime(body.size() + 1);
    if (cancelled) {
        emit(Reply::ok(), nullptr, due, {}, false);
        return;
    }
    if (!onBody) {
        emit(Reply::error(), nullptr, due, {}, false);
        return;
    }
    Context ctx(state_);
    Reply reply = onBody(body, ctx);
    emit(std::move(reply), nullptr, due, std::move(ctx.reports), ctx.hangUpRequested);
}

// Joins the answer into one run of bytes in a fixed order: information pieces, the rule's reports,
// final line, stray OK, prompt. A rule with report "B", final "OK" and stray-ok ends its
// transcript text with "B | OK | OK (stray)". Reports from the handler are queued separately
// behind it.
void SimCard::emit(Reply reply, const CompiledRule* rule, Clock::TimePoint due,
                   std::vector<Unsolicited> reports, bool hangUpAfter) {
    std::string bytes;
    std::string shown;
    const auto add = [&](const std::string& b, const std::string& s) {
        bytes += b;
        if (!s.empty())
            shown += (shown.empty() ? "" : " | ") + s;
    };
    for (const auto& p : reply.pieces)
        add(p.bytes, p.shown);
    if (rule) {
        for (const auto& r : rule->rule.reportsInside)
            add("\r\n" + r + "\r\n", r);
    }
    if (!reply.final.empty())
        add("\r\n" + reply.final + "\r\n", reply.final);
    if (rule && rule->rule.strayOk)
        add("\r\nOK\r\n", "OK (stray)");
    // The parser is switched now, not when the prompt is written, so that whatever follows the
    // command is already read as the body.
    if (reply.prompt) {
        add("\r\n> ", ">");
        parser_.setMode(CardLineParser::Mode::Body, reply.bodyUnit);
        pendingBody_ = std::move(reply.onBody);
    }
    // The split runs over the joined bytes, across line ends: a bare OK is 6 bytes with its CR LF
    // pairs, and a split of 4 writes 4 and then 2.
    const std::size_t split = rule ? rule->rule.splitBytes : 0;
    if (!bytes.empty()) {
        if (split == 0 || split >= bytes.size()) {
            enqueue(due, {std::move(bytes), std::move(shown)});
        } else {
            for (std::size_t at = 0; at < bytes.size(); at += split) {
                enqueue(due, {bytes.substr(at, split),
                              at == 0 ? shown + " (in pieces of " + std::to_string(split) + ")"
                                      : std::string(),
                              true});
            }
        }
    }
    // The delay counts from the answer's due time. With a delay of zero the later sequence number
    // still puts the report behind the answer.
    for (auto& r : reports) {
        Output out;
        out.bytes = std::move(r.bytes);
        out.shown = std::move(r.shown);
        out.action = std::move(r.action);
        enqueue(due + r.after, std::move(out));
    }
    if (hangUpAfter) {
        Output out;
        out.hangUp = true;
        enqueue(due, std::move(out));
    }
}

// Handles one queue entry per pass and looks at the queue afresh after each wait, since entries
// may have been added or dropped meanwhile. After a hang-up it stays here, idle, until the
// destructor sets stop_.
void SimCard::writerLoop() {
    setCurrentThreadName("sim card write");
    std::unique_lock lk(m_);
    while (!stop_) {
        if (outputs_.empty()) {
            outCv_.wait(lk, [&] { return stop_ || !outputs_.empty(); });
            continue;
        }
        const Clock::TimePoint due = outputs_.begin()->first.first;
        if (Clock::current().now() < due) {
            // Also wakes when an entry with an earlier due time arrives; the next pass then takes
            // that one.
            outCv_.waitUntil(lk, due, [&] {
                return stop_ || outputs_.empty() || outputs_.begin()->first.first < due;
            });
            continue;
        }
        Output out = std::move(outputs_.begin()->second);
        outputs_.erase(outputs_.begin());
        if (out.action) {
            runAction(out.action, due);
            eventCv_.notify_all();
            continue;
        }
        if (options_.pace == Pace::Serial && !out.bytes.empty()) {
            // On the wire from when it was due, or when the bytes before it were through.
            const auto start = wireFree_ > due ? wireFree_ : due;
            // Outputs queue up on the simulated wire. At 10000 baud, two outputs of 100 bytes both
            // due at 0 are through at 100 ms and 200 ms, because the second starts when the first
            // has ended. The bytes are written only at that end time.
            wireFree_ = start + std::chrono::nanoseconds(static_cast<int64_t>(out.bytes.size()) *
                                                         10'000'000'000LL / options_.baud);
            const auto done = wireFree_;
            outCv_.waitUntil(lk, done, [&] { return stop_; });
            if (stop_)
                break;
        }
        // Set before the lock is released: the entry has left the queue but is not written yet,
        // and waitForOutput must not take the card for idle.
        writing_ = true;
        lk.unlock();
        if (out.hangUp) {
            // The reader lets go of the master before it is closed under it.
            const char w = 'h';
            [[maybe_unused]] auto n = ::write(wake_[1], &w, 1);
            if (modem_)
                modem_->close();  // outside the card's lock, which the modem port takes
            lk.lock();
            // The wait gives up m_, which the reader needs to finish its commands and set the
            // flag.
            eventCv_.wait(lk, [&] { return readerDone_; });
            // Done under one hold of the lock, so a later sendReport or sendRaw sees hungUp_ and
            // adds nothing to the emptied queue.
            hungUp_ = true;
            outputs_.clear();
            closePorts();
            record('!', "hang-up");
            writing_ = false;
            eventCv_.notify_all();
            continue;
        }
        // The master is non-blocking, so a write may take only part of the bytes, or none while
        // the host is not reading. The loop then waits for room or for the stop byte; on a stop or
        // another error the rest of this output is dropped.
        std::size_t done = 0;
        while (done < out.bytes.size()) {
            const ssize_t n = ::write(master_, out.bytes.data() + done, out.bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
                ::poll(fds, 2, -1);
                if (fds[1].revents & POLLIN)
                    break;  // stopping
                continue;
            }
            break;
        }
        // So that the host reads this piece on its own before the next one is written: a
        // pseudo-terminal does not tell the writer when its other side has read.
        if (out.separate)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lk.lock();
        writing_ = false;
        // Recorded only after the write. Pieces after the first have no text and leave no entry of
        // their own.
        if (!out.shown.empty())
            record('>', std::move(out.shown));
        eventCv_.notify_all();
    }
}

std::vector<TranscriptEntry> SimCard::transcript() const {
    std::lock_guard g(m_);
    return transcript_;
}

std::string SimCard::transcriptText() const {
    std::string text;
    // Works on the copy that transcript() returns, so the lock is not held while the text is put
    // together.
    for (const auto& e : transcript()) {
        const auto t = Clock::WallTime::clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::seconds>(e.at));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(e.at.time_since_epoch()).count() %
            1000;
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms));
        text += std::string(stamp) + " " + e.direction + " " + e.text + "\n";
    }
    return text;
}

std::vector<std::string> SimCard::commands() const {
    std::vector<std::string> out;
    std::lock_guard g(m_);
    for (const auto& e : transcript_) {
        // Bodies share the direction mark of commands, so they are told apart by the start of
        // their text.
        if (e.direction == '<' && e.text.rfind("[body", 0) != 0)
            out.push_back(e.text);
    }
    return out;
}

// Takes a row's name, not the command line, or "?" for commands without a row.
int SimCard::count(const std::string& name) const {
    std::lock_guard g(m_);
    const auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

std::size_t SimCard::commandsReceived() const {
    std::lock_guard g(m_);
    return received_;
}

// The limit is real time, not Clock time. The reader counts a command and queues its answer under
// one hold of m_, so when this returns true the n-th command has been handled and a test may
// advance its clock.
bool SimCard::waitForCommands(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(m_);
    return eventCv_.wait_for(lk, limit, [&] { return received_ >= n; });
}

// Waits until nothing is being written and nothing is due yet. Entries with a later due time do
// not count, so true does not mean that the queue is empty.
bool SimCard::waitForOutput(std::chrono::milliseconds limit) const {
    std::unique_lock lk(m_);
    return eventCv_.wait_for(lk, limit, [&] {
        return !writing_ &&
               (outputs_.empty() || outputs_.begin()->first.first > Clock::current().now());
    });
}

}  // namespace lumora::sim
