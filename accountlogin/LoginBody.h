#pragma once
// The signed form of the operator account login:
//   UserName=<user>&Author=<urlencode(Base64(3DES(UTF-16LE(password "$" stamp) + zero unit)))>
//   &KeyVer=<key version>&UTCTimeStamp=<stamp>
// The stamp is the local time (despite the field's name) as 14 digits "%Y%m%d%H%M%S", the same
// inside the Author and in the field. The user name goes in as it is: the login server reads
// it that way.
//
// Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "accountlogin/KeyFile.h"
#include "accountlogin/LoginError.h"
#include "platform/core/Clock.h"

namespace lumora::login {

// Local time of `t` as "%Y%m%d%H%M%S".
std::string loginTimeStamp(Clock::WallTime t);

struct LoginBody {
    LoginError error = LoginError::None;
    std::string body;
};

// `key` must carry a valid working key (error None).
LoginBody buildLoginBody(std::string_view userName, std::string_view password,
                         std::string_view timeStamp, const WorkingKey& key);

}  // namespace lumora::login
