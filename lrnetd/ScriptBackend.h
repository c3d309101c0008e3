#pragma once
// A dial backend that plays a line script instead of dialling: for tests and the demo.
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   dial <interface> <reply>              the reply to a dial of that interface ("0": refused;
//                                         a number in 1..INT_MAX starts a dial under that id;
//                                         any other text is answered as it is)
//   status <interface> <reply> <reply>... the replies to successive status polls while the
//                                         newest dial in question is on that interface; the
//                                         last one repeats ("up" counts as the link up)
//   hangup <reply>                        the reply to a hang-up of a known dial ("ok")
//   account <user> <password>             the peer knows this account: a dial as <user> with
//                                         another password fails its authentication
// An interface without a dial line is refused; without a status line its dial answers "up".
// A dial whose authentication fails starts as pppd does (its id is the reply) and ends as pppd
// does once the peer refused it: its first status poll answers "connecting", every later one
// "none", and it never comes up.
//
// Everything the daemon asks is recorded, one line each, passwords as their lengths only (in
// memory the newest kRecordLines lines, in the record file all of them):
//   dial <interface> user <user> password-length <n> -> <reply>[, authentication refused]
//   status -> <reply>
//   hangup <pid> -> <reply>
//   end <pid> (<why>)
//
// With a link board (sim/links/LinkBoard.h: the simulated world of a demo run) a dial is marked
// there as "pppoe.<pid>" from the status poll that finds it up to its end.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lrnetd/Backend.h"

namespace lrnetd {

struct Script {
    std::map<std::string, std::string> dialReplies;
    std::map<std::string, std::vector<std::string>> statusReplies;
    std::string hangupReply = "ok";
    std::map<std::string, std::string> accounts;  // user -> password
};

// Parses a script; nullopt with `error` naming the line when a line is not understood.
std::optional<Script> parseScript(const std::string& text, std::string& error);

class ScriptBackend final : public Backend {
  public:
    // `recordPath`: file the record is appended to as well (empty: memory only); `linkBoard`:
    // the world's link board (empty: none).
    explicit ScriptBackend(Script script, std::string recordPath = {}, std::string linkBoard = {});

    Start dial(const std::string& interface, const std::string& user,
               const std::string& password) override;
    bool isUp(const Dial& dial) override;
    std::string status(const std::vector<const Dial*>& dials) override;
    bool end(const Dial& dial, bool force, std::string_view why) override;
    std::string hangupReply(const Dial& dial) override;

    // The newest lines the record keeps in memory: a test's or a demo's dials with thousands
    // of polls each, while a long run's polls cannot make the daemon grow.
    static constexpr std::size_t kRecordLines = 4096;

    // The record so far, its newest kRecordLines lines (any thread).
    std::vector<std::string> record() const;

  private:
    void note(std::string line);

    Script script_;
    std::string recordPath_;
    std::string linkBoard_;
    std::map<std::string, std::size_t> position_;  // next status reply per interface
    std::map<int, bool> up_;                       // per dial id: last status said "up"
    std::map<int, bool> refused_;  // per dial id whose authentication failed: polled yet
    mutable std::mutex recordMutex_;
    std::deque<std::string> record_;
};

}  // namespace lrnetd
