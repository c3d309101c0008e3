/*
 * Finds a pinyin initial by subtraction: U+4E00 reads entry 0, U+9FA5 entry 20901.
 */
#include "LMDataMgr/sync/PinyinTable.h"

extern "C" char pinyinFirstLetter(unsigned short hanzi) {
    if (hanzi >= lumora::sync::kPinyinFirst && hanzi <= lumora::sync::kPinyinLast)
        return lumora::sync::kPinyinInitials[hanzi - lumora::sync::kPinyinFirst];
    return static_cast<char>(hanzi & 0xFF);
}
