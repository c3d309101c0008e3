/*
 * Turns the bytes of separate reads into lines with a name to match by, using one buffer, a read
 * position and a list of where the bytes of a read begin and which write count they came under.
 * Append adds bytes, RemoveEcho cuts out the echo, and Next hands out lines until no whole one is
 * left. The echo has to go before Next passes it, because the search starts no earlier than the
 * read position.
 */
#include "seriallink/Lines.h"

#include <algorithm>

namespace vserial {
namespace {

constexpr std::string_view kCrLf = "\r\n";

bool IsTrimmed(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

}  // namespace

std::string FormatName(std::string_view line) {
    std::string_view s = line;
    const auto colon = s.find(':');
    if (colon == 0) {
        s.remove_prefix(1);
    } else if (colon != std::string_view::npos) {
        s = s.substr(0, colon);
    }
    while (!s.empty() && IsTrimmed(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back()))
        s.remove_suffix(1);
    // Done after trimming, since the sign usually follows the CR LF. One sign goes at most: "++X"
    // becomes "+X".
    if (!s.empty() && (s.front() == '+' || s.front() == '^' || s.front() == '$'))
        s.remove_prefix(1);
    std::string name(s);
    std::replace(name.begin(), name.end(), ' ', '-');
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

std::vector<std::string> SplitTokens(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        // Two bars in a row give an empty piece: "A||B" yields "A", "" and "B".
        pieces.emplace_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return pieces;
}

BufferData CBufferCmd::operator()() const {
    BufferData d;
    if (pos_ >= text_.size())
        return d;
    const std::string_view rest = text_.substr(pos_);
    // The search has to skip the opening CR LF. Otherwise it would be found at 0, giving an empty
    // line and no advance. For "\r\n\r\nOK\r\n" it starts at 2 and finds the next CR LF there, so
    // the line is a bare "\r\n".
    const std::size_t from = rest.substr(0, 2) == kCrLf ? 2 : 0;
    const auto end = rest.find(kCrLf, from);
    const std::size_t len = end == std::string_view::npos ? rest.size() : end;
    d.line = {rest.data(), len};
    d.rest = {rest.data(), rest.size()};
    d.advance = len;
    d.terminated = end != std::string_view::npos;
    d.name = FormatName(d.line.View());
    return d;
}

void CLineAssembler::Append(std::string_view bytes, uint64_t mark) {
    if (bytes.empty())
        return;
    // Drops consumed bytes first, so the new mark's offset counts from the first unread byte. This
    // moves the buffer, which is why a line's text must be used before the next call.
    Compact();
    marks_.emplace_back(buf_.size(), mark);
    buf_.append(bytes);
}

uint64_t CLineAssembler::MarkAt(std::size_t offset) const {
    uint64_t mark = 0;
    for (const auto& [start, m] : marks_) {
        if (start > offset)
            break;
        // When two marks share an offset the later one wins.
        mark = m;
    }
    return mark;
}

bool CLineAssembler::RemoveEcho(std::string_view echo, uint64_t fromMark) {
    if (echo.empty())
        return false;
    std::size_t from = buf_.size();
    for (const auto& [start, m] : marks_) {
        if (m >= fromMark) {
            from = std::max(start, pos_);
            break;
        }
    }
    if (from >= buf_.size())
        return false;
    // Searches the joined bytes, so an echo split over two reads is found once its second half is
    // in.
    const auto at = buf_.find(echo, from);
    if (at == std::string::npos)
        return false;
    buf_.erase(at, echo.size());
    // Reads that began inside or after the removed bytes move back with them.
    for (auto& [start, m] : marks_) {
        // With 5 bytes removed at 2, a read that began at 4 now begins at 2, and one that began at
        // 10 begins at 5.
        if (start > at)
            start = start >= at + echo.size() ? start - echo.size() : at;
    }
    // A read that lay wholly inside the echo is gone: drop marks that now repeat an offset,
    // keeping the later one (the bytes at that offset were read last).
    for (std::size_t i = 0; i + 1 < marks_.size();) {
        if (marks_[i].first == marks_[i + 1].first) {
            marks_.erase(marks_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return true;
}

std::optional<RecvLine> CLineAssembler::Next() {
    if (pos_ >= buf_.size())
        return std::nullopt;
    CBufferCmd split(std::string_view(buf_).substr(pos_));
    BufferData d = split();
    if (!d)
        return std::nullopt;
    if (!d.terminated) {
        // The card's text-entry prompt is never followed by CR LF: it waits for the text.
        const bool prompt = d.name == ">";
        if (!prompt && d.line.length <= limit_)
            return std::nullopt;
    }
    // A line's leading CR LF ended the line before it; its own bytes begin after that.
    const bool leadingCrLf = d.line.length > 2 && d.line.View().substr(0, 2) == kCrLf;
    // If the CR LF came under count 3 and "OK" under 4, the line gets 4, so a fresh reply is not
    // taken for an old one. A bare CR LF has length 2 and keeps the count of its own first byte.
    RecvLine line{d.line.View(), std::move(d.name), MarkAt(pos_ + (leadingCrLf ? 2 : 0))};
    pos_ += d.advance;
    return line;
}

void CLineAssembler::Reset() {
    buf_.clear();
    marks_.clear();
    pos_ = 0;
}

void CLineAssembler::Compact() {
    if (pos_ == 0)
        return;
    buf_.erase(0, pos_);
    std::vector<std::pair<std::size_t, uint64_t>> kept;
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        // The last read has no successor to bound it, so its mark is kept even when its bytes are
        // used up.
        const std::size_t end = i + 1 < marks_.size() ? marks_[i + 1].first : std::string::npos;
        if (end != std::string::npos && end <= pos_)
            continue;  // wholly consumed
        // With pos_ 10 and reads at 0, 6 and 14, the first is dropped, the second is cut to offset
        // 0 and the third moves to 4.
        kept.emplace_back(marks_[i].first > pos_ ? marks_[i].first - pos_ : 0, marks_[i].second);
    }
    marks_ = std::move(kept);
    pos_ = 0;
}

}  // namespace vserial
