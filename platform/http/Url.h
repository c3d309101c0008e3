#pragma once
// Pure helpers over address and form texts (no I/O, any thread).
#include <string>
#include <string_view>

namespace lumora::http {

// Percent-encodes UTF-8 text for a query or form value: every byte except the unreserved
// characters A-Z a-z 0-9 "-" "." "_" "~" becomes "%" and two upper-case hex digits, so
// "!*'();:@&=+$,/?%#[]", blanks, controls and non-ASCII bytes are all encoded. Clean values come
// out unchanged.
std::string escapeComponent(std::string_view text);

// True for an absolute "http" or "https" address (scheme in any case) with a host.
bool isHttpUrl(std::string_view url);

// True for an absolute "https" address (scheme in any case) with a host.
bool isHttpsUrl(std::string_view url);

// True when both addresses are http(s) with the same scheme, host and port (default ports
// filled in).
bool sameOrigin(std::string_view a, std::string_view b);

// True when both addresses are http(s) with the same host (compared without case).
bool sameHost(std::string_view a, std::string_view b);

// The form of an address that may be logged: "host[:port]/path". User name, password, query
// and fragment are left out (they may carry accounts and tokens). "(invalid address)" when the
// text does not parse.
std::string hostAndPath(std::string_view url);

}  // namespace lumora::http
