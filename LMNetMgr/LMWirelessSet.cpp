/*
 * Classifies SSIDs from two sources: a dictionary read once in the constructor and a hot name that
 * can change at run time. Only the name is guarded by the mutex, because the dictionary is not
 * written after construction.
 */
#include "LMNetMgr/LMWirelessSet.h"

#include "platform/core/AppPaths.h"
#include "platform/foundation/PropertyList.h"

namespace {
const QString kHotNameKey = QStringLiteral("WLANHOTNAME");
}  // namespace

LMWirelessSet& LMWirelessSet::defaultSet() {
    // Not deleted on purpose: the set stays usable by threads and static destructors that still
    // run at process exit.
    static LMWirelessSet* set =
        new LMWirelessSet(QString::fromStdString(lumora::resourcePath("LMPrivateConfig.plist")));
    return *set;
}

LMWirelessSet::LMWirelessSet(const QString& plistPath) {
    const auto plist = lumora::readPropertyListFile(plistPath);
    if (plist && plist->typeId() == QMetaType::QVariantMap)
        homeWirelessSet_ = plist->toMap();
}

std::optional<QStringList> LMWirelessSet::hotSSIDList() const {
    if (!homeWirelessSet_)
        return std::nullopt;
    const QVariant v = homeWirelessSet_->value(kHotNameKey);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& item : v.toList())
        if (item.typeId() == QMetaType::QString)
            out << item.toString();
    return out;
}

bool LMWirelessSet::IsWlanHotSSID(const QString& ssid) const {
    // The hot name counts only when the list is absent or has no string entries. With a list of
    // "A" and "B", a hot name "C" is not a hotspot.
    const auto list = hotSSIDList();
    if (list && !list->isEmpty())
        return list->contains(ssid);
    return ssid == getHotSSIDName();
}

QStringList LMWirelessSet::getWlanHomeSSIDList(const QStringList& list) const {
    QStringList out;
    for (const QString& ssid : list)
        if (IsWlanHomeWirelessSSID(ssid))
            out << ssid;
    return out;
}

QString LMWirelessSet::getHotSSIDName() const {
    std::lock_guard g(m_);
    return hotName_;
}

void LMWirelessSet::setHotSSIDName(const QString& name) {
    std::lock_guard g(m_);
    hotName_ = name;
}
