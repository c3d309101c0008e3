#pragma once
// Where a plug-in bundle's code may come from: the checks the loader makes before it reads or
// runs anything of a bundle. Standard C++ (POSIX), no Qt.
//
// A bundle is named by a path relative to the plug-ins folder whose components are plain names
// (not empty, no leading ".", no control characters) and whose last component ends ".bundle"
// (the client's plug-in list allows one component only). For "X.bundle" the library is
// "X.bundle/X.so". Refused:
// - BadName: any other name ("../x.bundle", "/abs/x.bundle", "a//b.bundle", "x.so", ...);
// - NotFound: the plug-ins folder, the bundle folder or the library missing or of the wrong kind;
// - OutsideFolder: the real path of the bundle folder or of the library (symbolic links
//   resolved) not inside the real plug-ins folder;
// - Untrusted: the plug-ins folder, a folder on the way to the bundle or to the library, or the
//   library itself owned by someone other than root or the effective user, or group- or
//   world-writable (mode bits; holding the write right alone does not count).
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

enum class BundleError {
    BadName,
    NotFound,
    OutsideFolder,
    Untrusted,
    NotAPlugin,      // no plug-in metadata in the library
    WrongInterface,  // metadata of another interface, or malformed "PrincipalClass"
    LoadFailed,      // the dynamic loader refused it (missing symbols, ...)
    NotABundle,      // loaded, but its root object is not an LMBundle
};
const char* toString(BundleError error);

// True for one plain component ending ".bundle".
bool isPlainBundleName(std::string_view name);

struct BundlePathCheck {
    std::optional<BundleError> error;  // empty when the bundle may be loaded
    std::string detail;                // the offending path or name, for a log line
    std::string bundleDir;             // real path of the bundle folder
    std::string library;               // real path of its library
    bool ok() const { return !error; }
};

BundlePathCheck checkBundlePath(const std::string& pluginsDir, const std::string& relativePath);

}  // namespace lumora
