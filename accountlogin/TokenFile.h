#pragma once
// The token file "PassportLogin.xml" (a stored login reply) and the values its getters read:
//   <PassportLogin><Token Val=".."/><UserInfo UserID=".."/>...</PassportLogin>
//
// Pure functions over the file's bytes; thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace lumora::login {

enum class TokenField { Token, UDBToken, UserToken, PassportToken, SmsGateway, UserID };

struct TokenPlace {
    const char* element;
    const char* attribute;
};

constexpr TokenPlace placeOf(TokenField f) {
    switch (f) {
        case TokenField::Token:
            return {"Token", "Val"};
        case TokenField::UDBToken:
            return {"UDBToken", "Val"};
        case TokenField::UserToken:
            return {"UserToken", "Val"};
        case TokenField::PassportToken:
            return {"PassPortToken", "Val"};  // sic: the server's case
        case TokenField::SmsGateway:
            return {"SmsGateway", "Val"};
        case TokenField::UserID:
            return {"UserInfo", "UserID"};
    }
    return {"", ""};
}

struct TokenRead {
    bool xml = false;                  // the bytes parse as XML
    std::string xmlError;              // the XML reader's description when not
    std::optional<std::string> value;  // nullopt: no root, element or attribute
};

TokenRead readTokenValue(std::string_view xml, TokenField field);

}  // namespace lumora::login
