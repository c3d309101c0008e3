/*
 * Keeps the plug-in's settings in a map that is read from disk once, in the constructor, and
 * answers later queries from memory. A change goes into the map first, then the whole map is
 * written out, so edits made to the file from outside are not seen while the object lives.
 */
#include "LMPassportPlugin/LMPassportSettingStore.h"

#include <QFile>
#include <QFileInfo>

#include "LMPassportPlugin/PassportLog.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/PropertyList.h"

namespace {
constexpr auto kNeverTipKey = "AutoTipNeverTip";
}

LMPassportSettingStore::LMPassportSettingStore(const QString& dataFolder)
    : pluginDataPath_(dataFolder + QStringLiteral("/PassportPlugin")) {
    if (const auto r = lumora::makeFolders(QFile::encodeName(pluginDataPath_).toStdString(), 0700);
        !r)
        lumora::passport::log(
            QStringLiteral("plug-in folder not made: %1").arg(QString::fromStdString(r.message)));
    // A first run has no file, which is normal and not logged; a file that exists but holds no
    // readable dictionary is logged, and the map stays empty.
    if (QFileInfo::exists(settingsFile())) {
        QString why;
        const auto v = lumora::readPropertyListFile(settingsFile(), &why);
        if (v && v->typeId() == QMetaType::QVariantMap)
            settings_ = v->toMap();
        else
            lumora::passport::log(
                QStringLiteral("settings file unreadable, taken as empty: %1")
                    .arg(why.isEmpty() ? QStringLiteral("not a dictionary") : why));
    }
}

QString LMPassportSettingStore::settingsFile() const {
    return pluginDataPath_ + QStringLiteral("/config.dat");
}

bool LMPassportSettingStore::autoRegNeverTip() const {
    // A missing key gives an invalid variant, which reads as false: the offer stays on until the
    // user declines it.
    return settings_.value(QLatin1String(kNeverTipKey)).toBool();
}

bool LMPassportSettingStore::setAutoRegNeverTip(bool neverTip) {
    // Memory changes before the disk, so after a failed write autoRegNeverTip() still gives the
    // new value for as long as this object lives.
    settings_.insert(QLatin1String(kNeverTipKey), neverTip);
    QString why;
    if (!lumora::writePropertyListFile(settingsFile(), settings_, 0600, &why)) {
        lumora::passport::log(QStringLiteral("settings not saved: %1").arg(why));
        return false;
    }
    return true;
}
