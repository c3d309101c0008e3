#pragma once
// Small pure helpers over bytes shared by the engine's parsers. No state, no threads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vat {

// The first occurrence of `pattern` in `data` (byte-wise, NUL bytes included); npos when none
// or when the pattern is empty.
std::size_t MemorySearch(std::string_view data, std::string_view pattern, std::size_t from = 0);

// The name the serial link gives a line (its token name): the text before the first ":" (the
// text after it when ":" comes first; the whole line without one), spaces, CR and LF removed at
// both ends, one leading "+", "^" or "$" removed, every space and "/" replaced by "-".
// "\r\n+CME ERROR: 16" -> "CME-ERROR"; "\r\nOK" -> "OK"; "\r\n> " -> ">".
std::string TokenName(std::string_view line);

// The pieces of a token list between "|", each trimmed of spaces; empty pieces dropped.
std::vector<std::string> SplitTokenList(std::string_view text);

// Spaces, CR, LF and tabs removed at both ends.
std::string_view Trim(std::string_view text);

// Leading CR and LF skipped.
std::string_view SkipLineEnds(std::string_view text);

// The decimal number at the start of `text` after blanks, as atoi reads it (optional sign,
// digits); nothing when no digit follows. Saturates at the int range.
std::optional<int64_t> LeadingDecimal(std::string_view text);

// Case-insensitive comparison of ASCII texts.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Bytes made printable for a log line: CR, LF, tab and other control bytes and bytes of 0x7F
// or more as \r, \n, \t and \xHH; at most `limit` input bytes, then "...".
std::string Printable(std::string_view bytes, std::size_t limit = 512);

// Copies at most capacity - 1 bytes of `text` into `out` and ends them with a NUL (nothing
// when capacity is 0). Returns the bytes copied.
std::size_t CopyText(char* out, std::size_t capacity, std::string_view text);

}  // namespace vat
