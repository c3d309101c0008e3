#pragma once
// The keys of the saved account dictionaries (PPPoE, VPDN, wireless and WiFi) that the
// connections, their login windows and the account service all read and write, so that they
// always agree on them.
#include <QString>
#include <QVariant>

namespace lmnet::account {

inline const QString kUserName = QStringLiteral("UserName");
inline const QString kPassword = QStringLiteral("Password");
inline const QString kKeepPassword = QStringLiteral("KeepPassword");
inline const QString kSSID = QStringLiteral("NetworkSSID");
inline const QString kKey = QStringLiteral("NetworkKey");
inline const QString kKeepKey = QStringLiteral("KeepKey");
inline const QString kProvince = QStringLiteral("Province");

// A WiFi account is a mobile number.
inline constexpr int kAccountLength = 11;

// A saved flag: stored as a number or a boolean; missing means off.
inline bool isTrue(const QVariant& v) {
    return v.isValid() && v.toLongLong() != 0;
}

}  // namespace lmnet::account
