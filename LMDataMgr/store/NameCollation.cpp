#include "LMDataMgr/store/NameCollation.h"

#include <sqlite3.h>

#include <QCollator>
#include <QLocale>

namespace lumora::store {

struct NameCollation::Impl {
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
};

namespace {

int fallbackCompare(QStringView a, QStringView b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded : a.compare(b, Qt::CaseSensitive);
}

int sqliteCompare(void* self, int lengthA, const void* a, int lengthB, const void* b) {
    // Lengths are in bytes of UTF-16 text (SQLITE_UTF16_ALIGNED: native order, aligned).
    const QStringView va(static_cast<const char16_t*>(a), lengthA / 2);
    const QStringView vb(static_cast<const char16_t*>(b), lengthB / 2);
    return static_cast<const NameCollation*>(self)->compare(va, vb);
}

void destroyCollation(void* self) {
    delete static_cast<NameCollation*>(self);
}

}  // namespace

bool NameCollation::localeCollationWorks() {
    static const bool works = [] {
        Impl probe;
        // Pinyin puts 李 (li) before 张 (zhang); code-unit order puts U+5F20 before U+674E.
        // Case is secondary: "abc" before "Abd".
        return probe.collator.compare(u"李", u"张") < 0 &&
               probe.collator.compare(u"abc", u"Abd") < 0;
    }();
    return works;
}

NameCollation::NameCollation()
    : NameCollation(localeCollationWorks() ? Mode::Locale : Mode::Fallback) {}

NameCollation::NameCollation(Mode mode) : mode_(mode) {
    if (mode_ == Mode::Locale) {
        d_ = std::make_unique<Impl>();
        // QCollator sets its collator up on the first comparison; do it now, so that later
        // comparisons only read.
        (void)d_->collator.compare(u"a", u"b");
    }
}

NameCollation::~NameCollation() = default;

int NameCollation::compare(QStringView a, QStringView b) const {
    if (mode_ == Mode::Locale) {
        const int c = d_->collator.compare(a, b);
        // Texts that the collator holds equal (ignorable characters, canonical equivalents)
        // still get one fixed order, so ORDER BY is the same on every run.
        if (c != 0)
            return c;
        return a.compare(b, Qt::CaseSensitive);
    }
    return fallbackCompare(a, b);
}

bool NameCollation::registerOn(sqlite3* db, Mode mode) {
    auto* collation = new NameCollation(mode);
    if (sqlite3_create_collation_v2(db, kName, SQLITE_UTF16_ALIGNED, collation, sqliteCompare,
                                    destroyCollation) == SQLITE_OK)
        return true;
    // Unlike its other interfaces, SQLite does not call the destructor when this one fails.
    delete collation;
    return false;
}

bool NameCollation::registerOn(sqlite3* db) {
    return registerOn(db, localeCollationWorks() ? Mode::Locale : Mode::Fallback);
}

}  // namespace lumora::store
