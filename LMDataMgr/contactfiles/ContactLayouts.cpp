/*
 * Turns contacts, held as one text per column, into file text and back, driven by constant column
 * tables. A CSV is written as csvHeaderLine followed by appendCsvRow for each contact, with the
 * caller adding the row's line end. It is read with findCsvHeader, whose bodyStart tells where the
 * text for forEachCsvRecord begins, and readCsvRow then pairs fields with columns. Cards go
 * through appendVCard and readVCard. Values are matched to columns by position alone, so a value
 * list must keep the order of its table.
 */
#include "LMDataMgr/contactfiles/ContactLayouts.h"

#include <array>

namespace lumora::contactfiles {
namespace {

// Generic layout. MSN_ID travels under "LumoraLIVE" (16), not under "MSN" (18), and
// BusinessMobile under "公司固话" (25): files of earlier versions were written that way, and
// reading uses the same columns, so they read back unchanged.
constexpr Column kGeneric[] = {
    {u"姓名", "name", "ContactName"},
    {u"常用手机", "phoneNumber", "Mobile"},
    {u"常用邮箱", "email", "Email"},
    {u"常用固话", "telephone", "PhoneNumber"},
    {u"常用传真", "fax", "FaxNumber"},
    {u"公司", "company", "Company"},
    {u"生日", "birthday", "Birthday"},
    {u"昵称", "nickname", "ContactNickName"},
    {u"性别", "sex", "Gender"},
    {u"星座", "constellation", "Constellation"},
    {u"血型", "bloodType", "BloodType"},
    {u"个人主页", "personalWeb", nullptr},
    {u"H家电话", "hHomePhone", nullptr},
    {u"蓝讯", "lanXun", nullptr},
    {u"VPN电话", "vpnPhone", nullptr},
    {u"LumoraLIVE", "lumoraLive", "MSN_ID"},
    {u"QQ", "qq", "QQ_ID"},
    {u"MSN", "msn", nullptr},
    {u"家庭地址", "homeAddress", "HomeAddress"},
    {u"家庭邮编", "homePostcode", "HomeZipCode"},
    {u"家庭传真", "homeFax", nullptr},
    {u"家庭固话", "homeTelephone", "HomePhoneNumber"},
    {u"部门", "department", nullptr},
    {u"职务", "postion", nullptr},
    {u"公司固话", "companyTelephone", "BusinessMobile"},
    {u"商务电话", "businessTelephone", nullptr},
    {u"公司邮箱", "companyEmail", nullptr},
    {u"公司地址", "companyAddress", "CompanyAddress"},
    {u"公司邮编", "companyPostcode", "CompanyZipCode"},
    {u"公司主页", "companyWeb", nullptr},
    {u"备注", "remarks", nullptr},
    {u"商务手机", "businessPhone", "Mobile2"},
    {u"商务邮箱", "businessEmail", "Email2"},
};

// A column with a null attribute still takes its place in the header and in each row, since
// readers count fields. The full name travels in the third column, while the separate given and
// family name columns carry no attribute.
constexpr Column kFoxmail[] = {
    {u"名", "givenName", nullptr},
    {u"姓", "firstName", nullptr},
    {u"姓名", "fullName", "ContactName"},
    {u"昵称", "nickName", "ContactNickName"},
    {u"电子邮件地址", "email", "Email"},
    {u"手机", "phone", "Mobile"},
    {u"传呼机", "pager", nullptr},
    {u"QQ", "qq", "QQ_ID"},
    {u"ICQ", "icq", nullptr},
    {u"个人主页", "personalWeb", nullptr},
    {u"性别", "sex", "Gender"},
    {u"生日", "birthday", "Birthday"},
    {u"爱好", "hobby", nullptr},
    {u"家庭所在国家", "homeInCountry", nullptr},
    {u"家庭所在省", "homeInProvince", nullptr},
    {u"家庭所在市", "homeInCity", nullptr},
    {u"家庭所在地邮政编码", "postcodeOfHome", "HomeZipCode"},
    {u"家庭所在街道", "homeInStreet", "HomeAddress"},
    {u"家庭电话1", "homeTelephone1", "PhoneNumber"},
    {u"家庭电话2", "homeTelephone2", "HomePhoneNumber"},
    {u"家庭传真", "homeFax", nullptr},
    {u"公司", "company", "Company"},
    {u"公司所在国家", "companyInCountry", nullptr},
    {u"公司所在省", "companyInProvince", nullptr},
    {u"公司所在市", "companyInCity", nullptr},
    {u"公司所在地邮政编码", "postcodeOfCompany", "CompanyZipCode"},
    {u"公司所在街道", "companyInStreet", "CompanyAddress"},
    {u"公司网页", "companyWeb", nullptr},
    {u"职位", "position", nullptr},
    {u"部门", "department", nullptr},
    {u"办公电话1", "businessPhone1", "Mobile2"},
    {u"办公电话2", "businessPhone2", "BusinessMobile"},
    {u"公司传真", "companyFax", "FaxNumber"},
    {u"附注", "remarks", nullptr},
    {u"foxaddrID", "foxaddrID", nullptr},
    {u"foxaddrListMembers", "foxaddrListMembers", nullptr},
};

// Outlook layout: 92 columns of which eleven carry values; the others are written as "".
constexpr Column kOutlook[] = {
    {u"英文称谓", nullptr, nullptr},
    {u"名", "name", "ContactName"},  // 2
    {u"中间名", nullptr, nullptr},
    {u"姓", nullptr, nullptr},
    {u"中文称谓", nullptr, nullptr},
    {u"单位", "company", "Company"},  // 6
    {u"部门", nullptr, nullptr},
    {u"职务", nullptr, nullptr},
    {u"商务地址 街道", "companyAddress", "CompanyAddress"},  // 9
    {u"商务地址 街道 2", nullptr, nullptr},
    {u"商务地址 街道 3", nullptr, nullptr},
    {u"商务地址 市/县", nullptr, nullptr},
    {u"商务地址 省/市/自治区", nullptr, nullptr},
    {u"商务地址 邮政编码", nullptr, nullptr},
    {u"商务地址 国家/地区", nullptr, nullptr},
    {u"住宅地址 街道", "homeAddress", "HomeAddress"},  // 16
    {u"住宅地址 街道 2", nullptr, nullptr},
    {u"住宅地址 街道 3", nullptr, nullptr},
    {u"住宅地址 市/县", nullptr, nullptr},
    {u"住宅地址 省/市/自治区", nullptr, nullptr},
    {u"住宅地址 邮政编码", nullptr, nullptr},
    {u"住宅地址 国家/地区", nullptr, nullptr},
    {u"其他地址 街道", nullptr, nullptr},
    {u"其他地址 街道 2", nullptr, nullptr},
    {u"其他地址 街道 3", nullptr, nullptr},
    {u"其他地址 市/县", nullptr, nullptr},
    {u"其他地址 省/市/自治区", nullptr, nullptr},
    {u"其他地址 邮政编码", nullptr, nullptr},
    {u"其他地址 国家/地区", nullptr, nullptr},
    {u"助理的电话", nullptr, nullptr},
    {u"商务传真", "fax", "FaxNumber"},                // 31
    {u"商务电话", "companyPhone", "BusinessMobile"},  // 32
    {u"商务电话 2", nullptr, nullptr},
    {u"回电话", nullptr, nullptr},
    {u"车载电话", nullptr, nullptr},
    {u"单位主要电话", nullptr, nullptr},
    {u"住宅传真", nullptr, nullptr},
    {u"住宅电话", nullptr, nullptr},
    {u"住宅电话 2", "phone", "PhoneNumber"},  // 39
    {u"ISDN", nullptr, nullptr},
    {u"移动电话", "mobile", "Mobile"},  // 41
    {u"其他传真", nullptr, nullptr},
    {u"其他电话", "businessMobile", "Mobile2"},  // 43
    {u"寻呼机", nullptr, nullptr},
    {u"主要电话", nullptr, nullptr},
    {u"无绳电话", nullptr, nullptr},
    {u"TTY/TDD 电话", nullptr, nullptr},
    {u"电报", nullptr, nullptr},
    {u"Internet 忙闲", nullptr, nullptr},
    {u"办公地点", nullptr, nullptr},
    {u"地点", nullptr, nullptr},
    {u"电子邮件地址", "email", "Email"},  // 52
    {u"电子邮件类型", nullptr, nullptr},
    {u"电子邮件显示名称", nullptr, nullptr},
    {u"电子邮件 2 地址", nullptr, nullptr},
    {u"电子邮件 2 类型", nullptr, nullptr},
    {u"电子邮件 2 显示名", nullptr, nullptr},
    {u"电子邮件 3 地址", nullptr, nullptr},
    {u"电子邮件 3 类型", nullptr, nullptr},
    {u"电子邮件 3 显示名", nullptr, nullptr},
    {u"附注", nullptr, nullptr},
    {u"工作证号码", nullptr, nullptr},
    {u"关键词", nullptr, nullptr},
    {u"记帐信息", nullptr, nullptr},
    {u"纪念日", nullptr, nullptr},
    {u"经理姓名", nullptr, nullptr},
    {u"类别", nullptr, nullptr},
    {u"里程", nullptr, nullptr},
    {u"敏感度", nullptr, nullptr},
    {u"目录服务器", nullptr, nullptr},
    {u"配偶", nullptr, nullptr},
    {u"其他地址 - 邮箱", nullptr, nullptr},
    {u"商务地址 - 邮箱", nullptr, nullptr},
    {u"身份证编号", nullptr, nullptr},
    {u"生日", nullptr, nullptr},
    {u"私有", nullptr, nullptr},
    {u"缩写", nullptr, nullptr},
    {u"网页", nullptr, nullptr},
    {u"性别", "sex", "Gender"},  // 79
    {u"业余爱好", nullptr, nullptr},
    {u"引用者", nullptr, nullptr},
    {u"用户 1", nullptr, nullptr},
    {u"用户 2", nullptr, nullptr},
    {u"用户 3", nullptr, nullptr},
    {u"用户 4", nullptr, nullptr},
    {u"优先级", nullptr, nullptr},
    {u"语言", nullptr, nullptr},
    {u"帐户", nullptr, nullptr},
    {u"职业", nullptr, nullptr},
    {u"助理的姓名", nullptr, nullptr},
    {u"住宅地址 - 邮箱", nullptr, nullptr},
    {u"子女", nullptr, nullptr},
};

// vCard 3.0: the 15 property lines in the order they are written and looked for.
constexpr Column kVCard[] = {
    {u"FN:", "vName", "ContactName"},
    {u"TEL;CELL;VOICE:", "vPhone", "Mobile"},
    {u"TEL:", "vTelePhone", "PhoneNumber"},
    {u"FAX:", "vFax", "FaxNumber"},
    {u"EMAIL;PREF;INTERNET:", "vEmail", "Email"},
    {u"X-WAB-GENDER:", "vSex", "Gender"},
    {u"BDAY:", "vBirthday", "Birthday"},
    {u"X-ASTR:", "vConstellation", "Constellation"},
    {u"X-BLOODT:", "vBloodType", "BloodType"},
    {u"X-QQ:", "vQQ", "QQ_ID"},
    {u"ADR;TYPE=HOME:", "vHomeAddress", "HomeAddress"},
    {u"TEL;TYPE=HOME:", "vHomeTelephone", "HomePhoneNumber"},
    {u"ORG:", "vCompany", "Company"},
    {u"TEL;TYPE=WORK;TYPE=CELL:", "vCompanyTelephone", "BusinessMobile"},
    {u"ADR;TYPE=WORK:", "vCompanyAddress", "CompanyAddress"},
};

// The counts are part of the file format: readCsvRow refuses a record with fewer fields, and
// findCsvHeader compares the complete header line. Adding or dropping a column would stop files
// written before from being recognised.
static_assert(std::size(kGeneric) == 33);
static_assert(std::size(kFoxmail) == 36);
static_assert(std::size(kOutlook) == 92);
static_assert(std::size(kVCard) == 15);

// Indexed by the type number minus 1100, so the entries must stay in FileType order with the three
// CSV layouts first. The key column counts from zero: Outlook's 40 is the column marked 41 in its
// table.
const Layout kLayouts[] = {
    {FileType::GenericCsv, kGeneric, 1, false},
    {FileType::FoxmailCsv, kFoxmail, 5, false},
    {FileType::OutlookCsv, kOutlook, 40, true},
    {FileType::VCard, kVCard, 1, false},
};

constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';

// The record splitter and csvNeedsQuotes share this set. A break known to the splitter but not to
// the quoting test would be written bare and would cut the record in two when read back.
bool isLineBreak(QChar c) {
    switch (c.unicode()) {
        case 0x000A:
        case 0x000D:
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
    }
    return false;
}

// Each run is copied with its quote included and one more quote follows, so a"b becomes "a""b". An
// empty value gives two quotes.
void appendQuoted(QString& out, QStringView value) {
    out += kQuote;
    // Appended in runs up to each quote, which is doubled.
    qsizetype run = 0;
    for (qsizetype at = value.indexOf(kQuote); at >= 0; at = value.indexOf(kQuote, run)) {
        out += value.mid(run, at + 1 - run);
        out += kQuote;
        run = at + 1;
    }
    out += value.mid(run);
    out += kQuote;
}

// The header lines, built once from the tables.
const QString& headerLine(FileType type) {
    // A static local is initialised once even when several threads arrive together, and the
    // strings are only read afterwards.
    static const std::array<QString, 3> lines = [] {
        std::array<QString, 3> out;
        for (int i = 0; i < 3; ++i) {
            const Layout& l = kLayouts[i];
            QString line;
            for (std::size_t c = 0; c < l.columns.size(); ++c) {
                if (c)
                    line += kComma;
                const QString name = QString::fromUtf16(l.columns[c].header);
                if (l.quoteAll)
                    appendQuoted(line, name);
                else
                    line += name;
            }
            line += u'\n';
            out[i] = line;
        }
        return out;
    }();
    // There are three lines, so the type must be one of the CSV types; VCard would index past the
    // end. csvHeaderLine filters it out before calling.
    return lines[static_cast<int>(type) - 1100];
}

// Position of the closing quote of a quoted field whose opening quote is at `open`, -1 when the
// text ends first. A doubled quote is part of the value.
qsizetype closingQuote(QStringView s, qsizetype open) {
    // For "a""b" with the opening quote at 0, the quote at 2 is followed by another, so both are
    // passed over and the quote at 5 is the closing one.
    for (qsizetype i = open + 1; i < s.size(); ++i) {
        if (s[i] != kQuote)
            continue;
        if (i + 1 < s.size() && s[i + 1] == kQuote) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

}  // namespace

std::optional<FileType> fileTypeFromNumber(qint64 number) {
    // The range is checked before the cast because layout() uses the number as an array index
    // without a check of its own.
    if (number < 1100 || number > 1103)
        return std::nullopt;
    return static_cast<FileType>(number);
}

const Layout& layout(FileType type) {
    return kLayouts[static_cast<int>(type) - 1100];
}

int columnOfProperty(const Layout& l, QStringView property) {
    for (std::size_t i = 0; i < l.columns.size(); ++i) {
        // Columns without a property are passed over, so an empty name matches none of them. The
        // comparison is case-sensitive.
        if (l.columns[i].property && property == QLatin1StringView(l.columns[i].property))
            return int(i);
    }
    return -1;
}

QString csvHeaderLine(const Layout& l) {
    return l.type == FileType::VCard ? QString() : headerLine(l.type);
}

// Leading and trailing blanks need no quotes, because the reader does not trim unquoted fields.
bool csvNeedsQuotes(QStringView value) {
    for (const QChar c : value) {
        if (c == kComma || c == kQuote || isLineBreak(c))
            return true;
    }
    return false;
}

QString joinCsvRow(const Layout& l, const QStringList& values) {
    QString row;
    // Only a starting size; the string grows when needed. Three characters per column fit an empty
    // quoted Outlook field with its comma, giving 276 for 92 columns.
    row.reserve(l.columns.size() * (l.quoteAll ? 3 : 8));
    appendCsvRow(row, l, values);
    return row;
}

void appendCsvRow(QString& row, const Layout& l, const QStringList& values) {
    for (std::size_t c = 0; c < l.columns.size(); ++c) {
        if (c)
            row += kComma;
        // A list shorter than the table yields empty fields, so the row always has its full number
        // of columns; surplus values are not written.
        const QStringView v =
            qsizetype(c) < values.size() ? QStringView(values[qsizetype(c)]) : QStringView();
        if (l.quoteAll || csvNeedsQuotes(v))
            appendQuoted(row, v);
        else
            row += v;
    }
    // When read back, this comma gives a 93rd, empty field, which readCsvRow ignores.
    if (l.quoteAll)
        row += kComma;
}

// The header may follow other text, such as a byte order mark, since the search does not ask for a
// line start. It must have a line end after it: a header that closes the text without one is not
// found.
std::optional<CsvHeader> findCsvHeader(QStringView text) {
    for (FileType t : {FileType::GenericCsv, FileType::FoxmailCsv, FileType::OutlookCsv}) {
        const QString& line = headerLine(t);
        const QStringView name = QStringView(line).chopped(1);  // without its line feed
        qsizetype from = 0;
        while (true) {
            const qsizetype at = text.indexOf(name, from);
            if (at < 0)
                break;
            const qsizetype end = at + name.size();
            if (text.mid(end).startsWith(u'\n'))
                return CsvHeader{t, end + 1};
            if (text.mid(end).startsWith(u"\r\n"))
                return CsvHeader{t, end + 2};
            // The match ran on into other text, for example a further column, so the search
            // resumes one character later.
            from = at + 1;
        }
    }
    return std::nullopt;
}

std::vector<CsvRecord> splitCsvRecords(QStringView s) {
    std::vector<CsvRecord> records;
    forEachCsvRecord(s, [&](CsvRecord&& r) { records.push_back(std::move(r)); });
    return records;
}

// Makes one pass, with i at the start of a field on each turn. The text a,"b,c" followed by CRLF,
// an empty line and d gives two records: one with the fields a and b,c and one with d.
void forEachCsvRecord(QStringView s, const std::function<void(CsvRecord&&)>& take) {
    CsvRecord record;
    bool lineHasContent = false;
    qsizetype i = 0;
    const qsizetype n = s.size();
    // A blank line still collects one empty field, so lineHasContent decides whether the record is
    // handed over. The record is assigned afresh because it may have been moved from.
    auto endRecord = [&] {
        if (lineHasContent)
            take(std::move(record));
        record = CsvRecord();
        lineHasContent = false;
    };
    while (i < n) {
        // At the start of a field.
        CsvField field;
        if (s[i] == kQuote) {
            const qsizetype close = closingQuote(s, i);
            // Without a closing quote the field stays unquoted and is read below from the same
            // position, its opening quote kept as ordinary text.
            if (close >= 0) {
                field.quoted = true;
                QString v;
                v.reserve(close - i - 1);
                // closingQuote has already passed over pairs, so a quote met before close is the
                // first of two; one is kept and the other skipped.
                for (qsizetype j = i + 1; j < close; ++j) {
                    v += s[j];
                    if (s[j] == kQuote)
                        ++j;  // the second of a doubled quote
                }
                i = close + 1;
                // Text between the closing quote and the next separator is kept, as spreadsheet
                // programs do with a malformed field.
                while (i < n && s[i] != kComma && !isLineBreak(s[i]))
                    v += s[i++];
                field.text = std::move(v);
            }
        }
        if (!field.quoted) {
            const qsizetype start = i;
            while (i < n && s[i] != kComma && !isLineBreak(s[i]))
                ++i;
            field.text = s.mid(start, i - start).toString();
        }
        // A quoted empty field counts as content, so a line holding just two quotes gives a record
        // while a blank line does not.
        if (field.quoted || !field.text.isEmpty())
            lineHasContent = true;
        record.push_back(std::move(field));
        if (i >= n)
            break;
        if (s[i] == kComma) {
            lineHasContent = true;
            ++i;
            // The loop ends here, so the empty field after a final comma is added by hand: "a,"
            // gives two fields at the end of the text, just as it does before a line break.
            if (i >= n)
                record.push_back(CsvField());
            continue;
        }
        // A line break ends the record; CRLF is one break.
        if (s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n')
            ++i;
        ++i;
        endRecord();
    }
    // Hands over a last line that has no line break. After a final line break the record is empty
    // and nothing is passed on.
    endRecord();
}

std::optional<QStringList> readCsvRow(const Layout& l, const CsvRecord& record) {
    const std::size_t need = l.columns.size();
    if (record.size() < need)
        return std::nullopt;
    QStringList values;
    values.reserve(qsizetype(need));
    for (std::size_t c = 0; c < need; ++c) {
        const CsvField& f = record[c];
        // Outlook columns that carry no attribute are blanked whatever the file holds, yet keep
        // their position. The other CSV layouts return such columns as read.
        if (!l.columns[c].attribute && l.type == FileType::OutlookCsv) {
            values.append(QString());
            continue;
        }
        // An unquoted ab"c becomes abc here. In a quoted field the remaining quotes were doubled
        // ones and belong to the value.
        if (l.quoteAll && !f.quoted) {
            QString v = f.text;
            v.remove(kQuote);
            values.append(v);
        } else {
            values.append(f.text);
        }
    }
    return values;
}

namespace {

// Appends to the buffer of the whole card, so no temporary string is needed for each value.
void appendEscapedVCardValue(QString& out, QStringView value) {
    // Most values need no escape: they are appended in runs, not character by character.
    qsizetype run = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        // readVCard ends a line at CR or LF, so a raw break would cut the value short. A colon
        // needs no escape, because the reader takes everything after the prefix.
        if (c != u'\\' && c != u',' && c != u';' && c != u'\r' && c != u'\n')
            continue;
        out += value.mid(run, i - run);
        switch (c) {
            case u'\\':
                out += u"\\\\";
                break;
            case u',':
                out += u"\\,";
                break;
            case u';':
                out += u"\\;";
                break;
            case u'\r':
                // CRLF is one break: without the skip its line feed would be escaped a second
                // time. It reads back as a single line feed.
                if (i + 1 < value.size() && value[i + 1] == u'\n')
                    ++i;
                out += u"\\n";
                break;
            default:  // line feed
                out += u"\\n";
        }
        // The next run starts behind the escaped character, and behind the line feed too when a
        // CRLF was taken.
        run = i + 1;
    }
    out += value.mid(run);
}

}  // namespace

QString escapeVCardValue(QStringView value) {
    QString out;
    out.reserve(value.size());
    appendEscapedVCardValue(out, value);
    return out;
}

QString unescapeVCardValue(QStringView value) {
    QString out;
    // Unescaping never lengthens the text, so the input size is enough.
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        // Both characters of an escape are consumed together. Two backslashes followed by n
        // therefore give one backslash and the letter n, not a line break.
        const QChar next = value[i + 1];
        switch (next.unicode()) {
            case u'\\':
            case u',':
            case u';':
            case u':':
                out += next;
                ++i;
                break;
            case u'n':
            case u'N':
                out += u'\n';
                ++i;
                break;
            default:
                // Only the backslash is added; the character after it is copied by the next turn.
                out += c;  // not an escape: kept as written
        }
    }
    return out;
}

QString writeVCard(const QStringList& values) {
    QString card;
    appendVCard(card, values);
    return card;
}

// Values must be in kVCard order. A missing value still writes its prefix with nothing after it,
// so a card always has the same lines.
void appendVCard(QString& card, const QStringList& values) {
    card += u"BEGIN:VCARD\nVERSION:3.0\n";
    for (std::size_t i = 0; i < std::size(kVCard); ++i) {
        card += QStringView(kVCard[i].header);
        if (qsizetype(i) < values.size())
            appendEscapedVCardValue(card, values[qsizetype(i)]);
        card += u'\n';
    }
    card += u"END:VCARD\n";
}

QStringList readVCard(QStringView cardText) {
    // Unfold into logical lines.
    std::vector<QString> lines;
    const qsizetype n = cardText.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && cardText[end] != u'\n' && cardText[end] != u'\r')
            ++end;
        const QStringView line = cardText.mid(i, end - i);
        // Just the first blank is the folding mark; later ones belong to the value. "ORG:Ab"
        // followed by the line " cd" becomes "ORG:Abcd". A blank at the start of the very first
        // line has nothing to continue, so that line is kept whole.
        if (!lines.empty() && !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t'))
            lines.back() += line.mid(1);
        else
            lines.push_back(line.toString());
        // CRLF must be taken as one break. Otherwise an empty line would come between, and a
        // continuation would be joined to that instead of to its property.
        if (end + 1 < n && cardText[end] == u'\r' && cardText[end + 1] == u'\n')
            ++end;
        i = end + 1;
    }

    QStringList values;
    values.reserve(qsizetype(std::size(kVCard)));
    for (const Column& col : kVCard) {
        const QStringView prefix(col.header);
        QString value;
        for (const QString& line : lines) {
            // The prefix includes its colon, so "TEL:" does not match a "TEL;CELL;VOICE:" line. A
            // line with other parameters than those in the table is not picked up.
            if (line.startsWith(prefix, Qt::CaseInsensitive)) {
                // Unescaping waits until the lines are joined, since a fold can fall between a
                // backslash and the character it escapes.
                value = unescapeVCardValue(QStringView(line).mid(prefix.size()));
                break;
            }
        }
        // Appended even when no line matched, so that each value's index stays equal to its index
        // in kVCard.
        values.append(value);
    }
    return values;
}

}  // namespace lumora::contactfiles
