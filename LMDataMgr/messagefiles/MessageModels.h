#pragma once
// The message export's record models and file texts, as pure functions: the readable text form
// and the "db" backup.
//
// Backup file: Base64 (standard alphabet, "=" fill, no line breaks) of the UTF-8 bytes of the
// payload
//     marker TERM [account TERM] (field SEP field SEP ... field TERM)*
// with TERM "&\uF8FF&", SEP "^\uF8FF^" and the marker "ΩsmsΩ", "ΩsystemMessageΩ" or
// "ΩpakageMessageΩ"; the account piece is there for SMS only. Inside a field (and the account)
// every U+F8FF is doubled, so no field can hold a separator; fields without U+F8FF are written
// exactly as they are, and a file of such fields is the plain format.
//
// Any thread; nothing here touches a file or a store.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>

class LMSms;
class LMSystemMessage;
class LMPakageMessage;

namespace lumora::messagefiles {

enum class MessageKind : int { Sms = 1200, System = 1201, Pakage = 1202 };

std::optional<MessageKind> messageKindFromNumber(qint64 number);

// ---- the backup's pieces ----

inline constexpr char16_t kRecordTerminator[] = u"&\uF8FF&";
inline constexpr char16_t kFieldSeparator[] = u"^\uF8FF^";
// "ΩsmsΩ", "ΩsystemMessageΩ", "ΩpakageMessageΩ".
QString kindMarker(MessageKind kind);

QString escapeBackupField(QStringView field);
QString unescapeBackupField(QStringView field);

// The fields escaped and joined by the field separator (no terminator).
QString joinBackupFields(const QStringList& fields);
// A record split at every field separator, each piece unescaped.
QStringList splitBackupFields(QStringView record);

// Dates in the models: "yyyy-MM-dd HH:mm:ss" in the local time zone. A missing date is "";
// a text that does not match gives a null date.
QString messageDateText(const QDateTime& date);
QDateTime messageDateFromText(const QString& text);
// Number fields read back as the 32- or 64-bit integer at the start of the text (after
// blanks, optional sign; out-of-range values clamp); 0 when there is none.
qint32 messageInt32(QStringView text);
qint64 messageInt64(QStringView text);

// ---- record models: every property a text, "" when new ----

struct SmsRecordModel {
    static constexpr int kFieldCount = 10;
    QString readStatus, smsGUID, smsContent, senderPhoneNumber, recieverPhoneNumber, sendTime,
        smsType, smsId, recieverName, senderName;

    std::array<QString*, kFieldCount> fields();
    std::array<const QString*, kFieldCount> fields() const;

    // False for an empty record or one of fewer than 10 fields; further fields are ignored.
    bool setSmsRecordModelWithString(QStringView record);
    QString convertToStringForDBFile() const;
    // "<sender> 对 <receiver> 说：   <sendTime>\n<smsContent>\n\n" with the display names given.
    QString convertToStringForText(const QString& senderShown, const QString& receiverShown) const;

    // From and to the store's entity (MessageFileManager.cpp).
    bool setSmsRecordModelWithSmsModel(const std::shared_ptr<LMSms>& sms);
    void fillEntity(LMSms& sms) const;
};

struct SystemMessageModel {
    static constexpr int kFieldCount = 9;
    QString msgType, recieveTime, textLink, picLink, msgTitle, isPic, msgId, msgContent, showType;

    std::array<QString*, kFieldCount> fields();
    std::array<const QString*, kFieldCount> fields() const;

    bool setSystemMessageModelWithString(QStringView record);
    QString convertToStringForDBFile() const;
    // "系统消息：    <recieveTime>\n<msgContent>\n\n".
    QString convertToStringForText() const;

    bool setSystemMessageModelWithSystemMessage(const std::shared_ptr<LMSystemMessage>& msg);
    void fillEntity(LMSystemMessage& msg) const;
};

struct PakageMessageModel {
    static constexpr int kFieldCount = 5;
    QString msgId, msgTitle, senderNumber, recieveTime, msgContent;

    std::array<QString*, kFieldCount> fields();
    std::array<const QString*, kFieldCount> fields() const;

    bool setPakageMessageModelWithString(QStringView record);
    QString convertToStringForDBFile() const;
    // "<senderNumber>:    <recieveTime>\n<msgContent>\n\n".
    QString convertToStringForText() const;

    bool setPakageMessageModelWithPakageMessage(const std::shared_ptr<LMPakageMessage>& msg);
    void fillEntity(LMPakageMessage& msg) const;
};

// ---- whole files ----

// The first lines of the text form: "消息类型：联系人短信\n\n" and the like.
QString textHeader(MessageKind kind);

// The payload of a backup: marker, terminator, for SMS the account and a terminator, then each
// record (already joined) and a terminator.
QString backupPayload(MessageKind kind, const QString& account, const QStringList& records);
// Base64 of the payload's UTF-8 bytes.
QByteArray encodeBackup(const QString& payload);

struct BackupContent {
    MessageKind kind;
    QString account;      // SMS only, unescaped
    QStringList records;  // the pieces after the marker (and account), raw; the last is usually ""
};

// Reads a backup file. The kind is decided by the first piece alone (it must be one of the
// three markers). Nullopt with a reason: not Base64, not UTF-8, no marker first, too few pieces
// (SMS: marker, account and at least the empty piece after its terminator).
std::optional<BackupContent> readBackup(QByteArrayView fileBytes, QString* error = nullptr);

}  // namespace lumora::messagefiles
