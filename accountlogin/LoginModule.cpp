/*
 * Keeps the file paths and the libcurl reference count of the process, and carries out login
 * requests and token reads on top of them. A login request copies the paths, reads the key file
 * and the settings, selects the working key, builds the body and hands it to the callback. A token
 * read copies the paths and reads the token file. Both need an earlier init, and both read their
 * files anew on every call, so a replaced file takes effect at once.
 */
#include "accountlogin/LoginModule.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "accountlogin/KeyFile.h"
#include "accountlogin/LoginBody.h"
#include "accountlogin/LoginSettings.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Clock.h"

namespace lumora::login {
namespace {

// The returned text may lie in buf or in static storage; the std::string copies it before buf goes
// out of scope.
std::string errnoText(int err) {
    char buf[128];
    return ::strerror_r(err, buf, sizeof buf);  // the GNU form: returns the text
}

void reportUnloadable(const char* fileName, const std::string& error) {
    std::printf("Could not load test file '%s'. Error='%s'. Exiting.\n", fileName, error.c_str());
    std::fflush(stdout);
}

}  // namespace

int LoginModule::init(const char* keyFolder, const char* tokenFolder) {
    if (!keyFolder || !tokenFolder)
        return kPathRefused;
    Paths p{std::string(keyFolder) + "/XmlKey.xml", keyFolder,
            std::string(tokenFolder) + "/PassportLogin.xml"};
    // With the file names added, the key folder may have up to 247 characters and the token folder
    // up to 240.
    if (p.keyFile.size() > kMaxPathLength || p.tokenFile.size() > kMaxPathLength) {
        return kPathRefused;
    }
    std::lock_guard lock(mutex_);
    paths_ = std::move(p);
    // Called under the mutex, so this module's init and close cannot run libcurl's global set-up
    // and clean-up at the same time. A failed call takes no reference and is not counted.
    const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc == CURLE_OK)
        ++curlRefs_;
    return static_cast<int>(rc);
}

void LoginModule::close() {
    std::lock_guard lock(mutex_);
    // libcurl counts global inits; cleaning up more often than this module initialised would
    // tear libcurl down under the client's other users.
    if (curlRefs_ == 0)
        return;
    --curlRefs_;
    curl_global_cleanup();
}

int LoginModule::curlReferences() const {
    std::lock_guard lock(mutex_);
    return curlRefs_;
}

// Returns a copy, so that file reads and the callback work on one consistent set of paths without
// holding the mutex, even if init runs meanwhile.
LoginModule::Paths LoginModule::paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

bool LoginModule::loginRequest(const char* url, const char* userName, const char* password,
                               Callback cb, int key2) {
    return loginRequestWithReason(url, userName, password, cb, key2) == LoginError::None;
}

LoginError LoginModule::loginRequestWithReason(const char* url, const char* userName,
                                               const char* password, Callback cb, int key2) {
    // Tested first, because the failure path below itself calls the callback.
    if (!cb)
        return LoginError::BadArguments;
    const auto fail = [cb](LoginError e) {
        // These two errors have already been printed with their details by reportUnloadable.
        if (e != LoginError::KeyFileUnreadable && e != LoginError::KeyFileNotXml) {
            std::printf("Login request not built: %s.\n", toString(e));
            std::fflush(stdout);
        }
        cb("", "");
        return e;
    };
    if (!url || !userName || !password)
        return fail(LoginError::BadArguments);
    const std::string stamp = loginTimeStamp(Clock::current().wallNow());

    const Paths p = paths();
    // An init that stored paths leaves this non-empty even for an empty folder text, since the
    // file name is appended.
    if (p.keyFile.empty())
        return fail(LoginError::NotInitialised);
    std::string bytes;
    if (const FileResult r = readWholeFile(p.keyFile, bytes); !r) {
        reportUnloadable("XmlKey.xml", errnoText(r.error));
        return fail(LoginError::KeyFileUnreadable);
    }
    const KeyFileParse parsed = parseKeyFile(bytes);
    if (!parsed.file) {
        reportUnloadable("XmlKey.xml", parsed.xmlError);
        return fail(LoginError::KeyFileNotXml);
    }
    const auto keyFileKey = loadKeyFileKey(p.settingsFolder);
    if (!keyFileKey)
        return fail(LoginError::SettingsInvalid);

    // The key's error is not tested here: buildLoginBody returns it unchanged. Any non-zero key2
    // selects the PassportLogin form.
    const WorkingKey key = selectWorkingKey(*parsed.file, *keyFileKey, key2 != 0);
    const LoginBody body = buildLoginBody(userName, password, stamp, key);
    if (body.error != LoginError::None)
        return fail(body.error);
    cb(body.body.c_str(), url);
    return LoginError::None;
}

int LoginModule::getToken(TokenField field, char* buf, int len) const {
    const Paths p = paths();
    std::string bytes;
    if (p.tokenFile.empty()) {
        reportUnloadable("PassportLogin.xml", "not initialised");
        return -1;
    }
    if (const FileResult r = readWholeFile(p.tokenFile, bytes); !r) {
        reportUnloadable("PassportLogin.xml", errnoText(r.error));
        return -1;
    }
    const TokenRead read = readTokenValue(bytes, field);
    if (!read.xml) {
        reportUnloadable("PassportLogin.xml", read.xmlError);
        return -1;
    }
    // The comparison keeps room for the zero byte: a value of 10 bytes needs a len of at least 11.
    if (!read.value || !buf || len <= 0 || read.value->size() >= static_cast<std::size_t>(len)) {
        return -1;
    }
    // Clearing first provides the zero byte and removes earlier contents behind a shorter value.
    std::memset(buf, 0, static_cast<std::size_t>(len));
    std::memcpy(buf, read.value->data(), read.value->size());
    return static_cast<int>(read.value->size());
}

}  // namespace lumora::login
