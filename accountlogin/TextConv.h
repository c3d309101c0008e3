#pragma once
// Small text conversions around the login cipher: hexadecimal key texts, UTF-8 to UTF-16
// little-endian and back for ASCII key texts, and the form encoder of request values.
//
// Pure functions over (pointer, length); thread-safe. Decoders refuse malformed input with
// nullopt (or -1) and never read or write outside the given bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::login {

// One byte per two hexadecimal digits (0-9, A-F, a-f), high nibble first; an odd count is read
// as if a "0" followed. Nullopt for an empty text or any other character.
std::optional<std::vector<unsigned char>> HexCoderDecode(std::string_view text);

// Strict UTF-8 to UTF-16 units: characters above U+FFFF become surrogate pairs; overlong
// forms, encoded surrogates, code points above U+10FFFF, stray continuation bytes and
// sequences cut by the end give nullopt. A zero byte inside the range is the unit 0.
std::optional<std::u16string> utf8ToUtf16(const unsigned char* utf8, std::size_t len);

// The same conversion into a caller's array of `outUnits` units: writes the units and a zero
// unit and returns the number of units without it; -1 when the input is not valid UTF-8, when
// a pointer is null or a length negative, or when the units and the zero unit do not fit
// (`len` + 1 units always do).
int myUTF8_to_UNICODE(std::uint16_t* out, int outUnits, const unsigned char* utf8, int len);

// Despite its name: the low byte of each whole UTF-16 little-endian unit among the first `len`
// bytes of `src` (len / 2 characters, zero units included). Meant for UTF-16 texts that hold
// only ASCII, such as hexadecimal key texts.
std::string UnicodeToUtf8(const unsigned char* src, std::size_t len);

// UTF-16 units as little-endian bytes, followed by one zero unit when `withZeroUnit`.
std::vector<unsigned char> utf16leBytes(std::u16string_view units, bool withZeroUnit);

// Form encoding: A-Z, a-z, 0-9, "-", "." and "_" stay, a blank becomes "+", every other byte
// "%" and two upper-case hexadecimal digits.
std::string urlencode(const unsigned char* s, std::size_t len);
inline std::string urlencode(std::string_view s) {
    return urlencode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace lumora::login
