/*
 * Fills a message row from loose key and value pairs. The key is matched by the words it contains
 * to a pointer to a text member, and the value is turned into text and written through that
 * pointer.
 */
#include "LMMessageManagement/LMMMMessageModel.h"

#include <QMetaType>

namespace {

// A card message's values arrive as numbers or texts; ids are compared as decimal text.
QString textOf(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return QString::number(value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            // Whole numbers go through an integer because the default double format keeps six
            // significant digits: 1234567 would come out as "1.23457e+06" and no longer match as
            // an id. 12.5 stays "12.5".
            if (d == static_cast<double>(static_cast<qint64>(d)))
                return QString::number(static_cast<qint64>(d));
            return QString::number(d);
        }
        default:
            return value.toString();
    }
}

}  // namespace

LMMMMessageModel::Property LMMMMessageModel::setPropertyForName(const QVariant& keyName) {
    if (keyName.typeId() != QMetaType::QString)
        return nullptr;
    const QString key = keyName.toString();
    if (key.isEmpty())
        return nullptr;
    // The order decides for keys with several of the words: "PhoneID" fills messageId, not
    // messageSender. The match is case-sensitive, so "id" does not count.
    if (key.contains(u"ID"))
        return &LMMMMessageModel::messageId;
    if (key.contains(u"Phone"))
        return &LMMMMessageModel::messageSender;
    if (key.contains(u"Content"))
        return &LMMMMessageModel::messageContent;
    if (key.contains(u"Time"))
        return &LMMMMessageModel::messageDate;
    return nullptr;
}

bool LMMMMessageModel::setValueForKey(const QVariant& keyName, const QVariant& value) {
    const Property p = setPropertyForName(keyName);
    if (!p)
        return false;
    this->*p = textOf(value);
    return true;
}
