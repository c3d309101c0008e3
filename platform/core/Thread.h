#pragma once
#include <string_view>

namespace lumora {
// Names the calling thread for debuggers and `top -H`; Linux keeps 15 bytes, so longer names
// are cut (at a UTF-8 character boundary).
void setCurrentThreadName(std::string_view name);
}  // namespace lumora
