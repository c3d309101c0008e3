/*
 * Answers dial, status, end and hang-up requests from a script parsed beforehand, without
 * dialling. A dial whose scripted reply is a number in 1..INT_MAX sets up state under that id;
 * status polls then step through the interface's replies and remember whether the last one was
 * "up", and ending the dial drops its flags. Marks on the link board follow changes of that flag,
 * and dials, polls, ends and hang-up answers each leave a line in the record. The mutex covers the
 * record alone, so calls that touch the dial state must not overlap.
 */
#include "lrnetd/ScriptBackend.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "lrnetd/Protocol.h"
#include "sim/links/LinkBoard.h"

namespace lrnetd {

// Stops at the first bad line, so a partly valid script is never returned. A repeated key replaces
// the earlier entry.
std::optional<Script> parseScript(const std::string& text, std::string& error) {
    Script script;
    std::istringstream in(text);
    std::string line;
    // Blank and comment lines count too, so the number in an error matches the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == '#')
            continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        const auto bad = [&](const char* why) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (keyword == "dial") {
            if (args.size() != 2 || !isInterfaceName(args[0]))
                return bad("dial <interface> <reply>");
            script.dialReplies[args[0]] = args[1];
        } else if (keyword == "status") {
            // At least one reply is required: status() indexes with size() - 1, which would wrap
            // round on an empty list.
            if (args.size() < 2 || !isInterfaceName(args[0]))
                return bad("status <interface> <reply>...");
            script.statusReplies[args[0]].assign(args.begin() + 1, args.end());
        } else if (keyword == "account") {
            if (args.size() != 2)
                return bad("account <user> <password>");
            script.accounts[args[0]] = args[1];
        } else if (keyword == "hangup") {
            if (args.size() != 1)
                return bad("hangup <reply>");
            script.hangupReply = args[0];
        } else {
            return bad("unknown keyword");
        }
    }
    return script;
}

ScriptBackend::ScriptBackend(Script script, std::string recordPath, std::string linkBoard)
    : script_(std::move(script)),
      recordPath_(std::move(recordPath)),
      linkBoard_(std::move(linkBoard)) {}

void ScriptBackend::note(std::string line) {
    std::lock_guard g(recordMutex_);
    if (!recordPath_.empty()) {
        std::ofstream out(recordPath_, std::ios::app);
        out << line << '\n';
    }
    // Dropping the oldest line before adding one keeps the deque at kRecordLines at most.
    if (record_.size() == kRecordLines)
        record_.pop_front();
    record_.push_back(std::move(line));
}

std::vector<std::string> ScriptBackend::record() const {
    std::lock_guard g(recordMutex_);
    return {record_.begin(), record_.end()};
}

Backend::Start ScriptBackend::dial(const std::string& interface, const std::string& user,
                                   const std::string& password) {
    const auto it = script_.dialReplies.find(interface);
    Start start;
    start.reply = it == script_.dialReplies.end() ? "0" : it->second;
    const auto account = script_.accounts.find(user);
    const bool refused = account != script_.accounts.end() && account->second != password;
    // Only a pid creates state. "0" or a word goes back to the caller as it is.
    if (const auto pid = parsePid(start.reply)) {
        start.pid = *pid;
        // A redial plays the interface's status replies from the first again.
        position_[interface] = 0;
        up_[*pid] = false;
        if (refused)
            refused_[*pid] = false;
        else
            refused_.erase(*pid);
    }
    note("dial " + interface + " user " + user + " password-length " +
         std::to_string(password.size()) + " -> " + start.reply +
         (refused && start.pid > 0 ? ", authentication refused" : ""));
    return start;
}

bool ScriptBackend::isUp(const Dial& dial) {
    const auto it = up_.find(dial.pid);
    return it != up_.end() && it->second;
}

std::string ScriptBackend::status(const std::vector<const Dial*>& dials) {
    std::string reply = "none";
    if (!dials.empty()) {
        const Dial& newest = *dials.back();
        const auto seq = script_.statusReplies.find(newest.interface);
        // An entry here takes precedence over the status lines, so a refused dial never reaches
        // "up".
        if (const auto r = refused_.find(newest.pid); r != refused_.end()) {
            // pppd negotiates, the peer refuses the account, and pppd ends.
            reply = std::exchange(r->second, true) ? "none" : "connecting";
        } else if (seq == script_.statusReplies.end()) {
            reply = "up";
        } else {
            std::size_t& pos = position_[newest.interface];
            // The last reply repeats: with "connecting up" the positions 0, 1, 2 give
            // "connecting", "up", "up".
            reply = seq->second[std::min(pos, seq->second.size() - 1)];
            ++pos;
        }
        bool& up = up_[newest.pid];
        // The old flag is swapped out so that the board changes only on a transition; a run of
        // "up" polls marks the link once.
        const bool wasUp = std::exchange(up, reply == "up");
        if (up && !wasUp)
            lumora::sim::links::markUp(linkBoard_, "pppoe", std::to_string(newest.pid));
        else if (!up && wasUp)
            lumora::sim::links::markDown(linkBoard_, "pppoe", std::to_string(newest.pid));
    }
    note("status -> " + reply);
    return reply;
}

bool ScriptBackend::end(const Dial& dial, bool force, std::string_view why) {
    // Must come before the erase below, since isUp() reads the flag that is dropped there.
    if (isUp(dial))
        lumora::sim::links::markDown(linkBoard_, "pppoe", std::to_string(dial.pid));
    up_.erase(dial.pid);
    refused_.erase(dial.pid);
    note("end " + std::to_string(dial.pid) + " (" + std::string(why) + ")");
    return true;
}

// Only gives the scripted answer; the dial's state stays until end().
std::string ScriptBackend::hangupReply(const Dial& dial) {
    note("hangup " + std::to_string(dial.pid) + " -> " + script_.hangupReply);
    return script_.hangupReply;
}

}  // namespace lrnetd
