// sim-card: the simulated data card as a program, for trying the client or the engine by hand.
// Prints the AT port's path, answers until SIGINT or SIGTERM, then prints the command counts
// (and the transcript with --transcript). Options: program() below, or `sim-card --help`.
// The control FIFO also sets the card's manner for a while (the randomised run breaks the
// world with it): "silent" (every command is echoed and never answered), "slow <ms>" (every
// answer that much later), "normal" (as plugged), "signal <rssi> <hdr rssi>" (what +CSQ and
// ^HDRCSQ answer).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/core/CommandLine.h"
#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

namespace {

// The table is built at the first call and kept for the whole run, so reading the arguments and
// refusing them in main() work from the same one. The option names must match the strings main()
// asks for. The fourth field is set for --port alone, the one option main() reads with values(),
// as a list.
const lumora::cli::Program& program() {
    static const lumora::cli::Program p{
        "sim-card",
        "The simulated data card on pseudo-terminals, for trying the client or the engine.",
        {
            {"--dir", "FOLDER", "where the card's ports are made (required)"},
            {"--name", "NAME", "the AT port's name"},
            {"--port", "NAME", "a further port of the card", true},
            {"--modem", "NAME", "the modem port, which dials"},
            {"--script", "FILE", "replies scripted per command"},
            {"--serial", "", "answer one command at a time, like a serial line"},
            {"--latency", "MS", "milliseconds before each reply (0 to 60000)"},
            {"--transcript", "", "print the whole exchange at the end"},
            {"--pin-lock", "", "PIN protection on, the PIN (1234) still to be entered"},
            {"--control", "FIFO",
             "read plug, unplug, \"sms <from> <text>\", silent, slow <ms>, normal and "
             "\"signal <rssi> <hdr>\" lines (made 0600)"},
            {"--unplugged", "", "with --control: the card appears at the first \"plug\""},
            {"--links", "FOLDER", "the simulated world's link board: a dial marks its link there"},
        },
        ""};
    return p;
}

// The controls of the card's manner and signal; false for a line that is none of them.
bool controlManner(const std::string& line, lumora::sim::SimCard* card,
                   const std::string& scriptText) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    const bool manner = word == "silent" || word == "slow" || word == "normal";
    // A known word without a card counts as handled, so control() stops there and the line is not
    // reported as not understood.
    if ((manner || word == "signal") && !card) {
        std::cout << "control: no card\n";
        return true;
    }
    if (manner) {
        long ms = 0;
        // The delay is checked before any rule is touched: "slow", "slow x" or "slow -5" returns
        // false and leaves the present manner in force.
        if (word == "slow" && (!(in >> ms) || ms < 0))
            return false;
        // Clearing drops the script's rules together with those of the previous manner, so the
        // script is loaded again below. After "silent" and then "slow 200" the card has the
        // script's rules followed by the 200 ms one; "normal" adds nothing and so leaves the
        // script alone.
        card->clearRules();
        if (!scriptText.empty())
            card->loadScript(scriptText);
        // Tried after the script's own rules: they keep their answers.
        if (word == "silent")
            card->loadScript("on '.*' raw ''");
        else if (word == "slow")
            card->loadScript("on '.*' delay " + std::to_string(ms));
        std::cout << "control: the card is " << line << "\n";
        return true;
    }
    if (word == "signal") {
        int rssi = 0, hdr = 0;
        // Both numbers must parse before either is stored, so "signal 20" changes nothing.
        if (!(in >> rssi >> hdr))
            return false;
        // The card's own threads use the same state, hence the change under its lock; both values
        // change together.
        card->withState([&](lumora::sim::CardState& s) {
            s.rssi = rssi;
            s.hdrRssi = hdr;
        });
        std::cout << "control: signal " << rssi << " " << hdr << "\n";
        return true;
    }
    return false;
}

