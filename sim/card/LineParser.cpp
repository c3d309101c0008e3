#include "sim/card/LineParser.h"

namespace lumora::sim {

std::optional<CardLineParser::Event> CardLineParser::next() {
    for (;;) {
        if (mode_ == Mode::Body) {
            // A long message's part starts with a 6-byte concatenation header (05 00 03 ref
            // total seq) whose numbers may be any byte: the end is looked for after it.
            std::size_t from = 0;
            if (pending_.size() >= 3 &&
                pending_.compare(0, 3, std::string("\x05\x00\x03", 3)) == 0) {
                if (pending_.size() < 6)
                    return std::nullopt;
                from = 6;
            }
            std::size_t end = std::string::npos;
            if (unit_ == 2) {
                for (std::size_t i = from; i + 1 < pending_.size(); i += 2) {
                    const char c = pending_[i + 1];
                    if (pending_[i] == '\0' && (c == '\x1a' || c == '\x1b')) {
                        end = i + 1;
                        break;
                    }
                }
            } else {
                end = pending_.find_first_of("\x1a\x1b", from);
            }
            if (end == std::string::npos) {
                if (pending_.size() <= kMaxBody)
                    return std::nullopt;
                pending_.clear();
                mode_ = Mode::Command;
                return Event{Event::Kind::Cancel, {}};
            }
            // A UCS-2 text ends before the zero byte of its 00 1A.
            Event e{pending_[end] == '\x1a' ? Event::Kind::Body : Event::Kind::Cancel,
                    pending_.substr(0, unit_ == 2 ? end - 1 : end)};
            if (e.kind == Event::Kind::Cancel)
                e.text.clear();
            pending_.erase(0, end + 1);
            unit_ = 1;
            mode_ = Mode::Command;
            return e;
        }
        // What comes before a command (the LF of a CR LF, blanks) is not part of it.
        const auto first = pending_.find_first_not_of("\n ");
        pending_.erase(0, first == std::string::npos ? pending_.size() : first);
        const auto cr = pending_.find('\r');
        if (cr == std::string::npos) {
            if (pending_.size() <= kMaxLine)
                return std::nullopt;
            Event e{Event::Kind::Command, pending_};
            pending_.clear();
            return e;
        }
        std::string line = pending_.substr(0, cr);
        pending_.erase(0, cr + 1);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.empty())
            continue;  // an empty line gets no answer
        return Event{Event::Kind::Command, std::move(line)};
    }
}

}  // namespace lumora::sim
