#pragma once
// The operator's answers the network manager reads, as pure functions over their text: the
// hotspot gateway's WISPr XML (the login address, the verdict, the logoff reply), the WiFi
// account service's answers, and the login form the portal takes.
//
// Texts come in decoded to UTF-8 (lumora::web::decodePage). Nothing here logs or keeps input.
// Standard C++ (TinyXML through lumora::parseXml); any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lmnet {

// The XML of a gateway's page: the text between the first "<!--\r\n" and the following
// "\r\n-->" when both are there, else the whole text.
std::string cutOutXml(std::string_view text);

// "Redirect" of a gateway's answer (the first one under the root).
struct GatewayRedirect {
    std::string loginUrl;       // "LoginURL"; empty when missing
    std::string abortLoginUrl;  // "AbortLoginURL"
};
// nullopt when the text is not an XML document.
std::optional<GatewayRedirect> parseGatewayRedirect(std::string_view xml);

// "AuthenticationReply" of a portal's answer to the login (the first one under the root).
struct AuthenticationReply {
    std::optional<int> responseCode;  // "ResponseCode"; nullopt when missing or not a number
    std::string logoffUrl;            // "LogoffURL"; empty when missing
};
std::optional<AuthenticationReply> parseAuthenticationReply(std::string_view xml);

// "LogoffReply" (the first one anywhere under the root): its children's names and texts.
struct LogoffReply {
    bool found = false;
    std::vector<std::pair<std::string, std::string>> fields;
};
std::optional<LogoffReply> parseLogoffReply(std::string_view xml);

// The account query's answer: the phone number at "/queryphonenofromimsi/phone" of the
// lower-cased XML (cut out of its comment markers); nullopt when it is not there.
std::optional<std::string> parseAccountQuery(std::string_view text);

// A password request's answer: the number at "/result/code", else "/root/result/code", of the
// lower-cased XML; -1 when there is none, the XML does not parse or the code is not a number.
int parsePasswordCode(std::string_view text);

// True for 11 characters, all digits, the first "1".
bool isMobileNumber(std::string_view user);

// The user name the portal takes: as it is when it holds "@"; a mobile number as
// "<user>@cw.<province>.<realm>"; anything else as "<user>@wlan.<province>.<realm>".
std::string portalUserName(std::string_view user, std::string_view province,
                           std::string_view realmDomain);

// The form of the login POST: "button=Login&UserName=..&Password=..&FNAME=0&
// OriginatingServer=..", the values inserted as they are: the portal decodes nothing, so "@"
// in a user name or "+" in a password reach it only unencoded. (A value holding "&" or "="
// cannot cross this form at all.)
std::string portalLoginBody(std::string_view user, std::string_view password,
                            std::string_view province, std::string_view originatingServer,
                            std::string_view realmDomain);

}  // namespace lmnet
