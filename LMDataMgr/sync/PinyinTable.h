#pragma once
// The initial letters of the pinyin of the CJK unified ideographs U+4E00..U+9FA5, and the
// framework's exported C function that reads them.
#include <cstddef>

namespace lumora::sync {

constexpr unsigned kPinyinFirst = 0x4E00;
constexpr unsigned kPinyinLast = 0x9FA5;
constexpr std::size_t kPinyinTableSize = kPinyinLast - kPinyinFirst + 1;  // 20902

// One lower-case letter per ideograph, indexed by code unit - 0x4E00 (PinyinTable.cpp, generated
// by make_pinyin_table.py), plus the string's terminating zero.
extern const char kPinyinInitials[kPinyinTableSize + 1];

}  // namespace lumora::sync

extern "C" {

// The initial of the ideograph's most common reading ("a".."z") for U+4E00..U+9FA5; any other
// code unit gives itself cut to its low 8 bits (ASCII letters and digits stay as they are).
// Any thread.
__attribute__((visibility("default"))) char pinyinFirstLetter(unsigned short hanzi);
}
