#pragma once
// The HTML meta-refresh redirect that some of the operator's pages answer with instead of an
// HTTP redirect. Pure functions over the page's bytes (any thread, no I/O).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::web {

// The page as UTF-8 text: the bytes as they are when they are valid UTF-8, else decoded from
// GB 18030, else GB 2312, else Mac Roman (which takes every byte). Empty input gives nullopt.
std::optional<std::string> decodePage(std::string_view body);

// How much of a page the meta-refresh scan reads: the redirect stands in the page's head, and
// a page of many megabytes is not copied and decoded whole to find it.
inline constexpr std::size_t kMetaRefreshScanBytes = 64 * 1024;

// The address of a meta refresh in the first kMetaRefreshScanBytes of `body`: after
// `http-equiv="refresh"` (any case), the text between the next "url=" and the next double
// quote, in its original case. Only an absolute http or https address of printable ASCII
// counts; anything else (no marker, javascript:, file:, a relative or non-ASCII address, a
// marker further down the page) gives nullopt, and the page stands as the answer.
std::optional<std::string> findMetaRefreshUrl(std::string_view body);

}  // namespace lumora::web
