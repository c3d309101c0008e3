/*
 * Turns a relative bundle name into the real paths of its folder and library, or into the first
 * reason to refuse it. The name is checked as text before the disk is touched. The plug-ins
 * folder, the bundle folder and the library are then resolved and tested for kind, the latter two
 * also for lying inside the first, and owners and mode bits come last. Those later steps compare
 * paths as strings, so they need both sides to be real paths already.
 */
#include "platform/bundle/BundlePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lumora {
namespace {

constexpr std::string_view kExtension = ".bundle";

// The leading-dot test also covers "." and "..", so a name built from plain components cannot
// climb out of its folder as text.
bool isPlainComponent(std::string_view c) {
    if (c.empty() || c.front() == '.')
        return false;
    for (const char ch : c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters below 0x20.
        const auto u = static_cast<unsigned char>(ch);
        if (u == '/' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

// Empty pieces are kept so that the caller can refuse them: "a//b" gives "a", "", "b", and
// "X.bundle/" ends in "". There is at least one piece even for an empty path, which parts.back()
// relies on. The views point into the caller's string.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return out;
        start = slash + 1;
    }
}

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

bool isInside(const std::string& path, const std::string& folder) {
    // The real plug-ins folder may be "/" only in a broken set-up; the prefix test still holds.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Only root and the user running the client may have put or changed code here: anyone else able
// to write to one of these would choose what the client runs.
bool isTrusted(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined counts as untrusted.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `target` and every folder above it up to and including `root` (all real paths).
std::optional<std::string> firstUntrusted(const std::string& root, std::string target) {
    while (true) {
        if (!isTrusted(target))
            return target;
        // With root "/a/PlugIns", the target "/a/PlugIns/sub/X.bundle" is tested first, then
        // "/a/PlugIns/sub", then the root, where the walk ends.
        if (target == root || !isInside(target, root))
            return std::nullopt;
        const auto slash = target.find_last_of('/');
        // A slash at index 0 is kept, so the parent of "/a" becomes "/" and not an empty string.
        target.erase(slash == 0 ? 1 : slash);
    }
}

BundlePathCheck refuse(BundleError error, std::string detail) {
    BundlePathCheck out;
    out.error = error;
    out.detail = std::move(detail);
    return out;
}

bool isKind(const std::string& path, mode_t kind) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

const char* toString(BundleError error) {
    switch (error) {
        case BundleError::BadName:
            return "not a plain bundle name";
        case BundleError::NotFound:
            return "not found";
        case BundleError::OutsideFolder:
            return "outside the plug-ins folder";
        case BundleError::Untrusted:
            return "writable by others";
        case BundleError::NotAPlugin:
            return "no plug-in metadata";
        case BundleError::WrongInterface:
            return "metadata of another interface";
        case BundleError::LoadFailed:
            return "cannot be loaded";
        case BundleError::NotABundle:
            return "root object is not a bundle";
    }
    // Reached only for a value outside the enumerators. Without a default label the compiler can
    // warn when a new one has no case.
    return "?";
}

bool isPlainBundleName(std::string_view name) {
    return isPlainComponent(name) && name.size() > kExtension.size() &&
           name.substr(name.size() - kExtension.size()) == kExtension;
}

BundlePathCheck checkBundlePath(const std::string& pluginsDir, const std::string& relativePath) {
    const auto parts = split(relativePath);
    for (const auto& p : parts) {
        if (!isPlainComponent(p))
            return refuse(BundleError::BadName, relativePath);
    }
    const std::string_view name = parts.back();
    if (!isPlainBundleName(name))
        return refuse(BundleError::BadName, relativePath);

    const auto root = realPath(pluginsDir);
    if (!root || !isKind(*root, S_IFDIR))
        return refuse(BundleError::NotFound, pluginsDir);

    const std::string given = *root + "/" + relativePath;
    const auto bundleDir = realPath(given);
    if (!bundleDir)
        return refuse(BundleError::NotFound, given);
    // Tested before the kind, so a link leading out is reported as OutsideFolder whatever it
    // points to.
    if (!isInside(*bundleDir, *root))
        return refuse(BundleError::OutsideFolder, given);
    if (!isKind(*bundleDir, S_IFDIR))
        return refuse(BundleError::NotFound, given);

    // "X.bundle" has 8 characters and the extension 7, which leaves "X". The stem comes from the
    // requested name, so a bundle reached through a link needs a library named after the link.
    const std::string stem(name.substr(0, name.size() - kExtension.size()));
    const std::string libraryGiven = *bundleDir + "/" + stem + ".so";
    const auto library = realPath(libraryGiven);
    if (!library || !isKind(*library, S_IFREG))
        return refuse(BundleError::NotFound, libraryGiven);
    // The library may be a link of its own, so the bundle folder lying inside proves nothing about
    // it.
    if (!isInside(*library, *root))
        return refuse(BundleError::OutsideFolder, libraryGiven);

    // Both are walked because a linked library may sit in another branch below the root. The
    // bundle folder goes first, so a fault there is the one named.
    for (const auto& target : {*bundleDir, *library}) {
        if (auto bad = firstUntrusted(*root, target))
            return refuse(BundleError::Untrusted, *bad);
    }

    BundlePathCheck out;
    out.bundleDir = *bundleDir;
    out.library = *library;
    return out;
}

}  // namespace lumora
