/*
 * Defines the text forms of the three message kinds and the backup file around them. A model's
 * fields() fixes the order of its fields, and one pair of templates uses it to fill a model from a
 * record or to join it into one. Fields are escaped before they are joined and unescaped after the
 * split. Around the records, backupPayload() puts the kind marker, the account for SMS, and the
 * terminators; encodeBackup() wraps that as UTF-8 in Base64, and readBackup() undoes these layers
 * in reverse.
 */
#include "LMDataMgr/messagefiles/MessageModels.h"

#include <QStringDecoder>
#include <limits>

namespace lumora::messagefiles {
namespace {

// Doubled when it occurs inside a field, and halved again on reading.
constexpr QChar kEscaped(u'\uF8FF');
// Writing and reading share this pattern; after a change, dates in existing backups would come
// back invalid.
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

template <std::size_t N>
bool fillFrom(const std::array<QString*, N>& out, QStringView record) {
    if (record.isEmpty())
        return false;
    const QStringList pieces = splitBackupFields(record);
    // Too few pieces fail before any field is set, so the model stays as it was. Extra pieces are
    // ignored: for SMS, 11 pieces fill the ten fields and 9 are refused.
    if (pieces.size() < qsizetype(N))
        return false;
    for (std::size_t i = 0; i < N; ++i)
        *out[i] = pieces[qsizetype(i)];
    return true;
}

template <std::size_t N>
QString joined(const std::array<const QString*, N>& in) {
    QStringList list;
    list.reserve(qsizetype(N));
    for (const QString* f : in)
        list.append(*f);
    return joinBackupFields(list);
}

// The digits at the start of the text, as NSString's intValue reads them.
template <class Int>
Int leadingNumber(QStringView t) {
    // Reading stops at the first character that is not a digit, so "12ab" gives 12, and "" or "ab"
    // gives 0.
    qsizetype i = 0;
    while (i < t.size() && t[i].isSpace())
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';
    // Accumulate as a negative number so the minimum fits.
    Int v = 0;
    bool clamped = false;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        const Int d = Int(t[i].unicode() - u'0');
        // Tests whether v * 10 - d would pass the minimum, before computing it. For 32 bits with v
        // = -214748364, a digit 8 still fits and gives -2147483648, while a 9 makes the bound
        // -214748363 and clamps.
        if (v < (std::numeric_limits<Int>::min() + d) / 10) {
            clamped = true;
            continue;
        }
        v = v * 10 - d;
    }
    if (clamped)
        return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    if (negative)
        return v;
    // The minimum has no positive counterpart: "2147483648" arrives here as -2147483648 and
    // becomes 2147483647.
    return v == std::numeric_limits<Int>::min() ? std::numeric_limits<Int>::max() : Int(-v);
}

}  // namespace

std::optional<MessageKind> messageKindFromNumber(qint64 number) {
    // The bounds must match the enum's first and last values, since the cast itself checks
    // nothing.
    if (number < 1200 || number > 1202)
        return std::nullopt;
    return static_cast<MessageKind>(number);
}

QString kindMarker(MessageKind kind) {
    switch (kind) {
        case MessageKind::Sms:
            // Part of the file format: readBackup() compares the whole first piece with these
            // texts, so changing one makes existing backups of that kind unreadable.
            return QStringLiteral("\u03A9sms\u03A9");
        case MessageKind::System:
            return QStringLiteral("\u03A9systemMessage\u03A9");
        case MessageKind::Pakage:
            return QStringLiteral("\u03A9pakageMessage\u03A9");
    }
    return QString();
}

QString escapeBackupField(QStringView field) {
    if (!field.contains(kEscaped))
        return field.toString();
    QString out;
    out.reserve(field.size() + 4);
    for (const QChar c : field) {
        out += c;
        if (c == kEscaped)
            out += c;
    }
    return out;
}

QString unescapeBackupField(QStringView field) {
    if (!field.contains(kEscaped))
        return field.toString();
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        out += field[i];
        // Each pair gives one character, so a run of four becomes two. A single one without a
        // partner is kept as it is.
        if (field[i] == kEscaped && i + 1 < field.size() && field[i + 1] == kEscaped)
            ++i;
    }
    return out;
}

QString joinBackupFields(const QStringList& fields) {
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += QStringView(kFieldSeparator);
        // Escaping is done field by field, so the separators put in between stay single.
        out += escapeBackupField(fields[i]);
    }
    return out;
}

QStringList splitBackupFields(QStringView record) {
    QStringList out;
    // Splitting comes before unescaping, the reverse of joinBackupFields(). Empty pieces are kept,
    // so an empty field holds its place.
    for (const QStringView piece : record.split(QStringView(kFieldSeparator)))
        out.append(unescapeBackupField(piece));
    return out;
}

QString messageDateText(const QDateTime& date) {
    // Local time without a zone, which messageDateFromText() reads as local time again. An invalid
    // date becomes "".
    return date.isValid() ? date.toLocalTime().toString(kDateFormat) : QString();
}

QDateTime messageDateFromText(const QString& text) {
    QDateTime d = QDateTime::fromString(text, kDateFormat);
    return d.isValid() ? d : QDateTime();
}

qint32 messageInt32(QStringView text) {
    return leadingNumber<qint32>(text);
}

qint64 messageInt64(QStringView text) {
    return leadingNumber<qint64>(text);
}

// ---- SMS ----

