#pragma once
// A log file of the suite ("Lumora.log", "Device.log"): the file rules of LMLogC.h, lines of
// the form "<20-character time text> <text>\n" (a second blank before the text).
//
// Standard C++ only (no Qt), so libraries that link no other deliverable compile it in: their
// CMake target links the static library LMLogWriter (this class and LMLogC.h) PRIVATE.
// Qt callers pass a QString directly: any text type with isNull() and toUtf8() is accepted,
// and a null text writes nothing, like a nil text.
//
// Thread contract: WriteLog() may be called from any thread at any time; each line is one
// write call on a descriptor opened for appending, so lines never mix. openFile() and close()
// belong to the owner, called while no other thread writes through this object.
#include <atomic>
#include <concepts>
#include <string>
#include <string_view>

class LMLog {
  public:
    // No file: every WriteLog() answers false.
    LMLog();
    // Opens `path` (openFile); the object exists even when that failed.
    explicit LMLog(const std::string& path);
    // Closes the file.
    ~LMLog();
    LMLog(const LMLog&) = delete;
    LMLog& operator=(const LMLog&) = delete;

    // Opens through openLogFile() (rotation included), closing a file opened before. On
    // failure prints "open file:<path> error:<errno>" to standard error and answers false.
    bool openFile(const std::string& path);
    // Closes the file when open; fileHandle() is -1 afterwards.
    void close();

    // Appends one line. False when no file is open, for a null text, or when nothing could be
    // written. `text` is UTF-8.
    bool WriteLog(std::string_view text);
    bool WriteLog(const char* text);  // null: false
    bool WriteLog(const std::string& text) { return WriteLog(std::string_view(text)); }
    template <class Text>
    requires requires(const Text& t) {
        { t.isNull() } -> std::convertible_to<bool>;
        t.toUtf8();
    }
    bool WriteLog(const Text& text) {
        if (text.isNull())
            return false;
        const auto utf8 = text.toUtf8();
        return WriteLog(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }

    // The open descriptor, or -1 when no file is open.
    int fileHandle() const { return fd_.load(); }

  private:
    std::atomic<int> fd_{-1};
};
