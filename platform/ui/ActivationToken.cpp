/*
 * Carries a later launch's focus credentials to the running program as one line of text.
 * fromEnvironment collects them, raiseRequest writes the line and parseRaiseRequest reads it back.
 * All three use the same check on values, so a bad one is dropped on either side.
 */
#include "platform/ui/ActivationToken.h"

#include <cstdlib>

namespace lumora::ui {

namespace {

constexpr std::string_view kRaise = "raise";
constexpr std::string_view kXdgActivation = "XDG_ACTIVATION_TOKEN=";
constexpr std::string_view kStartupId = "DESKTOP_STARTUP_ID=";
constexpr std::size_t kMaxValue = 255;

bool valid(std::string_view value) {
    if (value.empty() || value.size() > kMaxValue)
        return false;
    // A blank would split the field in two when the line is read. Bytes above 127 fail whether
    // char is signed (below the blank) or unsigned (above '~').
    for (const char c : value)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

std::string fromEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && valid(v) ? std::string(v) : std::string();
}

}  // namespace

ActivationToken ActivationToken::fromEnvironment() {
    return {fromEnv("XDG_ACTIVATION_TOKEN"), fromEnv("DESKTOP_STARTUP_ID")};
}

std::uint32_t ActivationToken::startupTime() const {
    // The last "_TIME" counts, as the text before it may contain another: "a_TIMEb_TIME1234" gives
    // 1234.
    const auto at = startupId.rfind("_TIME");
    if (at == std::string::npos)
        return 0;
    const std::string_view digits = std::string_view(startupId).substr(at + 5);
    // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the
    // 64-bit sum. 4294967296 also has ten digits, so the range check at the end is still needed.
    if (digits.empty() || digits.size() > 10)
        return 0;
    std::uint64_t t = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        t = t * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return t > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(t);
}

std::string raiseRequest(const ActivationToken& token) {
    std::string line(kRaise);
    if (valid(token.xdgActivation))
        line.append(" ").append(kXdgActivation).append(token.xdgActivation);
    if (valid(token.startupId))
        line.append(" ").append(kStartupId).append(token.startupId);
    return line;
}

std::optional<ActivationToken> parseRaiseRequest(std::string_view line) {
    // "raise" alone or followed by a blank matches; "raised" does not.
    if (line.substr(0, kRaise.size()) != kRaise ||
        (line.size() > kRaise.size() && line[kRaise.size()] != ' '))
        return std::nullopt;
    ActivationToken token;
    std::string_view rest = line.substr(kRaise.size());
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        for (const auto& [name, into] : {std::pair{kXdgActivation, &token.xdgActivation},
                                         std::pair{kStartupId, &token.startupId}}) {
            // An invalid value leaves the token as it was; a valid repeat of a field replaces the
            // earlier one.
            if (field.substr(0, name.size()) == name && valid(field.substr(name.size())))
                *into = std::string(field.substr(name.size()));
        }
    }
    return token;
}

}  // namespace lumora::ui
