#pragma once
// One iconv descriptor, closed with its owner. Descriptors keep conversion state and are not
// shared between threads: open one per conversion.
#include <iconv.h>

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

}  // namespace lumora
