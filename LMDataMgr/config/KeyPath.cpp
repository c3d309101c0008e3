/*
 * Walks nested QVariantMap values one dotted part at a time: reading works on copies, changing
 * works on pointers into the live containers. The live walks step down through mapIn, which gives
 * null for anything but a dictionary and so ends the path there. Removal finds the parent
 * dictionary with mapForKeyPath and then drops the last key, while setting has its own walk
 * because it may have to create parents.
 */
#include "LMDataMgr/config/KeyPath.h"

namespace lumora {
namespace {

// The live value at `keyPath`, or nullptr.
QVariant* slotForKeyPath(QVariantMap& map, QStringView keyPath) {
    if (keyPath.isEmpty())
        return nullptr;
    QVariantMap* current = &map;
    QVariant* slot = nullptr;
    for (const auto part : keyPath.tokenize(u'.')) {
        if (!current)
            return nullptr;
        const QString key = part.toString();
        auto it = current->find(key);
        if (it == current->end())
            return nullptr;
        slot = &it.value();
        // Null here is fine for the last part, whose value may be of any type; it fails the lookup
        // only when another part follows.
        current = mapIn(*slot);
    }
    return slot;
}

}  // namespace

QVariantMap* mapIn(QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap)
        return nullptr;
    return static_cast<QVariantMap*>(value.data());  // data() detaches: the pointer is ours
}

QVariantList* listIn(QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList)
        return nullptr;
    return static_cast<QVariantList*>(value.data());
}

QVariant valueForKeyPath(const QVariantMap& map, QStringView keyPath) {
    if (keyPath.isEmpty())
        return QVariant(map);
    const QVariantMap* current = &map;
    QVariant value;
    QVariantMap holder;
    for (const auto part : keyPath.tokenize(u'.')) {
        if (!current)
            return {};
        auto it = current->constFind(part.toString());
        if (it == current->constEnd())
            return {};
        value = it.value();
        if (value.typeId() == QMetaType::QVariantMap) {
            // toMap() returns by value, so holder keeps the nested map alive while current points
            // at it during the next turn.
            holder = value.toMap();
            current = &holder;
        } else {
            current = nullptr;
        }
    }
    return value;
}

bool setValueForKeyPath(QVariantMap& map, QStringView keyPath, const QVariant& value) {
    if (keyPath.isEmpty())
        return false;
    const auto lastDot = keyPath.lastIndexOf(u'.');
    QVariantMap* parent = &map;
    if (lastDot >= 0) {
        // Check the whole way first, so a refused set changes nothing.
        QVariantMap* probe = &map;
        for (const auto part : keyPath.first(lastDot).tokenize(u'.')) {
            auto it = probe->find(part.toString());
            // From the first missing key on, the second loop creates everything, so nothing
            // further down can refuse the set.
            if (it == probe->end())
                break;
            probe = mapIn(it.value());
            if (!probe)
                return false;
        }
        for (const auto part : keyPath.first(lastDot).tokenize(u'.')) {
            QVariant& slot = (*parent)[part.toString()];
            // operator[] has just inserted an invalid QVariant for a missing key. Existing steps
            // were proved to be dictionaries above, so mapIn cannot return null here.
            if (!slot.isValid())
                slot = QVariantMap{};
            parent = mapIn(slot);
        }
    }
    // Without a dot lastDot is -1, so sliced(0) takes the whole path as the key.
    parent->insert(keyPath.sliced(lastDot + 1).toString(), value);
    return true;
}

bool removeValueForKeyPath(QVariantMap& map, QStringView keyPath) {
    if (keyPath.isEmpty())
        return false;
    const auto lastDot = keyPath.lastIndexOf(u'.');
    QVariantMap* parent = lastDot < 0 ? &map : mapForKeyPath(map, keyPath.first(lastDot));
    if (!parent)
        return false;
    return parent->remove(keyPath.sliced(lastDot + 1).toString()) > 0;
}

QVariantMap* mapForKeyPath(QVariantMap& map, QStringView keyPath) {
    if (keyPath.isEmpty())
        return &map;
    QVariant* slot = slotForKeyPath(map, keyPath);
    return slot ? mapIn(*slot) : nullptr;
}

QVariantList* listForKeyPath(QVariantMap& map, QStringView keyPath) {
    QVariant* slot = slotForKeyPath(map, keyPath);
    return slot ? listIn(*slot) : nullptr;
}

}  // namespace lumora