std::array<QString*, SmsRecordModel::kFieldCount> SmsRecordModel::fields() {
    // This order is the file format, and the const overload below must list the same order;
    // otherwise writing and reading would put values into different fields.
    return {&readStatus, &smsGUID, &smsContent, &senderPhoneNumber, &recieverPhoneNumber,
            &sendTime,   &smsType, &smsId,      &recieverName,      &senderName};
}
std::array<const QString*, SmsRecordModel::kFieldCount> SmsRecordModel::fields() const {
    return {&readStatus, &smsGUID, &smsContent, &senderPhoneNumber, &recieverPhoneNumber,
            &sendTime,   &smsType, &smsId,      &recieverName,      &senderName};
}
bool SmsRecordModel::setSmsRecordModelWithString(QStringView record) {
    return fillFrom(fields(), record);
}
QString SmsRecordModel::convertToStringForDBFile() const {
    return joined(fields());
}
QString SmsRecordModel::convertToStringForText(const QString& senderShown,
                                               const QString& receiverShown) const {
    // The shown names come from the caller, because the model knows only what the record stores
    // and not the contacts.
    return senderShown + QStringLiteral(" 对 ") + receiverShown + QStringLiteral(" 说：   ") +
           sendTime + u'\n' + smsContent + QStringLiteral("\n\n");
}

// ---- system messages ----

std::array<QString*, SystemMessageModel::kFieldCount> SystemMessageModel::fields() {
    // As for SMS, the order is the file format and is repeated in the const overload.
    return {&msgType, &recieveTime, &textLink,   &picLink, &msgTitle,
            &isPic,   &msgId,       &msgContent, &showType};
}
std::array<const QString*, SystemMessageModel::kFieldCount> SystemMessageModel::fields() const {
    return {&msgType, &recieveTime, &textLink,   &picLink, &msgTitle,
            &isPic,   &msgId,       &msgContent, &showType};
}
bool SystemMessageModel::setSystemMessageModelWithString(QStringView record) {
    return fillFrom(fields(), record);
}
QString SystemMessageModel::convertToStringForDBFile() const {
    return joined(fields());
}
QString SystemMessageModel::convertToStringForText() const {
    return QStringLiteral("系统消息：    ") + recieveTime + u'\n' + msgContent +
           QStringLiteral("\n\n");
}

// ---- package messages ----

std::array<QString*, PakageMessageModel::kFieldCount> PakageMessageModel::fields() {
    // Here msgId comes first, unlike in the other two kinds; again both overloads must agree.
    return {&msgId, &msgTitle, &senderNumber, &recieveTime, &msgContent};
}
std::array<const QString*, PakageMessageModel::kFieldCount> PakageMessageModel::fields() const {
    return {&msgId, &msgTitle, &senderNumber, &recieveTime, &msgContent};
}
bool PakageMessageModel::setPakageMessageModelWithString(QStringView record) {
    return fillFrom(fields(), record);
}
QString PakageMessageModel::convertToStringForDBFile() const {
    return joined(fields());
}
QString PakageMessageModel::convertToStringForText() const {
    return senderNumber + QStringLiteral(":    ") + recieveTime + u'\n' + msgContent +
           QStringLiteral("\n\n");
}

// ---- files ----

QString textHeader(MessageKind kind) {
    switch (kind) {
        case MessageKind::Sms:
            return QStringLiteral("消息类型：联系人短信\n\n");
        case MessageKind::System:
            return QStringLiteral("消息类型：系统消息\n\n");
        case MessageKind::Pakage:
            return QStringLiteral("消息类型：套餐信息\n\n");
    }
    return QString();
}

QString backupPayload(MessageKind kind, const QString& account, const QStringList& records) {
    const QStringView term(kRecordTerminator);
    QString out = kindMarker(kind);
    // Every part ends with a terminator, the last one too. A system backup of two records is
    // marker, record, record, each terminated, and splits into four pieces, the last one empty.
    out += term;
    if (kind == MessageKind::Sms) {
        // The account is escaped here, whereas the records arrive with their fields already
        // escaped by joinBackupFields().
        out += escapeBackupField(account);
        out += term;
    }
    for (const QString& r : records) {
        out += r;
        out += term;
    }
    return out;
}

QByteArray encodeBackup(const QString& payload) {
    return payload.toUtf8().toBase64();
}

std::optional<BackupContent> readBackup(QByteArrayView fileBytes, QString* error) {
    auto fail = [&](const char* why) -> std::optional<BackupContent> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    // With this option a character outside the Base64 alphabet, even a line break, makes the
    // decoding fail; by default it would be skipped.
    const auto decoded = QByteArray::fromBase64Encoding(fileBytes.toByteArray(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return fail("not Base64");
    // Stateless, so a sequence cut off at the end counts as an error and is not held back for a
    // further call. hasError() has its answer only after the conversion to QString has run.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(*decoded);
    if (utf8.hasError())
        return fail("not UTF-8");

    const QList<QStringView> pieces = QStringView(text).split(QStringView(kRecordTerminator));
    BackupContent content{MessageKind::Sms, {}, {}};
    bool known = false;
    for (MessageKind k : {MessageKind::Sms, MessageKind::System, MessageKind::Pakage}) {
        // split() gives at least one piece, even for an empty text, so front() is valid.
        if (pieces.front() == kindMarker(k)) {
            content.kind = k;
            known = true;
        }
    }
    if (!known)
        return fail("no kind marker at the start");
    qsizetype first = 1;
    if (content.kind == MessageKind::Sms) {
        // An SMS backup without records still has three pieces: marker, account and the empty rest
        // behind the last terminator.
        if (pieces.size() < 3)
            return fail("SMS backup without account and records");
        content.account = unescapeBackupField(pieces[1]);
        first = 2;
    } else if (pieces.size() < 2) {
        return fail("backup without records");
    }
    content.records.reserve(pieces.size() - first);
    // The empty last piece is kept as a record here; fillFrom() refuses it later, and the import
    // skips it.
    for (qsizetype i = first; i < pieces.size(); ++i)
        content.records.append(pieces[i].toString());
    return content;
}

}  // namespace lumora::messagefiles
