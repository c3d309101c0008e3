#pragma once
// The dial-daemon protocol, daemon side.
//
// A request is a 16-bit little-endian length that counts the whole request (the two length
// bytes, the text and its terminating NUL), then the text and one NUL. A reply is two bytes
// the client does not interpret (we send the same length form) and the text with its NUL.
//
// Standard C++ only; pure functions over bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lrnetd {

// The longest request text: 65535 would fit the length field, but the client reads replies
// and the daemon reads requests in 4096-byte units, so neither side goes beyond that.
constexpr std::size_t kMaxRequestText = 4093;

// Takes bytes as they arrive and hands out whole request texts.
class RequestDecoder {
  public:
    enum class Result { NeedMore, Request, Malformed };

    void feed(std::string_view bytes);
    // The next whole request into `text`. Malformed (a length below 3 or above the limit, a
    // missing terminating NUL or a NUL inside the text) is final: the connection must close.
    Result next(std::string& text);
    std::size_t buffered() const { return buffer_.size(); }

  private:
    std::string buffer_;
    bool broken_ = false;
};

// The bytes of a reply carrying `text`.
std::string encodeReply(std::string_view text);

// Commands, parsed from a request text. Every argument is one word of printable bytes
// (no blank, no control character); anything else is Invalid.
struct DialCommand {
    std::string interface;
    std::string user;  // as received, marker still in front
    std::string password;
};
struct StatusCommand {};
struct HangupCommand {
    int pid = 0;  // 1..INT_MAX
};
struct InvalidCommand {
    std::string why;    // for the log; never holds a password
    bool dial = false;  // a refused dial is answered "0", as one that cannot start
};
using Command = std::variant<DialCommand, StatusCommand, HangupCommand, InvalidCommand>;

Command parseCommand(std::string_view text);

// A word that may cross the protocol: non-empty, no byte at or below a blank, no DEL.
bool isProtocolWord(std::string_view word);
// A Linux interface name: 1..15 bytes of protocol word, not "." or "..", no '/' or ':'.
bool isInterfaceName(std::string_view name);
// Digits only, 1..INT_MAX.
std::optional<int> parsePid(std::string_view text);

// The user name without the client's marker in front (unchanged when it does not start with
// it, or when nothing would be left).
std::string stripMarker(std::string_view user, std::string_view marker);

}  // namespace lrnetd
