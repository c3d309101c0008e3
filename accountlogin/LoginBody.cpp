/*
 * Builds the form text of a login from the user name, password, time stamp and working key. The
 * password and stamp are joined, converted to UTF-16, encrypted and made fit for a form field. The
 * caller passes the stamp in, so that the encrypted copy and the plain field cannot differ.
 */
#include "accountlogin/LoginBody.h"

#include <ctime>

#include "accountlogin/TextConv.h"
#include "accountlogin/TripleDes.h"

namespace lumora::login {

std::string loginTimeStamp(Clock::WallTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&secs, &local);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
    return std::string(buf, n);
}

LoginBody buildLoginBody(std::string_view userName, std::string_view password,
                         std::string_view timeStamp, const WorkingKey& key) {
    LoginBody out;
    // Passes on the error of the key selection, so callers need not test the key first.
    if (key.error != LoginError::None) {
        out.error = key.error;
        return out;
    }
    std::string plain;
    plain.reserve(password.size() + 1 + timeStamp.size());
    plain.append(password).append("$").append(timeStamp);
    const auto units =
        utf8ToUtf16(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    if (!units) {
        out.error = LoginError::PasswordNotUtf8;
        return out;
    }
    // The zero unit is encrypted too: an 8-character ASCII password gives 8 + 1 + 14 + 1 = 24
    // units, 48 bytes and 64 Base64 characters.
    const auto bytes = utf16leBytes(*units, true);
    const auto cipher = triDesEncryptB64(bytes.data(), bytes.size(), key.keyText);
    if (!cipher) {
        out.error = LoginError::WorkingKeyInvalid;
        return out;
    }
    // Base64 can hold "+", "/" and "="; a form reader would take a bare "+" for a space.
    const std::string author = urlencode(*cipher);
    out.body.reserve(userName.size() + author.size() + key.version.size() + 64);
    out.body.append("UserName=").append(userName);
    out.body.append("&Author=").append(author);
    out.body.append("&KeyVer=").append(key.version);
    out.body.append("&UTCTimeStamp=").append(timeStamp);
    return out;
}

}  // namespace lumora::login
