// sim-card: the simulated data card as a program, for trying the client or the engine by hand.
//
//   sim-card --dir <folder> [--name <AT port>] [--port <other port>]... [--modem <port>]
//            [--script <file>] [--serial] [--latency <ms>] [--transcript]
//            [--pin-lock] [--control <fifo> [--unplugged]] [--links <folder>]
//
// Prints the AT port's path, answers until SIGINT or SIGTERM,
// then prints the command counts (and the transcript with --transcript).
//
// --pin-lock: PIN protection on, the PIN still to be entered (the default PIN, 1234).
// --control: reads lines from a FIFO (made 0600 when missing): "plug" (the card appears, with
// a fresh state), "unplug" (it goes away), "sms <from> <text>" (a message from the network).
// The card's manner for a while (the randomised run breaks the world with it): "silent" (every
// command is echoed and never answered), "slow <ms>" (every answer that much later), "normal"
// (as plugged), "signal <rssi> <hdr rssi>" (what +CSQ and ^HDRCSQ answer).
// --unplugged: the card appears only at the first "plug".
// --links: the simulated world's link board (sim/links/LinkBoard.h): a dial on the Modem port
// marks its link there while it is up.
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

#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

namespace {

int usage() {
    std::cerr << "usage: sim-card --dir <folder> [--name <AT port>] [--port <other port>]...\n"
                 "                [--modem <port>] [--script <file>] [--serial] [--latency <ms>]\n"
                 "                [--transcript] [--pin-lock] [--control <fifo> [--unplugged]]\n"
                 "                [--links <folder>]\n";
    return 2;
}

// The controls of the card's manner and signal; false for a line that is none of them.
bool controlManner(const std::string& line, lumora::sim::SimCard* card,
                   const std::string& scriptText) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    const bool manner = word == "silent" || word == "slow" || word == "normal";
    if ((manner || word == "signal") && !card) {
        std::cout << "control: no card\n";
        return true;
    }
    if (manner) {
        long ms = 0;
        if (word == "slow" && (!(in >> ms) || ms < 0))
            return false;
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
        if (!(in >> rssi >> hdr))
            return false;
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
    if (controlManner(line, card.get(), scriptText))
        return true;
    if (line == "plug") {
        if (card) {
            std::cout << "control: the card is plugged already\n";
        } else {
            card = plug();
            std::cout << "control: plugged; AT port: " << card->atPort() << "\n";
        }
        return true;
    }
    if (line == "unplug") {
        if (card) {
            card->hangUp();
            card.reset();
            std::cout << "control: unplugged\n";
        }
        return true;
    }
    if (line.rfind("sms ", 0) == 0) {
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
    lumora::sim::CardOptions options;
    options.rows = lumora::sim::fullDialect();
    std::string script;
    std::string controlPath;
    bool showTranscript = false;
    bool unplugged = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--dir" || a == "--name" || a == "--port" || a == "--script" || a == "--latency" ||
            a == "--modem" || a == "--control" || a == "--links") {
            const char* v = value();
            if (!v)
                return usage();
            if (a == "--dir")
                options.folder = v;
            if (a == "--name")
                options.atName = v;
            if (a == "--port")
                options.otherPorts.emplace_back(v);
            if (a == "--script")
                script = v;
            if (a == "--modem")
                options.modemPort = v;
            if (a == "--latency")
                options.latency = std::chrono::milliseconds(std::atol(v));
            if (a == "--control")
                controlPath = v;
            if (a == "--links")
                options.linkBoard = v;
        } else if (a == "--serial") {
            options.pace = lumora::sim::Pace::Serial;
        } else if (a == "--transcript") {
            showTranscript = true;
        } else if (a == "--pin-lock") {
            options.state.pinLock = true;
            options.state.pin = lumora::sim::PinState::Pin;
        } else if (a == "--unplugged") {
            unplugged = true;
        } else {
            return usage();
        }
    }
    if (options.folder.empty() || (unplugged && controlPath.empty()))
        return usage();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the card's threads exist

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
    const auto plug = [&] {
        auto card = std::make_unique<lumora::sim::SimCard>(options);
        if (!scriptText.empty())
            card->loadScript(scriptText);
        return card;
    };

    try {
        std::unique_ptr<lumora::sim::SimCard> card;
        if (!unplugged) {
            card = plug();
            std::cout << "AT port: " << card->atPort() << " (" << card->atDevice() << ")\n";
            for (const auto& p : card->otherPortLinks())
                std::cout << "port: " << p << "\n";
            if (card->modem())
                std::cout << "modem port: " << card->modem()->path() << "\n";
        }
        std::cout.flush();
        int sig = 0;
        if (controlPath.empty()) {
            sigwait(&signals, &sig);
        } else {
            if (::mkfifo(controlPath.c_str(), 0600) != 0 && errno != EEXIST) {
                std::cerr << "sim-card: cannot make " << controlPath << "\n";
                return 1;
            }
            // Read and write: the FIFO never reads as ended when a writer closes it.
            const int fifo = ::open(controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            const int sfd = ::signalfd(-1, &signals, SFD_CLOEXEC);
            if (fifo < 0 || sfd < 0) {
                std::cerr << "sim-card: cannot open " << controlPath << "\n";
                return 1;
            }
            std::cout << "control: " << controlPath << "\n" << std::flush;
            std::string pending;
            for (bool running = true; running;) {
                pollfd fds[2] = {{sfd, POLLIN, 0}, {fifo, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    break;
                if (fds[0].revents & POLLIN)
                    break;
                char buf[512];
                ssize_t n;
                while ((n = ::read(fifo, buf, sizeof buf)) > 0) {
                    pending.append(buf, static_cast<std::size_t>(n));
                    for (auto nl = pending.find('\n'); nl != std::string::npos;
                         nl = pending.find('\n')) {
                        std::string line = pending.substr(0, nl);
                        pending.erase(0, nl + 1);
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
