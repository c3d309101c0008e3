#pragma once
// The four contact file layouts as column tables, with the one CSV writer and reader and the one
// vCard writer and reader they share.
//
//   1100 generic CSV   33 columns, joined by ","
//   1101 Foxmail CSV   36 columns, joined by ","
//   1102 Outlook CSV   92 columns, every field and header name in double quotes, a "," after the
//                      last field of a row (not of the header)
//   1103 vCard 3.0     one card per contact, 15 property lines
//
// Writing: a CSV value holding ",", a double quote or a line break is enclosed in double quotes
// with its quotes doubled (RFC 4180); a vCard value has "\", ",", ";" and line breaks escaped
// (vCard 3.0). Values without those characters are written exactly as they are, so files of
// clean contacts are byte for byte the plain layouts.
//
// Reading is lenient (files of other programs and of older versions, which never quoted): a
// field is a quoted field only when its closing quote is found; unquoted fields are taken
// exactly as they are, without trimming.
//
// Pure functions over text, any thread.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace lumora::contactfiles {

enum class FileType : int { GenericCsv = 1100, FoxmailCsv = 1101, OutlookCsv = 1102, VCard = 1103 };

// The file type of a number, nullopt for numbers outside 1100-1103.
std::optional<FileType> fileTypeFromNumber(qint64 number);

struct Column {
    const char16_t* header;  // CSV: the column name; vCard: the line prefix ("TEL;CELL;VOICE:")
    const char* property;    // the row model's property
    const char* attribute;   // the Contact attribute it carries; nullptr: always empty
};

struct Layout {
    FileType type;
    std::span<const Column> columns;
    int keyColumn;  // the column of the key number (the one that carries Mobile)
    bool quoteAll;  // Outlook: every field quoted, a "," after the last field of a row
};

const Layout& layout(FileType type);

// The column of a property (index into layout.columns), -1 when the layout has none.
int columnOfProperty(const Layout& layout, QStringView property);

// ---- CSV ----

// The layout's header line with its line feed.
QString csvHeaderLine(const Layout& layout);

// One row without its line end; `values` holds one text per column (missing ones are empty).
QString joinCsvRow(const Layout& layout, const QStringList& values);
// The same row appended to `out` (a whole file's text built in one buffer).
void appendCsvRow(QString& out, const Layout& layout, const QStringList& values);

// Whether a value must be quoted: it holds ",", a double quote or a line break.
bool csvNeedsQuotes(QStringView value);

// Where a CSV file's header was found: the layout and the position after its line end.
struct CsvHeader {
    FileType type;
    qsizetype bodyStart;
};
// Looks for the generic, then the Foxmail, then the Outlook header line, followed by "\n" or
// "\r\n", anywhere in the text.
std::optional<CsvHeader> findCsvHeader(QStringView text);

struct CsvField {
    QString text;         // unquoted, doubled quotes undone
    bool quoted = false;  // it was a quoted field
};
using CsvRecord = std::vector<CsvField>;

// Splits a CSV body into records at line breaks outside quoted fields (LF, CR, CRLF, U+0085,
// U+2028, U+2029) and into fields at ",". Empty lines give no record.
std::vector<CsvRecord> splitCsvRecords(QStringView body);
// The same records handed to `take` one at a time, in order, none kept.
void forEachCsvRecord(QStringView body, const std::function<void(CsvRecord&&)>& take);

// The layout's values of one record: nullopt when it has fewer fields than the layout has
// columns (the Outlook layout's trailing "," is not needed). Further fields are ignored. Outlook
// fields that were not quoted lose every double quote (what other programs' files need).
std::optional<QStringList> readCsvRow(const Layout& layout, const CsvRecord& record);

// ---- vCard ----

// The card of one contact: "BEGIN:VCARD", "VERSION:3.0", the 15 property lines, "END:VCARD",
// each line ending with a line feed.
QString writeVCard(const QStringList& values);
// The same card appended to `out`.
void appendVCard(QString& out, const QStringList& values);

// vCard 3.0 text escaping and its reverse (which also reads "\N" and leaves an unknown escape
// as it stands).
QString escapeVCardValue(QStringView value);
QString unescapeVCardValue(QStringView value);

// The values of one card text (the lines between "VERSION:3.0" and "END:VCARD"): for each
// property, the rest of the first line that begins with its prefix (ASCII letters compared
// without case), unescaped; empty when no line does. Lines may end in LF, CRLF or CR; a line
// that begins with a blank or a tab continues the one before (vCard folding).
QStringList readVCard(QStringView cardText);

}  // namespace lumora::contactfiles
