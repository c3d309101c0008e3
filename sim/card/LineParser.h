#pragma once
// The card's own reading of what the host writes (it shares nothing with the link): command
// lines ended by CR, and, after a text-entry prompt, a body ended by Ctrl-Z (or cancelled by
// ESC). Pure: bytes in, events out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::sim {

class CardLineParser {
  public:
    enum class Mode { Command, Body };
    struct Event {
        enum class Kind { Command, Body, Cancel };
        Kind kind;
        std::string text;  // the command line without CR; the body without Ctrl-Z
    };
    // Longer runs without an end are handed on as they are (and answered ERROR), so noise
    // cannot grow the buffer without bound.
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::size_t kMaxBody = 64 * 1024;

    void feed(std::string_view bytes) { pending_.append(bytes); }
    // The next event, or nothing until more bytes come. After a Body or Cancel the mode is
    // Command again; the card switches to Body after it sent a prompt.
    std::optional<Event> next();
    // `unit` 2: the body is UCS-2, ended (or cancelled) by the unit 00 1A (00 1B) at an even
    // offset, so that a character such as U+4E1A does not end it.
    void setMode(Mode m, int unit = 1) {
        mode_ = m;
        unit_ = unit == 2 ? 2 : 1;
    }
    Mode mode() const { return mode_; }

  private:
    std::string pending_;
    Mode mode_ = Mode::Command;
    int unit_ = 1;
};

}  // namespace lumora::sim
