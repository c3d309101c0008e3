#pragma once
// Independent oracles for the login module's tests: OpenSSL's libcrypto (Triple-DES in ECB with
// padding off) and the openssl command line, which makes key files the way a deployment would;
// plus the readers of login bodies and the recording login callback the tests share.
#include <string>
#include <string_view>
#include <vector>

namespace lumora::login::test {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(std::string_view hex);
std::string toHex(const Bytes& b);
Bytes bytesOf(std::string_view s);

// EVP_des_ede3_ecb with padding off; `data` must be a multiple of 8 bytes.
Bytes openssl3des(const Bytes& key24, const Bytes& data, bool encrypt);

// Base64 of a byte string, and its decoding, by libcrypto (EVP_EncodeBlock/EVP_DecodeBlock).
std::string opensslBase64(const Bytes& data);
Bytes opensslUnbase64(const std::string& text);

// Runs a program (argument vector, no shell); its standard output, or throws on failure.
std::string runProgram(const std::vector<std::string>& argv);

// `openssl enc -des-ede3-ecb -nopad -K <keyHex> -a -A` of `data` (a multiple of 8 bytes).
std::string opensslEncB64(const std::string& keyHex, const Bytes& data);

// A key text as the key file holds it: UTF-16LE, a zero unit, zero fill to a multiple of 8.
Bytes utf16KeyPlain(std::string_view ascii);

// "XmlKey.xml" made with the openssl command line: Key1/Key2 carry wk1/wk2 under the key-file
// key; the PassportLogin form carries `passportKey` under wk2.
std::string makeXmlKey(const std::string& keyFileKey, const std::string& wk1,
                       const std::string& wk2, const std::string& passportKey,
                       const std::string& ver = "7", const std::string& passportVer = "9");

std::string loginSettingsXml(const std::string& keyFileKey);

// What the login callback was given; `capture` is the callback (single-threaded tests).
struct Captured {
    int calls = 0;
    std::string body, url;
};
extern Captured g_captured;
int capture(const char* body, const char* url);

// The value of `name` in a form body ("<missing>" when absent), read by splitting at "&".
std::string formField(const std::string& body, const std::string& name);
// Undoes %XX escapes (and "+" as a blank).
std::string percentDecode(const std::string& s);
// The text between the first `open` and the next `close`; empty when absent.
std::string textBetween(const std::string& text, const std::string& open, const std::string& close);
// The "Author" of a login body decrypted by libcrypto under `keyHex`: UTF-16LE with zero fill.
Bytes decryptAuthor(const std::string& body, const std::string& keyHex);

}  // namespace lumora::login::test
