#pragma once
#include <string>

namespace lumora::test {

// A fresh private folder under $TMPDIR (or /tmp), removed with everything in it when the
// object dies, unless LUMORA_KEEP_TMP is set (then its path is printed).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes (replaces) a file below the folder, creating parent folders; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    static std::string read(const std::string& path);

private:
    std::string path_;
};

}  // namespace lumora::test
