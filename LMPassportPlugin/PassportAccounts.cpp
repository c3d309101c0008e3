#include "LMPassportPlugin/PassportAccounts.h"

#include <QVariantList>

#include "LMDataMgr/LMConfigTable.h"
#include "LMPassportPlugin/PassportLog.h"

namespace lumora::passport {

namespace {

// A list value (of any list type); empty for anything else.
QVariantList listOf(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList
               ? v.toList()
               : QVariantList{};
}

}  // namespace

QVariantMap withRegisteredAccount(QVariantMap profile, const QString& userName,
                                  const QString& password) {
    QVariantList accounts = listOf(profile.value(QStringLiteral("Account")));
    QVariantList passwords = listOf(profile.value(QStringLiteral("Password")));
    // "Password" runs parallel to "Account"; a short one would put this password at another
    // account's index. (Surplus passwords of a longer one belong to no account and stay after
    // the pair.)
    while (passwords.size() < accounts.size())
        passwords.append(QString());
    passwords.insert(accounts.size(), password);
    accounts.append(userName);
    profile.insert(QStringLiteral("Account"), accounts);
    profile.insert(QStringLiteral("Password"), passwords);
    profile.insert(QStringLiteral("KeepPassword"), true);
    return profile;
}

bool saveRegisteredAccount(LMConfigTable& table, const QString& userName, const QString& password) {
    table.configDictionary().with([&](QVariantMap& config) {
        const QVariant current = config.value(QStringLiteral("PassportProfile"));
        config.insert(
            QStringLiteral("PassportProfile"),
            withRegisteredAccount(
                current.typeId() == QMetaType::QVariantMap ? current.toMap() : QVariantMap{},
                userName, password));
    });
    if (!table.save()) {
        log(QStringLiteral("the registered account (%1 characters) was not saved")
                .arg(userName.size()));
        return false;
    }
    return true;
}

}  // namespace lumora::passport
