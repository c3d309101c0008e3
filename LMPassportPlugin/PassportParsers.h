#pragma once
// Readers of what the account plug-in receives from outside: the registration server's answer,
// the number look-up's answer, the operator's registration SMS, and the plug-in's key file.
//
// Pure functions over bytes (standard C++, no I/O); any thread. Each refuses malformed input
// with nullopt and never reads outside the given text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::passport {

// The registration server's answer:
//   <Root><Result Code="0" ErrMsg=".."/><UserInfo .../><Key Val=".." Ver=".."/></Root>
// Elements are taken among the root's children (the first of each name).
struct ServerAnswer {
    bool hasResult = false;
    long long code = 0;  // "Code" as a leading integer; 0 without "Result" or "Code"
    std::string errMsg;  // "ErrMsg"; empty when absent
    bool hasUserInfo = false;
    bool hasKey = false;
    std::string keyVal;                 // the "Key" element's "Val"
    std::optional<std::string> keyVer;  // its "Ver", when present
};
inline constexpr long long kCodeRotateKeys = 999999;

// Nullopt when `body` is not an XML document.
std::optional<ServerAnswer> parseServerAnswer(std::string_view body);

// The number look-up (the address with "CheckRegistered=1"). The body is lower-cased first
// (ASCII letters), so tags in any case are read; among the root's children the first "phone"
// gives the number and the first "registered" the flag, read as a boolean text.
struct LookupAnswer {
    std::optional<std::string> phone;  // its text (possibly empty)
    std::optional<bool> registered;    // absent element: nullopt
};
std::optional<LookupAnswer> parseLookupAnswer(std::string_view body);

// The selector's own fetch of the same answer: element names compared without regard to case,
// the text kept as it is; "registered" counts when its leading integer is not 0.
struct SelectorAnswer {
    std::optional<std::string> phone;
    bool registered = false;
};
std::optional<SelectorAnswer> parseSelectorAnswer(std::string_view body);

// A boolean text as the operator writes it: after blanks, an optional sign and leading zeros,
// "Y", "y", "T", "t" or a digit 1-9 make it true; anything else false.
bool boolOfText(std::string_view text);
// The leading decimal integer of a text (blanks and a sign first); 0 when there is none.
// Saturates instead of overflowing.
long long leadingInteger(std::string_view text);

// The operator's answer to a registration:
//   "...注册成功...帐号是<user>@<mail domain>，密码为<password>"
// The text must hold "注册成功", "帐号是" and "密码为"; the user name runs from the end of
// "帐号是" up to and including the first "@<mail domain>" after it; the password is the rest
// of the text after "密码为". Nullopt when a marker or the domain is missing, when the mail
// domain is empty, or when the user name or the password comes out empty.
struct RegistrationSms {
    std::string userName;
    std::string password;
};
std::optional<RegistrationSms> parseRegistrationSms(std::string_view text,
                                                    std::string_view mailDomain);

// The plug-in's key file (and the client's "XmlKey.xml" it starts from):
//   <XmlKey><Key1>Base64</Key1><Key2>Base64</Key2><Ver>decimal</Ver></XmlKey>
struct PassportKeys {
    std::string key1, key2;
    std::int64_t keyVer = 0;
    bool complete() const { return !key1.empty() && !key2.empty(); }
};
// Nullopt when the text is not XML or its root is not "XmlKey"; missing elements stay empty.
std::optional<PassportKeys> parseKeyFile(std::string_view xml);
// The document written to "XmlKey.dat" (version 1.0, UTF-8; Key1, Key2, Ver in that order).
std::string keyFileXml(const PassportKeys& keys);

// "Key1text|Key2text": the two texts of a key rotation, each non-empty, with one "|".
struct KeyTexts {
    std::string key1, key2;
};
std::optional<KeyTexts> splitKeyTexts(std::string_view text);

}  // namespace lumora::passport
