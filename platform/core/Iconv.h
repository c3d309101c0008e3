#pragma once
// One iconv descriptor, closed with its owner. Descriptors keep conversion state and are not
// shared between threads: open one per conversion.
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

class IconvHandle {
  public:
    IconvHandle(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok())
            ::iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// `in` converted whole from `from` to `to`; nullopt when iconv knows either name not, or at the
// first sequence that `from` does not have, that ends cut short, or that `to` cannot carry.
// Nothing is replaced or skipped.
inline std::optional<std::string> convertStrictly(const char* to, const char* from,
                                                  std::string_view in) {
    IconvHandle cd(to, from);
    if (!cd.ok())
        return std::nullopt;
    std::string out(in.size() + in.size() / 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t used = 0;
    for (bool flushed = false; !flushed;) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        // Once the input is consumed, a call without input ends a stateful encoding's shift.
        const bool flushing = srcLeft == 0;
        const std::size_t r = flushing ? ::iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft)
                                       : ::iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1))
            flushed = flushing;
        else if (errno == E2BIG)
            out.resize(out.size() * 2);
        else
            return std::nullopt;  // EILSEQ, or EINVAL: a sequence cut short at the end
    }
    out.resize(used);
    return out;
}

}  // namespace lumora
