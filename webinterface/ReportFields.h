#pragma once
// Fields the marketing query and the statistics reports share, read from a snapshot of the
// memory dictionary ("NetInfo", "PassportInfo", "VersionInfo").
#include <QString>
#include <QVariantMap>

#include "webinterface/StatisticsFormat.h"

namespace lumora::web {

// The text of a dictionary value; a null QString when it is missing.
QString entryText(const QVariantMap& memory, const QString& entry, const QString& key);

// Adds "Account=" ("Account" of "NetInfo") and "Token=" ("Token" of "PassportInfo"), each only
// when not empty. False when neither was added: no report may be sent then.
bool addAccountFields(FieldList& fields, const QVariantMap& memory);

// The body of a statistics report: account fields, "StatType=<type>", "Statistics=" with the
// escaped Base64 of `document`, "ClientType=2". Null when there is no account and no token.
QString statisticsBody(const QVariantMap& memory, const QString& statType,
                       const QByteArray& document);

// The Base64 of `document` (standard alphabet, "=" padding, no line breaks), escaped.
QString escapedBase64(const QByteArray& document);

// Whether a statistics answer accepted the report: its lower-cased UTF-8 text holds
// "<value>1</value>".
bool reportAccepted(const QByteArray& answer);

}  // namespace lumora::web
