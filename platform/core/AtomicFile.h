#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go to a temporary
// file in the same folder, which is flushed to disk and renamed over the target; the folder
// is flushed too. On any failure the previous file is untouched and the temporary removed.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace lumora {

struct FileResult {
    bool ok = false;
    int error = 0;        // errno of the failing step
    std::string message;  // "<step> <path>: <strerror>"
    explicit operator bool() const { return ok; }
};

// `mode` is applied to the new file (0600 for anything holding account data).
FileResult writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The same with the bytes given piece by piece, for files too large to hold whole: `produce`
// hands each piece to the sink (which returns false once writing failed) and returns false
// to give up, which leaves the previous file untouched.
using ByteSink = std::function<bool(std::string_view)>;
FileResult writeFileAtomically(const std::string& path,
                               const std::function<bool(const ByteSink&)>& produce,
                               mode_t mode = 0600);

// Reads a whole file. Fails with the errno of open/read.
FileResult readWholeFile(const std::string& path, std::string& out);

// Creates the folder and missing parents; the folders it creates get `mode`.
FileResult makeFolders(const std::string& path, mode_t mode = 0700);

}  // namespace lumora
