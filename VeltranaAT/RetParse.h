#pragma once
// The named values of a parsed reply or report: one CAtCmdParam per matched line, in reply
// order, held by a CRetParse. Values are bytes with a length (they may hold NUL bytes).
// Not locked: each command call or report owns its own.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vat {

class CAtCmdParam {
  public:
    static constexpr std::size_t kMaxName = 127;
    static constexpr std::size_t kMaxValue = 672;

    virtual ~CAtCmdParam() = default;
    // False (nothing added) for a name or value longer than its field; a name that is already
    // present keeps its first value (true).
    bool AddParam(const char* name, const char* value, unsigned length);
    // Copies at most `capacity` bytes of the value into out (no NUL added); the bytes copied,
    // 0 when the name is absent.
    unsigned GetParam(const char* name, char* out, std::size_t capacity) const;
    std::optional<std::string_view> Find(std::string_view name) const;
    std::size_t Size() const { return values_.size(); }

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

class CRetParse {
  public:
    virtual ~CRetParse() = default;

    int GetResult() const { return result_; }
    void SetResult(int result) { result_ = result; }
    int GetResLines() const { return static_cast<int>(lines_.size()); }
    // Values of a line; 0 for a line out of range.
    int GetParamSize(int line) const;
    // Copies at most `capacity` bytes of the value into out (no NUL added; pass a zeroed
    // buffer); the bytes copied, 0 when out is null, the line out of range or the name absent.
    int GetParam(const char* name, char* out, int line, std::size_t capacity) const;
    // Whether the value is there; out is its decimal number (0 when absent or not a number).
    bool GetParam(const char* name, unsigned& out, int line) const;
    // The value's decimal number, or -1 when absent.
    int GetParam(const char* name, int line) const;
    // The value's bytes.
    std::optional<std::string> GetText(const char* name, int line = 0) const;
    void AddLine(std::shared_ptr<CAtCmdParam> values) { lines_.push_back(std::move(values)); }
    void SetAction(int action) { action_ = action; }
    int GetAction() const { return action_; }
    bool SetResultDoc(char*, bool) { return true; }

  private:
    const CAtCmdParam* Line(int line) const;

    int result_ = 4;
    int action_ = 0;
    std::vector<std::shared_ptr<CAtCmdParam>> lines_;
};

using CRetParsePtr = std::shared_ptr<CRetParse>;

}  // namespace vat
