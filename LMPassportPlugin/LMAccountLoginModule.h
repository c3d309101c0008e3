#pragma once
// The plug-in's binding of the account login module (libAccountLogin in the private frameworks
// folder), opened anew for each registration request and closed once the request is signed.
//
// loadDll() opens the library with lazy binding and looks up Init, Close, TriDesB64 and
// TriDesDecryptoB64 (all four, else the module counts as missing) and FreeMemery (optional),
// then calls Init with the client's resource folder as both folders. closeDll() calls Close,
// which gives back only the libcurl reference this Init took, closes the library and forgets
// the functions; the destructor does the same.
//
// Thread: one thread at a time per object (the registration runs on the main thread).
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accountlogin/AccountLogin.h"

class LMAccountLoginModule {
  public:
    LMAccountLoginModule(QString frameworksPath, QString resourcesPath);
    ~LMAccountLoginModule();
    LMAccountLoginModule(const LMAccountLoginModule&) = delete;
    LMAccountLoginModule& operator=(const LMAccountLoginModule&) = delete;

    bool loadDll();
    void closeDll();
    bool isLoaded() const { return handle_ != nullptr; }

    // TriDesDecryptoB64 of `b64` under `keyText`: the decrypted bytes (a multiple of 8) and
    // the module's two zero bytes after them; nullopt when not loaded or the module gives
    // nothing. The module's buffer is released with FreeMemery.
    std::optional<std::vector<unsigned char>> decryptB64(const std::string& b64,
                                                         const std::string& keyText);
    // TriDesB64 of `data`; nullopt when not loaded or the module gives nothing.
    std::optional<std::string> encryptB64(const std::vector<unsigned char>& data,
                                          const std::string& keyText);

  private:
    QString libraryPath_;
    QString resourcesPath_;
    void* handle_ = nullptr;
    AccountLoginInitFn init_ = nullptr;
    AccountLoginCloseFn close_ = nullptr;
    AccountLoginTriDesB64Fn triDesB64_ = nullptr;
    AccountLoginTriDesDecryptoB64Fn triDesDecryptoB64_ = nullptr;
    AccountLoginFreeMemeryFn freeMemery_ = nullptr;
};
