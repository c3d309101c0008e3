/*
 * Binds a shared library at run time and passes Base64 text and key text to its cipher functions,
 * copying each result into a C++ container before releasing the module's buffer. handle_ is the
 * state everything hangs on: loadDll() sets it once all required functions are found, the cipher
 * calls return nullopt without it, and closeDll() clears it.
 */
#include "LMPassportPlugin/LMAccountLoginModule.h"

#include <dlfcn.h>

#include <QFile>
#include <cstring>

#include "LMPassportPlugin/PassportLog.h"

LMAccountLoginModule::LMAccountLoginModule(QString frameworksPath, QString resourcesPath)
    : libraryPath_(frameworksPath + QStringLiteral("/" ACCOUNT_LOGIN_LIBRARY)),
      resourcesPath_(std::move(resourcesPath)) {}

LMAccountLoginModule::~LMAccountLoginModule() {
    closeDll();
}

bool LMAccountLoginModule::loadDll() {
    if (handle_)
        return true;
    // RTLD_LOCAL keeps names as general as Init and Close out of the lookup of other libraries.
    void* handle = ::dlopen(QFile::encodeName(libraryPath_).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        lumora::passport::log(QStringLiteral("account login module not loaded: %1")
                                  .arg(QString::fromLocal8Bit(::dlerror())));
        return false;
    }
    auto init = reinterpret_cast<AccountLoginInitFn>(::dlsym(handle, "Init"));
    auto close = reinterpret_cast<AccountLoginCloseFn>(::dlsym(handle, "Close"));
    auto enc = reinterpret_cast<AccountLoginTriDesB64Fn>(::dlsym(handle, "TriDesB64"));
    auto dec =
        reinterpret_cast<AccountLoginTriDesDecryptoB64Fn>(::dlsym(handle, "TriDesDecryptoB64"));
    // Checked before any member is set, so a failed load leaves the object unloaded and loadDll()
    // can be tried again.
    if (!init || !close || !enc || !dec) {
        lumora::passport::log(QStringLiteral("account login module lacks its functions"));
        ::dlclose(handle);
        return false;
    }
    handle_ = handle;
    init_ = init;
    close_ = close;
    triDesB64_ = enc;
    triDesDecryptoB64_ = dec;
    freeMemery_ = reinterpret_cast<AccountLoginFreeMemeryFn>(::dlsym(handle, "FreeMemery"));
    const QByteArray folder = QFile::encodeName(resourcesPath_);
    // A nonzero result is only logged; the module still counts as loaded.
    if (const int rc = init_(folder.constData(), folder.constData()); rc != 0)
        lumora::passport::log(QStringLiteral("account login module Init returned %1").arg(rc));
    return true;
}

void LMAccountLoginModule::closeDll() {
    if (!handle_)
        return;
    // Close lives in the library, so it must run before dlclose.
    close_();
    ::dlclose(handle_);
    handle_ = nullptr;
    init_ = nullptr;
    close_ = nullptr;
    triDesB64_ = nullptr;
    triDesDecryptoB64_ = nullptr;
    freeMemery_ = nullptr;
}

std::optional<std::vector<unsigned char>> LMAccountLoginModule::decryptB64(
    const std::string& b64, const std::string& keyText) {
    if (!handle_)
        return std::nullopt;
    unsigned char* out = triDesDecryptoB64_(b64.c_str(), keyText.c_str());
    if (!out)
        return std::nullopt;
    // The buffer holds a multiple of 8 bytes and two zero bytes; its length is not returned,
    // so the text is read up to its zero unit, at most as far as the decoded text can reach.
    std::vector<unsigned char> bytes;
    const std::size_t limit = b64.size() + 2;
    // Decrypted data is a multiple of 8 long, so stepping by two lands on the closing zero pair.
    // Twelve Base64 characters give 8 bytes: the loop stops at i = 8, under the limit of 14, and
    // keeps the pair.
    for (std::size_t i = 0; i + 1 < limit; i += 2) {
        bytes.push_back(out[i]);
        bytes.push_back(out[i + 1]);
        if (out[i] == 0 && out[i + 1] == 0)
            break;
    }
    if (freeMemery_)
        freeMemery_(out);
    return bytes;
}

std::optional<std::string> LMAccountLoginModule::encryptB64(const std::vector<unsigned char>& data,
                                                            const std::string& keyText) {
    // Empty input never reaches the module.
    if (!handle_ || data.empty())
        return std::nullopt;
    char* out = triDesB64_(data.data(), static_cast<int>(data.size()), keyText.c_str());
    if (!out)
        return std::nullopt;
    std::string text(out);
    if (freeMemery_)
        freeMemery_(out);
    return text;
}
