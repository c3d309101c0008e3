/*
 * Turns a command's raw reply into a success code and named values. ParseRes cuts off the final
 * line and tests it against the variant's success tokens; on failure FaildProc extracts the card's
 * error, on success the body is split and its lines go to ParseParams until one matches or, for
 * multiline replies, to the end. The pieces are views into the reply, so its buffer must stay
 * alive during the call; the values added to the result are copies.
 */
#include "VeltranaAT/ReplyParser.h"

#include <algorithm>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"

namespace vat {
namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

ReplyParts SplitFinalLine(std::string_view reply) {
    std::string_view trimmed = reply;
    while (!trimmed.empty() && IsLineEnd(trimmed.back()))
        trimmed.remove_suffix(1);
    // In "\r\n+CSQ: 20,99\r\n\r\nOK" the last CR LF is at 15: the body is the 15 bytes before it,
    // the final line is "OK".
    const auto at = trimmed.rfind("\r\n");
    if (at == std::string_view::npos)
        return {reply.substr(0, 0), trimmed};
    return {reply.substr(0, at), trimmed.substr(at + 2)};
}

bool IsTokenLine(std::string_view finalLine, std::string_view tokens) {
    const std::string name = TokenName(finalLine);
    if (name.empty())
        return false;
    const auto list = SplitTokenList(tokens);
    if (list.empty())
        return name == "OK";
    return std::find(list.begin(), list.end(), name) != list.end();
}

int Split_string(std::string_view data, std::string_view separator,
                 std::vector<std::string_view>& lines) {
    const auto add = [&](std::string_view piece) {
        while (!piece.empty() && IsLineEnd(piece.front()))
            piece.remove_prefix(1);
        while (piece.size() > 1 && IsLineEnd(piece.back()))
            piece.remove_suffix(1);
        if (!piece.empty() && !(piece.size() == 1 && IsLineEnd(piece.front())))
            lines.push_back(piece);
    };
    const std::size_t before = lines.size();
    if (separator.empty())
        return 0;
    if (separator.size() >= data.size()) {
        add(data);
        return static_cast<int>(lines.size() - before);
    }
    // The body "\r\n+CSQ: 20,99\r\n" has CR LF at 0 and 13: the first piece becomes "+CSQ: 20,99",
    // the second is only line ends and is dropped.
    std::size_t at = MemorySearch(data, separator);
    while (at != std::string_view::npos) {
        const std::size_t next = MemorySearch(data, separator, at + separator.size());
        const std::size_t end = next == std::string_view::npos ? data.size() : next;
        add(data.substr(at, end - at));
        at = next;
    }
    return static_cast<int>(lines.size() - before);
}

bool ParseParams(std::string_view text, const tagRECV_INFO& recv, CRetParse& result,
                 bool* patternError) {
    boost::match_results<const char*> groups;
    if (!recv.pattern.Match(text, &groups, patternError))
        return false;
    auto values = std::make_shared<CAtCmdParam>();
    const int groupCount = recv.pattern.GroupCount();
    // Group 0 is the whole match, so the names, counted from 0, pair with the groups from 1.
    for (std::size_t k = 1; k <= recv.params.size(); ++k) {
        const tagPARAM_INFO& name = recv.params[k - 1];
        if (static_cast<int>(k) > groupCount) {
            if (name.required)
                return false;
            break;
        }
        const auto& g = groups[static_cast<int>(k)];
        // Left out rather than stored empty, so that a lookup reports the value as absent.
        if (!g.matched || g.length() == 0)
            continue;
        if (!values->AddParam(name.name.c_str(), g.first, static_cast<unsigned>(g.length())))
            return false;
    }
    // Added only after the loop has gone through, so a line that fails halfway leaves nothing in
    // the result.
    result.AddLine(std::move(values));
    return true;
}

void FaildProc(const CATInfo& variant, std::string_view finalLine, CRetParse& result) {
    // The sign is dropped for the comparison: "+CME ERROR: 10" becomes "CME ERROR: 10", the token
    // CME-ERROR becomes the key "CME ERROR:", and " 10" is stored with its space.
    std::string_view line = SkipLineEnds(finalLine);
    if (!line.empty() && (line.front() == '+' || line.front() == '^' || line.front() == '$'))
        line.remove_prefix(1);
    auto tokens = SplitTokenList(variant.Failure());
    if (tokens.empty())
        tokens.push_back("ERROR");
    for (std::string key : tokens) {
        std::replace(key.begin(), key.end(), '-', ' ');
        key += ':';
        if (line.size() <= key.size() || line.substr(0, key.size()) != key)
            continue;
        auto values = std::make_shared<CAtCmdParam>();
        const std::string_view error = line.substr(key.size());
        if (values->AddParam("error", error.data(), static_cast<unsigned>(error.size())))
            result.AddLine(std::move(values));
        // The first token that fits decides, even when its text was too long to be stored.
        return;
    }
}

bool ParseRes(const CATInfo& variant, std::string_view reply, int status, CRetParse& result) {
    // The result code is left as it was; a new CRetParse starts at 4.
    if (reply.empty())
        return false;
    const ReplyParts parts = SplitFinalLine(reply);
    const bool quiet = IsQuietCommand(variant.Name(), variant.Type());
    if (status != AT_STATUS_OK || !IsTokenLine(parts.finalLine, variant.Return())) {
        FaildProc(variant, parts.finalLine, result);
        result.SetResult(4);
        LogLine("[VeltranaAT] success flag can't found");
        return false;
    }
    // Set before the lines are looked at: a false answer with result 0 means the command succeeded
    // but no values could be read.
    result.SetResult(0);
    const tagRECV_INFO& recv = variant.Recv();
    if (recv.params.empty())
        return true;
    std::vector<std::string_view> lines;
    const bool multiline = recv.multiline && !recv.split.empty();
    Split_string(parts.body, multiline ? std::string_view(recv.split) : "\r\n", lines);
    int matched = 0;
    for (const std::string_view line : lines) {
        bool error = false;
        if (ParseParams(line, recv, result, &error)) {
            ++matched;
            if (!recv.multiline)
                break;
            continue;
        }
        // An error of the pattern, unlike a plain mismatch, ends the parse; lines matched earlier
        // stay in the result.
        if (error) {
            LogLine("[VeltranaAT] ParseRes exceptional pattern error! at:%s, pattern:%s,res:%s",
                    variant.Name().c_str(), recv.pattern.Text().c_str(),
                    quiet ? ("[" + std::to_string(reply.size()) + " bytes]").c_str()
                          : Printable(reply).c_str());
            return false;
        }
        LogLine("[VeltranaAT] Parse failed, cmd name:%s, res:%s", variant.Name().c_str(),
                quiet ? ("[" + std::to_string(line.size()) + " bytes]").c_str()
                      : Printable(line).c_str());
    }
    return matched > 0;
}

}  // namespace vat
