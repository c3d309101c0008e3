#pragma once
// The order of people's and groups' names: a Chinese-aware, locale-aware comparison (pinyin
// order for Han characters, then Latin letters without regard to case, as in the zh_CN
// convention), offered to SQLite as the collation "LMLocalized".
//
// The collation is registered on each connection that sorts names and is used only in
// ORDER BY clauses, never in a column definition or an index: the store files stay readable
// by any SQLite tool that does not know it.
//
// Qt built with ICU (Debian's) carries the collation data in libicudata and needs no system
// locale. A Qt without ICU collates only in the process's C library locale; when the probe
// below finds no Chinese-aware order, names fall back to a case-insensitive comparison of
// their UTF-16 code units (a fixed, total order), with case and then the exact code units
// deciding ties.
#include <QString>
#include <QStringView>
#include <memory>

struct sqlite3;

namespace lumora::store {

class NameCollation {
  public:
    enum class Mode {
        Locale,    // QCollator for zh_CN
        Fallback,  // case-insensitive code-unit order
    };

    // Locale mode when QCollator orders Chinese names by pinyin here, else Fallback.
    NameCollation();
    explicit NameCollation(Mode mode);
    ~NameCollation();
    NameCollation(const NameCollation&) = delete;
    NameCollation& operator=(const NameCollation&) = delete;

    Mode mode() const { return mode_; }
    // <0, 0 or >0. Thread contract: one object per connection, used under the store's lock
    // (the collator is not shared between threads).
    int compare(QStringView a, QStringView b) const;

    // Whether QCollator gives a Chinese-aware order in this process.
    static bool localeCollationWorks();

    // The collation's name in SQL: "... ORDER BY ContactName COLLATE LMLocalized".
    static constexpr const char* kName = "LMLocalized";
    // Registers a new collation object on `db` (owned by the connection from then on).
    // False when SQLite refuses it.
    static bool registerOn(sqlite3* db, Mode mode);
    static bool registerOn(sqlite3* db);

  private:
    struct Impl;
    Mode mode_;
    std::unique_ptr<Impl> d_;
};

}  // namespace lumora::store
