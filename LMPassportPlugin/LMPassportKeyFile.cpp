/*
 * Loads the registration keys and replaces them after a rotation. The file is chosen anew at each
 * load, so once a rotation has been saved, the rotated file takes precedence over the initial one.
 */
#include "LMPassportPlugin/LMPassportKeyFile.h"

#include <QFile>
#include <QFileInfo>

#include "LMPassportPlugin/PassportLog.h"
#include "platform/core/AtomicFile.h"

LMPassportKeyFile::LMPassportKeyFile(QString datFile, QString initialFile)
    : datFile_(std::move(datFile)), initialFile_(std::move(initialFile)) {
    loadKeyInfo();
}

bool LMPassportKeyFile::loadKeyInfo() {
    // Cleared first, so a failed load does not leave keys from an earlier one.
    keys_ = {};
    const QString path = QFileInfo::exists(datFile_) ? datFile_ : initialFile_;
    std::string bytes;
    if (const auto r = lumora::readWholeFile(QFile::encodeName(path).toStdString(), bytes); !r) {
        lumora::passport::log(
            QStringLiteral("key file not read: %1").arg(QString::fromStdString(r.message)));
        return false;
    }
    const auto keys = lumora::passport::parseKeyFile(bytes);
    if (!keys) {
        lumora::passport::log(QStringLiteral("key file %1 is not a key file").arg(path));
        return false;
    }
    // Kept even when incomplete: false from the next line can come with one key filled in.
    keys_ = *keys;
    return keys_.complete();
}

bool LMPassportKeyFile::updateKeys(const lumora::passport::RotatedKeys& keys, qint64 keyVer) {
    keys_.key1 = keys.key1;
    keys_.key2 = keys.key2;
    keys_.keyVer = keyVer;
    // The XML is made from the updated keys_, so after a success memory and file agree.
    const auto r = lumora::writeFileAtomically(QFile::encodeName(datFile_).toStdString(),
                                               lumora::passport::keyFileXml(keys_), 0600);
    if (!r) {
        lumora::passport::log(
            QStringLiteral("rotated keys not saved: %1").arg(QString::fromStdString(r.message)));
        return false;
    }
    return true;
}
