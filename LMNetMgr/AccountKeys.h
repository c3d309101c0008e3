#pragma once
// The keys of the saved account dictionaries (PPPoE, VPDN and wireless) that the connections
// and their login windows both read and write, so that the two always agree on them.
#include <QString>
#include <QVariant>

namespace lmnet::account {

inline const QString kUserName = QStringLiteral("UserName");
inline const QString kPassword = QStringLiteral("Password");
inline const QString kKeepPassword = QStringLiteral("KeepPassword");
inline const QString kSSID = QStringLiteral("NetworkSSID");
inline const QString kKey = QStringLiteral("NetworkKey");
inline const QString kKeepKey = QStringLiteral("KeepKey");

// A saved flag: stored as a number or a boolean; missing means off.
inline bool isTrue(const QVariant& v) {
    return v.isValid() && v.toLongLong() != 0;
}

}  // namespace lmnet::account
