// The exports of libAccountLogin.so; AccountLogin.map keeps every other symbol local.
#include "accountlogin/AccountLogin.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "accountlogin/LoginModule.h"
#include "accountlogin/TripleDes.h"

using lumora::login::LoginModule;
using lumora::login::TokenField;

namespace {

// One module for the whole process, built on the first call that needs it. Every export but the
// two conversions and FreeMemery works on it, so they all share its state.
LoginModule& module() {
    static LoginModule m;
    return m;
}

}  // namespace

extern "C" {

int Init(const char* keyFolder, const char* tokenFolder) {
    return module().init(keyFolder, tokenFolder);
}

void Close(void) {
    module().close();
}

bool LoginRequest(const char* loginUrl, const char* userName, const char* password,
                  AccountLoginCallback callback, int key2) {
    return module().loginRequest(loginUrl, userName, password, callback, key2);
}

// The getters differ only in the field they name; buffer, length and return value pass through as
// they are.
int GetToken(char* buf, int len) {
    return module().getToken(TokenField::Token, buf, len);
}
int GetUDBToken(char* buf, int len) {
    return module().getToken(TokenField::UDBToken, buf, len);
}
int GetUserToken(char* buf, int len) {
    return module().getToken(TokenField::UserToken, buf, len);
}
int GetPassportToken(char* buf, int len) {
    return module().getToken(TokenField::PassportToken, buf, len);
}
int GetSmsGateway(char* buf, int len) {
    return module().getToken(TokenField::SmsGateway, buf, len);
}
int GetUserID(char* buf, int len) {
    return module().getToken(TokenField::UserID, buf, len);
}

// The result is a zero-ended copy on the C heap that the caller owns and gives back through
// FreeMemery. Null means a null argument, a length of 0 or less, a failed encryption or no memory.
char* TriDesB64(const unsigned char* data, int len, const char* keyText) {
    if (!data || len <= 0 || !keyText)
        return nullptr;
    const auto b64 = lumora::login::triDesEncryptB64(data, static_cast<std::size_t>(len), keyText);
    if (!b64)
        return nullptr;
    auto* out = static_cast<char*>(std::malloc(b64->size() + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, b64->c_str(), b64->size() + 1);
    return out;
}

// No length comes back, so the caller has to find the end by the zeros added behind the text. This
// buffer goes to FreeMemery as well.
unsigned char* TriDesDecryptoB64(const char* base64, const char* keyText) {
    if (!base64 || !keyText)
        return nullptr;
    const auto plain = lumora::login::triDesDecryptB64(base64, keyText);
    if (!plain)
        return nullptr;
    // Two zero bytes end both an 8-bit and a UTF-16 text in the buffer.
    auto* out = static_cast<unsigned char*>(std::malloc(plain->size() + 2));
    if (!out)
        return nullptr;
    std::memcpy(out, plain->data(), plain->size());
    out[plain->size()] = 0;
    out[plain->size() + 1] = 0;
    return out;
}

// Frees with the library's own allocator, to match the malloc calls above; null does nothing.
void FreeMemery(void* buffer) {
    std::free(buffer);
}

}  // extern "C"

// A changed signature stops the build here instead of breaking callers that use these pointer
// types. GetToken stands for the six getters, which share its signature.
static_assert(std::is_same_v<decltype(&Init), AccountLoginInitFn>);
static_assert(std::is_same_v<decltype(&Close), AccountLoginCloseFn>);
static_assert(std::is_same_v<decltype(&LoginRequest), AccountLoginRequestFn>);
static_assert(std::is_same_v<decltype(&GetToken), AccountLoginGetterFn>);
static_assert(std::is_same_v<decltype(&TriDesB64), AccountLoginTriDesB64Fn>);
static_assert(std::is_same_v<decltype(&TriDesDecryptoB64), AccountLoginTriDesDecryptoB64Fn>);
static_assert(std::is_same_v<decltype(&FreeMemery), AccountLoginFreeMemeryFn>);
