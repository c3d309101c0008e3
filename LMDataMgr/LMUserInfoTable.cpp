#include "LMDataMgr/LMUserInfoTable.h"

#include "platform/foundation/PropertyList.h"

bool LMUserInfoTable::loadData(const QString& path) {
    const auto read = lumora::readPropertyListFile(path);
    std::lock_guard g(m_);
    fileName_ = path;
    if (read && read->typeId() == QMetaType::QVariantMap)
        dictionary_ = read->toMap();
    else
        dictionary_.reset();
    return dictionary_.has_value();
}

QVariant LMUserInfoTable::userInfoForKey(const QString& key) const {
    std::lock_guard g(m_);
    return dictionary_ ? dictionary_->value(key) : QVariant();
}

void LMUserInfoTable::setUserInfo(const QVariant& value, const QString& key) {
    std::lock_guard g(m_);
    if (dictionary_)
        dictionary_->insert(key, value);
}

bool LMUserInfoTable::save() {
    QVariantMap dictionary;
    QString path;
    {
        std::lock_guard g(m_);
        if (!dictionary_ || fileName_.isEmpty())
            return true;
        dictionary = *dictionary_;
        path = fileName_;
    }
    // A write cut short (a full disk) must not leave half a table where the whole one was.
    return lumora::writePropertyListFile(path, dictionary, 0600);
}

std::optional<QVariantMap> LMUserInfoTable::userInfoDictionary() const {
    std::lock_guard g(m_);
    return dictionary_;
}

QString LMUserInfoTable::userInfoFileName() const {
    std::lock_guard g(m_);
    return fileName_;
}
