#include "sim/card/LineParser.h"

namespace lumora::sim {

std::optional<CardLineParser::Event> CardLineParser::next() {
    for (;;) {
        if (mode_ == Mode::Body) {
            const auto end = pending_.find_first_of("\x1a\x1b");
            if (end == std::string::npos) {
                if (pending_.size() <= kMaxBody)
                    return std::nullopt;
                pending_.clear();
                mode_ = Mode::Command;
                return Event{Event::Kind::Cancel, {}};
            }
            Event e{pending_[end] == '\x1a' ? Event::Kind::Body : Event::Kind::Cancel,
                    pending_.substr(0, end)};
            if (e.kind == Event::Kind::Cancel)
                e.text.clear();
            pending_.erase(0, end + 1);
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
