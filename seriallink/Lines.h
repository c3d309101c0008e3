#pragma once
// Framing of the card's output into lines. Pure functions and value types over bytes: no
// port, no threads.
//
// The card frames every line as CR LF <text> CR LF. A line here starts at the CR LF that ended
// the line before it and runs up to the next CR LF, so that the concatenation of all lines is
// exactly what the card sent (minus the echo). For "\r\n+CSQ: 20,99\r\n\r\nOK\r\n" the lines
// are "\r\n+CSQ: 20,99", "\r\n" and "\r\nOK"; the final "\r\n" opens the next line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vserial {

// The name a line is matched by: the text before the first ":" (the text after it when ":"
// comes first; the whole line without one), spaces, CR and LF removed at both ends, one
// leading "+", "^" or "$" removed, every space and "/" replaced by "-".
// "\r\n+CME ERROR: 16" -> "CME-ERROR"; "\r\nOK" -> "OK"; "\r\n" -> "".
std::string FormatName(std::string_view line);

// Pieces of a token list between "|": "" gives none, a final "|" no empty piece, a leading "|"
// an empty first piece. "OK|CPIN" -> {"OK", "CPIN"}.
std::vector<std::string> SplitTokens(std::string_view text);

struct DataString {
    const char* data = nullptr;
    std::size_t length = 0;
    std::string_view View() const { return {data, length}; }
};

struct BufferData {
    std::string name;  // FormatName(line)
    DataString line;   // the line, starting with the CR LF that ended the line before
    DataString rest;   // from the line's start to the end of the text
    std::size_t advance = 0;
    bool terminated = false;  // a CR LF follows the line
    explicit operator bool() const { return line.length != 0; }
};

// Splits a text into lines, one per call. The last line of the text may be unterminated.
class CBufferCmd {
  public:
    explicit CBufferCmd(std::string_view text) : text_(text) {}
    virtual ~CBufferCmd() = default;
    // The line at the current position (false when none is left); Step moves past it.
    virtual BufferData operator()() const;
    void Step(const BufferData& line) { pos_ += line.advance; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// One line handed to the dispatcher, and the port's write count when its first byte (after the
// CR LF it starts with) was read.
struct RecvLine {
    std::string_view text;  // valid until the next call on the assembler
    std::string name;
    uint64_t mark = 0;
};

// Joins what the port reads into whole lines before they are matched: a line that arrives in
// two reads ("O", then "K\r\n") is handed on once, whole. A line is whole at the CR LF that
// ends it. Two unterminated texts are handed on at once, since nothing more comes until the
// link writes: the card's text-entry prompt ("\r\n> "), and a run without CR LF longer than
// the limit (noise that would otherwise grow without bound).
class CLineAssembler {
  public:
    static constexpr std::size_t kDefaultLimit = 64 * 1024;
    explicit CLineAssembler(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    // Appends bytes read while the port's write count was `mark` (never decreasing).
    void Append(std::string_view bytes, uint64_t mark);
    // Removes the first occurrence of `echo` among the bytes not yet handed on that were read
    // at `fromMark` or later. True when it was found.
    bool RemoveEcho(std::string_view echo, uint64_t fromMark);
    // The next whole line, or nothing until more bytes come.
    std::optional<RecvLine> Next();
    void Reset();
    std::size_t Pending() const { return buf_.size() - pos_; }

  private:
    uint64_t MarkAt(std::size_t offset) const;
    void Compact();

    std::size_t limit_;
    std::string buf_;
    std::size_t pos_ = 0;
    // (offset in buf_ where a read's bytes begin, the write count then), ascending.
    std::vector<std::pair<std::size_t, uint64_t>> marks_;
};

}  // namespace vserial
