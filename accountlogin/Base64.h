#pragma once
// Base64 of the login module (RFC 4648 alphabet, "=" fill, no line breaks). The decoder is the
// lenient one the operator's key texts need: it skips characters outside the alphabet, stops at
// the first "=" or zero byte, and keeps what an incomplete last group gives.
//
// Pure functions over (pointer, length); thread-safe.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lumora::login {

std::string base64Encode(const unsigned char* data, std::size_t len);

// Reads at most `len` characters of `text`, ending early at a zero byte or the first "=".
// Every four alphabet characters give three bytes; a last group of two or three characters
// gives one or two bytes, and one left-over character is dropped. Fails (nullopt) only when
// "=" follows a group of exactly one character, or when `text` is null.
std::optional<std::vector<unsigned char>> base64Decode(const char* text, std::size_t len);

}  // namespace lumora::login
