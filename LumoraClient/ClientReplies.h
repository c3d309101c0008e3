#pragma once
// Readers of what the client receives from the operator's servers (the account login's reply,
// the card-number registration check, the update query), and the small pure texts built from
// them. Pure functions over bytes (standard C++ and TinyXML through platform/xml, no I/O, no
// Qt), callable from any thread; each takes any input without reading outside it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::client {

// ---- Account login reply ----
//
//   <PassportLogin><Result Code="0" ErrMsg=""/><UserInfo UserID=".." UserName=".."/>
//                  <Token Val=".."/><UDBToken Val=".."/>...<PassPortToken Val=".."/></...>
//
// The root's children are read in order, element names compared exactly. "Result" gives the
// code; a code other than "0" ends the reading there (later children are not read). "UserInfo"
// gives "UserID" and "UserName", "PassPortToken" its "Val" under "PassportToken", any other
// element its "Val" under its own name. A missing attribute counts as the empty text. Values
// are kept whole, whatever their length.
struct LoginReply {
    enum class Kind {
        NotXml,    // empty, or not an XML document
        NoResult,  // a document without a "Result" element
        Failure,   // "Result" with a code other than "0"
        Success,   // "Result" with the code "0" and no later failing "Result"
    };
    Kind kind = Kind::NotXml;
    std::string code;    // the "Code" text (blanks around it dropped); empty for NotXml/NoResult
    std::string errMsg;  // the failing "Result"'s "ErrMsg"
    std::map<std::string, std::string> values;  // "UserID", "UserName", "PassportToken", ...
};
LoginReply parseLoginReply(std::string_view body);

// The localisation key of a failed login's alert: "Passport_Error" for a code whose integer
// value is below -3006, else "Passport_Error_<code>". A key without a translation stands for
// the network error text "Passport_Error_Net" (the caller looks it up).
std::string loginErrorKey(std::string_view code);
inline constexpr const char* kLoginNetErrorKey = "Passport_Error_Net";

// ---- Registration check ("...?IMSI=<imsi>&CheckRegistered=1") ----
//
// Among the root's children, element names compared without letter case: "phone" gives the
// number (its text; the last such element wins), "registered" the flag (its leading integer is
// not 0). Nullopt when the body is not an XML document.
struct RegistrationAnswer {
    std::optional<std::string> phone;
    bool registered = false;
};
std::optional<RegistrationAnswer> parseRegistrationAnswer(std::string_view body);

// ---- Update query ----
//
//   <response><value>1</value><updates><item><descript>..</descript>
//     <pkgxmls><pkgxml><pkglist><pkg><url>..</url></pkg></pkglist></pkgxml></pkgxmls>
//   </item></updates></response>
//
// Each value is the text of the first element on its path from the root "response" (document
// order); absent when there is none. Nullopt when the body is not an XML document.
struct UpdateAnswer {
    std::optional<long long> value;          // "/response/value" as a leading integer
    std::optional<std::string> description;  // "/response/updates/item/descript"
    std::optional<std::string> url;          // ".../item/pkgxmls/pkgxml/pkglist/pkg/url"
};
std::optional<UpdateAnswer> parseUpdateAnswer(std::string_view body);

// What the client makes of an answer: an update only with value 1 and an http or https download
// address (the browser gets nothing else); value 1 without one counts as no update.
enum class UpdateVerdict { Update, Latest };
UpdateVerdict updateVerdict(const UpdateAnswer& answer);

// ---- Texts ----

// The leading decimal integer of a text (blanks and a sign first); 0 when there is none.
// Saturates instead of overflowing.
long long leadingInteger(std::string_view text);

// The sign-on address: "<base>?PassPortToken=..&UDBToken=..&UserToken=..&Token=..&RedirectUrl="
// with each token form-encoded (blank "+", other bytes outside A-Z a-z 0-9 "-" "." "_" as
// "%XX") and the target as the caller hands it (already percent-escaped).
struct SignOnTokens {
    std::string passportToken, udbToken, userToken, token;
};
std::string signOnAddress(std::string_view base, const SignOnTokens& tokens,
                          std::string_view target);

// A byte count for people: "GB" from 2^30 bytes, "MB" from 2^20, else "KB", computed in single
// precision, printed "%.2f" and then trimmed of every "0" at both ends (512 bytes: ".5 KB",
// 10 MB: "10. MB"); "---" when only "." is left (zero bytes).
std::string stringUnit(std::uint64_t bytes);

}  // namespace lumora::client
