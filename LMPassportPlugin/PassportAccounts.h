#pragma once
// Saving a registered account among the client's saved accounts ("PassportProfile" of the
// configuration table): the name is appended to "Account", the password to "Password" (which
// runs parallel to it), and "KeepPassword" becomes true.
//
// Thread: any; the configuration dictionary is changed under its lock, the file written after.
#include <QString>
#include <QVariantMap>

class LMConfigTable;

namespace lumora::passport {

// The change on a copy of "PassportProfile": missing or mistyped arrays are created, and a
// "Password" shorter than "Account" is first filled up with empty texts, so the new password
// lands at the new account's index.
QVariantMap withRegisteredAccount(QVariantMap profile, const QString& userName,
                                  const QString& password);

// Applies withRegisteredAccount under the configuration's lock and saves the table; false
// (logged, without the password) when the table could not be written.
bool saveRegisteredAccount(LMConfigTable& table, const QString& userName, const QString& password);

}  // namespace lumora::passport
