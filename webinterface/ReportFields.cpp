/*
 * Turns a snapshot of the memory dictionary into form fields and a report body, and reads the
 * verdict from the answer. Missing values come out as empty text, so a report needs just one of
 * account and token to be built; with neither, the body stays null.
 */
#include "webinterface/ReportFields.h"

#include <QStringDecoder>

#include "platform/http/Url.h"

namespace lumora::web {

QString entryText(const QVariantMap& memory, const QString& entry, const QString& key) {
    // A missing entry needs no check of its own: its invalid QVariant converts to an empty map, so
    // the inner lookup is invalid too.
    const QVariant v = memory.value(entry).toMap().value(key);
    if (!v.isValid() || v.isNull())
        return {};
    return v.toString();
}

bool addAccountFields(FieldList& fields, const QVariantMap& memory) {
    bool any = false;
    const QString account = entryText(memory, QStringLiteral("NetInfo"), QStringLiteral("Account"));
    if (!account.isEmpty()) {
        fields.add("Account", account.toStdString());
        any = true;
    }
    const QString token =
        entryText(memory, QStringLiteral("PassportInfo"), QStringLiteral("Token"));
    if (!token.isEmpty()) {
        fields.add("Token", token.toStdString());
        any = true;
    }
    return any;
}

QString escapedBase64(const QByteArray& document) {
    return QString::fromStdString(lumora::http::escapeComponent(document.toBase64().toStdString()));
}

QString statisticsBody(const QVariantMap& memory, const QString& statType,
                       const QByteArray& document) {
    FieldList fields;
    if (!addAccountFields(fields, memory))
        return {};
    fields.add("StatType", statType.toStdString());
    // The one-argument add() is needed because the Base64 is already escaped; the other form would
    // escape its percent signs again.
    fields.add("Statistics=" + escapedBase64(document).toStdString());
    fields.add("ClientType=2");
    return QString::fromStdString(fields.text());
}

bool reportAccepted(const QByteArray& answer) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(answer);
    // Broken UTF-8 counts as not accepted, even if the marker stands elsewhere in the answer.
    if (utf8.hasError())
        return false;
    return text.toLower().contains(QStringLiteral("<value>1</value>"));
}

}  // namespace lumora::web
