#pragma once
// The process-wide state and the operations behind the C exports of libAccountLogin (see
// AccountLogin.h for the interface the client and the account plug-in load).
//
// Threads: every member may be called from any thread; the paths and the libcurl reference
// count are behind one mutex, and the login callback runs on the caller's thread without that
// mutex held, so it may call back into the module.
#include <cstddef>
#include <mutex>
#include <string>

#include "accountlogin/LoginError.h"
#include "accountlogin/TokenFile.h"

namespace lumora::login {

class LoginModule {
  public:
    using Callback = int (*)(const char* body, const char* url);

    // Longest key or token file path the module holds; a longer one is refused, never cut.
    static constexpr std::size_t kMaxPathLength = 258;
    // Result of an Init whose folders are missing or whose paths are too long.
    static constexpr int kPathRefused = -1;

    LoginModule() = default;
    LoginModule(const LoginModule&) = delete;
    LoginModule& operator=(const LoginModule&) = delete;

    // Sets "<keyFolder>/XmlKey.xml", "<keyFolder>/LoginSettings.xml" and
    // "<tokenFolder>/PassportLogin.xml" and takes one libcurl global reference; returns
    // curl_global_init's result (0 = success). kPathRefused changes nothing.
    int init(const char* keyFolder, const char* tokenFolder);
    // Gives back one libcurl reference taken by init, if any is left; never more.
    void close();

    // Builds the login body and calls `cb` exactly once before returning: with the body and
    // `url` on success (true), with two empty texts on any failure (false). No callback, no
    // call (false).
    bool loginRequest(const char* url, const char* userName, const char* password, Callback cb,
                      int key2);
    // Same, with the reason of a failure.
    LoginError loginRequestWithReason(const char* url, const char* userName, const char* password,
                                      Callback cb, int key2);

    // Reads the token file anew; writes the value and zeros to the whole buffer and returns the
    // value's length. -1 without writing when the file cannot be read or lacks the value, or
    // when the value and its zero byte do not fit into `len` bytes.
    int getToken(TokenField field, char* buf, int len) const;

    int curlReferences() const;

  private:
    struct Paths {
        std::string keyFile, settingsFolder, tokenFile;
    };
    Paths paths() const;

    mutable std::mutex mutex_;
    Paths paths_;
    int curlRefs_ = 0;
};

}  // namespace lumora::login
