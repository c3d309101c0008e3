/*
 * Turns the client's byte stream into checked commands and frames the replies. A message is a
 * two-byte length, low byte first, then the text and a NUL, and the length counts all of it:
 * "pppoe status" has 12 characters, so its length is 15, sent as 0f 00. RequestDecoder collects
 * bytes through feed() and yields one text per next(), which parseCommand() turns into a typed
 * command or a reason for refusal.
 */
#include "lrnetd/Protocol.h"

#include <climits>
#include <vector>

namespace lrnetd {

void RequestDecoder::feed(std::string_view bytes) {
    if (!broken_)
        buffer_.append(bytes);
}

// Call it until it stops returning Request, as one feed() may complete several. NeedMore consumes
// nothing; Malformed is final, because after a bad frame the start of the next one is unknown.
RequestDecoder::Result RequestDecoder::next(std::string& text) {
    if (broken_)
        return Result::Malformed;
    if (buffer_.size() < 2)
        return Result::NeedMore;
    const std::size_t length =
        static_cast<unsigned char>(buffer_[0]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(buffer_[1])) << 8);
    if (length < 3 || length > kMaxRequestText + 3) {
        broken_ = true;
        buffer_.clear();
        return Result::Malformed;
    }
    if (buffer_.size() < length)
        return Result::NeedMore;
    const std::string_view body(buffer_.data() + 2, length - 2);
    if (body.back() != '\0' ||
        body.substr(0, body.size() - 1).find('\0') != std::string_view::npos) {
        broken_ = true;
        buffer_.clear();
        return Result::Malformed;
    }
    // body points into buffer_, so the text is copied out before the erase.
    text.assign(body.data(), body.size() - 1);
    buffer_.erase(0, length);
    return Result::Request;
}

// The length field has 16 bits, so text may be at most 65532 bytes.
std::string encodeReply(std::string_view text) {
    const std::size_t length = text.size() + 3;
    std::string out;
    out.reserve(length);
    out.push_back(static_cast<char>(length & 0xff));
    out.push_back(static_cast<char>((length >> 8) & 0xff));
    out.append(text);
    out.push_back('\0');
    return out;
}

bool isProtocolWord(std::string_view word) {
    if (word.empty())
        return false;
    for (const char c : word) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f)
            return false;
    }
    return true;
}

bool isInterfaceName(std::string_view name) {
    if (name.size() > 15 || !isProtocolWord(name) || name == "." || name == "..")
        return false;
    return name.find_first_of("/:") == std::string_view::npos;
}

// Ten digits hold INT_MAX and cannot overflow long long: 9999999999 is computed correctly, then
// refused by the range check. A sign is no digit, so -1 fails too.
std::optional<int> parsePid(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

// With marker ^#2, ^#2bob becomes bob, but a bare ^#2 stays, so the name never ends up empty
// through stripping.
std::string stripMarker(std::string_view user, std::string_view marker) {
    if (!marker.empty() && user.size() > marker.size() && user.substr(0, marker.size()) == marker)
        user.remove_prefix(marker.size());
    return std::string(user);
}

namespace {

// Splits on single blanks; an empty word (two blanks, a leading or trailing one) is kept as
// empty so the caller refuses it.
std::vector<std::string_view> splitWords(std::string_view text) {
    // The words are views into text and there is at least one, even for empty text.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = text.find(' ', start);
        words.push_back(
            text.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    return words;
}

}  // namespace

Command parseCommand(std::string_view text) {
    const auto words = splitWords(text);
    if (words.size() < 2 || words[0] != "pppoe")
        return InvalidCommand{"unknown command"};
    const auto verb = words[1];
    const bool dial = verb == "dialup";
    // Checked before any verb is handled, so passwords are covered too; the flag tells the caller
    // that a dial was refused.
    for (const auto w : words) {
        if (!isProtocolWord(w))
            return InvalidCommand{"empty word or control character", dial};
    }
    if (verb == "dialup") {
        // Exactly interface, user and password: the optional log-file arguments are not
        // offered, since a root daemon must not write where a client points it.
        if (words.size() != 5)
            return InvalidCommand{"dialup takes exactly three arguments", true};
        if (!isInterfaceName(words[2]))
            return InvalidCommand{"bad interface name", true};
        return DialCommand{std::string(words[2]), std::string(words[3]), std::string(words[4])};
    }
    if (verb == "status") {
        if (words.size() != 2)
            return InvalidCommand{"status takes no argument"};
        return StatusCommand{};
    }
    if (verb == "hangup") {
        if (words.size() != 3)
            return InvalidCommand{"hangup takes one argument"};
        const auto pid = parsePid(words[2]);
        if (!pid)
            return InvalidCommand{"hangup needs a process id in 1..INT_MAX"};
        return HangupCommand{*pid};
    }
    return InvalidCommand{"unknown command"};
}

}  // namespace lrnetd