// One command of the control channel; false for a line that is none.
bool control(const std::string& line, std::unique_ptr<lumora::sim::SimCard>& card,
             const std::function<std::unique_ptr<lumora::sim::SimCard>()>& plug,
             const std::string& scriptText) {
    // The manner words only use a card, so a plain pointer will do. "plug" and "unplug" below
    // replace or destroy it and need main()'s owning pointer itself.
    if (controlManner(line, card.get(), scriptText))
        return true;
    if (line == "plug") {
        if (card) {
            std::cout << "control: the card is plugged already\n";
        } else {
            // Failures to make the ports are thrown from here through control() to main(), which
            // ends the program with exit code 1.
            card = plug();
            std::cout << "control: plugged; AT port: " << card->atPort() << "\n";
        }
        return true;
    }
    if (line == "unplug") {
        if (card) {
            card->hangUp();
            // The null pointer is what marks the card as unplugged for every later command.
            // Without a card, "unplug" is accepted silently.
            card.reset();
            std::cout << "control: unplugged\n";
        }
        return true;
    }
    if (line.rfind("sms ", 0) == 0) {
        // The sender runs from index 4 to the next space and the text is all the rest, inner
        // spaces included. In "sms 12345 hi all" the space is at 9, giving "12345" and "hi all". A
        // second space straight after "sms " would mean an empty sender and is refused.
        const auto space = line.find(' ', 4);
        if (space == std::string::npos || space == 4)
            return false;
        if (!card) {
            std::cout << "control: no card for the message\n";
            return true;
        }
        lumora::sim::IncomingSms sms;
        sms.sender = line.substr(4, space - 4);
        sms.text = line.substr(space + 1);
        card->deliverSms(sms);
        // The sender only: message bodies stay out of the console.
        std::cout << "control: a message from " << sms.sender << " (" << sms.text.size()
                  << " bytes)\n";
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const auto read = lumora::cli::read(program(), argc, argv);
    if (!read.arguments)
        return read.exitCode;
    const lumora::cli::Arguments& args = *read.arguments;

    lumora::sim::CardOptions options;
    options.rows = lumora::sim::fullDialect();
    options.folder = args.value("--dir").value_or("");
    // Without the option, the default already set in CardOptions stays.
    options.atName = args.value("--name").value_or(options.atName);
    options.otherPorts = args.values("--port");
    options.modemPort = args.value("--modem").value_or(options.modemPort);
    options.linkBoard = args.value("--links").value_or(options.linkBoard);
    if (const auto latency = args.value("--latency")) {
        const auto ms = lumora::cli::integer(*latency, 0, 60000);
        if (!ms)
            return lumora::cli::refuse(
                program(), "--latency: not a number of milliseconds: \"" + *latency + "\"");
        options.latency = std::chrono::milliseconds(*ms);
    }
    if (args.has("--serial"))
        options.pace = lumora::sim::Pace::Serial;
    if (args.has("--pin-lock")) {
        options.state.pinLock = true;
        options.state.pin = lumora::sim::PinState::Pin;
    }
    const std::string script = args.value("--script").value_or("");
    const std::string controlPath = args.value("--control").value_or("");
    const bool showTranscript = args.has("--transcript");
    const bool unplugged = args.has("--unplugged");
    if (options.folder.empty())
        return lumora::cli::refuse(program(), "--dir is required");
    if (unplugged && controlPath.empty())
        return lumora::cli::refuse(program(), "--unplugged needs --control");

    // Threads inherit the mask, so neither signal can end the process by its default action, which
    // would skip the card's destructor and leave its symlinks behind. A blocked signal stays
    // pending until sigwait() or the signalfd below reports it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the card's threads exist

    // The script is read once. Each plug and each change of manner loads this same text, so later
    // edits to the file have no effect on this run.
    std::string scriptText;
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "sim-card: cannot read " << script << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        scriptText = text.str();
    }
    // Each call builds a new card from the same options, so a manner or signal set on an earlier
    // card does not carry over to the next.
    const auto plug = [&] {
        auto card = std::make_unique<lumora::sim::SimCard>(options);
        if (!scriptText.empty())
            card->loadScript(scriptText);
        return card;
    };

    try {
        // Declared inside the try block, so an exception destroys the card, and with it the
        // symlinks, before the error is printed.
        std::unique_ptr<lumora::sim::SimCard> card;
        if (!unplugged) {
            card = plug();
            std::cout << "AT port: " << card->atPort() << " (" << card->atDevice() << ")\n";
            for (const auto& p : card->otherPortLinks())
                std::cout << "port: " << p << "\n";
            if (card->modem())
                std::cout << "modem port: " << card->modem()->path() << "\n";
        }
        // Output to a pipe is buffered, and the wait below may be long: without the flush, a
        // program reading the port's path would not see it yet.
        std::cout.flush();
        int sig = 0;
        if (controlPath.empty()) {
            sigwait(&signals, &sig);
        } else {
            // A path that exists already is used as it is; the mode applies only to a newly made
            // FIFO.
            if (::mkfifo(controlPath.c_str(), 0600) != 0 && errno != EEXIST) {
                std::cerr << "sim-card: cannot make " << controlPath << "\n";
                return 1;
            }
            // Read and write: the FIFO never reads as ended when a writer closes it.
            const int fifo = ::open(controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            // Turns the blocked signals into something poll() can wait for beside the FIFO.
            const int sfd = ::signalfd(-1, &signals, SFD_CLOEXEC);
            if (fifo < 0 || sfd < 0) {
                std::cerr << "sim-card: cannot open " << controlPath << "\n";
                return 1;
            }
            std::cout << "control: " << controlPath << "\n" << std::flush;
            // Kept across reads, since a line may arrive in pieces: "plu" waits here until "g" and
            // the newline follow.
            std::string pending;
            for (bool running = true; running;) {
                // Built anew each round with revents at zero, so after an interrupted poll() no
                // old event is taken for a signal.
                pollfd fds[2] = {{sfd, POLLIN, 0}, {fifo, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    break;
                // Checked before the FIFO, so a stop request wins over control lines still
                // waiting.
                if (fds[0].revents & POLLIN)
                    break;
                char buf[512];
                ssize_t n;
                // Reads until the FIFO is empty. O_NONBLOCK makes the last read fail instead of
                // waiting, which brings control back to poll(), where signals are noticed.
                while ((n = ::read(fifo, buf, sizeof buf)) > 0) {
                    pending.append(buf, static_cast<std::size_t>(n));
                    for (auto nl = pending.find('\n'); nl != std::string::npos;
                         nl = pending.find('\n')) {
                        std::string line = pending.substr(0, nl);
                        pending.erase(0, nl + 1);
                        // Lines ending in CR LF are accepted too; an empty line is passed over
                        // without a message.
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        if (!line.empty() && !control(line, card, plug, scriptText))
                            std::cout << "control: not understood\n";
                        std::cout.flush();
                    }
                }
            }
            ::close(sfd);
            ::close(fifo);
        }
        // Only a card still plugged at the end is reported: the counts and transcript of an
        // unplugged one went with it.
        if (card) {
            std::cout << "commands received: " << card->commandsReceived() << "\n";
            if (showTranscript)
                std::cout << card->transcriptText();
        }
    } catch (const std::exception& e) {
        std::cerr << "sim-card: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
