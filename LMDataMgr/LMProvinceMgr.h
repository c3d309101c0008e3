#pragma once
// The province table: which province issued a phone number (by its first 7 digits), and the
// province names in display order for the account dialogs.
//
// Resources (read once, never written): "province.dat" (UTF-8 lines "<prefix>,<code>"),
// "LMProvinceInfo.plist" (dictionary code -> name), "LMProvinceOrder.dat" (one code per
// line). The code "zx" is the national centre; its name is the localised "全国中心".
//
// Thread contract: read-only after construction; every method may be called from any thread.
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>

namespace lumora::province {
// "province.dat": prefix -> code; lines that do not split into exactly two fields at ","
// are skipped; a later line replaces an earlier one with the same prefix.
QHash<QString, QString> parsePrefixes(QByteArrayView utf8);
// "LMProvinceOrder.dat": the lines (split at line feeds, the empty last line included).
QStringList parseOrder(QByteArrayView utf8);
}  // namespace lumora::province

class LMProvinceMgr {
  public:
    // Loaded from the client's Resources folder on the first call.
    static LMProvinceMgr& defaultProvinceMgr();

    // Loads the three resources from `resourceFolder` (tests and tools).
    explicit LMProvinceMgr(const QString& resourceFolder);

    // The province name of a number's first 7 characters; the national-centre name for
    // numbers of 6 characters or fewer and unknown prefixes; empty when the code has no name.
    QString provinceNameForNumber(const QString& number) const;
    // The code of the first province (in code order) whose name equals `name`; "zx" when none.
    QString provinceCodeForName(const QString& name) const;
    // The name of `code`, or the national-centre name when it has none.
    QString provinceNameForCode(const QString& code) const;
    // Province names in display order; built on the first call and kept.
    QStringList getProvinces() const;

  private:
    void loadProvinceInfoFromFile(const QString& resourceFolder);

    QVariantMap provinceInfo_;
    QHash<QString, QString> numberProvince_;
    QStringList arrKeyOrder_;
    mutable std::once_flag provincesOnce_;
    mutable QStringList arrProvinceName_;
};
