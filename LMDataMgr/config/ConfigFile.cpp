#include "LMDataMgr/config/ConfigFile.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>

#include "LMDataMgr/config/KeyPath.h"

namespace lumora::configfile {
namespace {

const QString kConfigKey = QStringLiteral("config");
const QString kPassword = QStringLiteral("Password");
const QString kNetworkKey = QStringLiteral("NetworkKey");

using Visitor = std::function<void(const QString&, QString&)>;

QString join(const QString& path, const QString& part) {
    return path.isEmpty() ? part : path + u'.' + part;
}

void visitText(QVariant& slot, const QString& keyPath, const Visitor& fn) {
    QString text = slot.toString();
    const QString before = text;
    fn(keyPath, text);
    if (text != before || text.isNull() != before.isNull())
        slot = text;
}

void walk(QVariant& value, const QString& path, const Visitor& fn);

void walkMap(QVariantMap& map, const QString& path, const Visitor& fn) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString& key = it.key();
        QVariant& v = it.value();
        const QString keyPath = join(path, key);
        const bool passwordKey = key == kPassword || key == kNetworkKey;
        if (passwordKey && v.typeId() == QMetaType::QString) {
            visitText(v, keyPath, fn);
        } else if (key == kPassword && v.typeId() == QMetaType::QVariantList) {
            QVariantList* list = listIn(v);
            for (qsizetype i = 0; i < list->size(); ++i) {
                QVariant& element = (*list)[i];
                const QString elementPath = join(keyPath, QString::number(i));
                if (element.typeId() == QMetaType::QString)
                    visitText(element, elementPath, fn);
                else
                    walk(element, elementPath, fn);
            }
        } else {
            walk(v, keyPath, fn);
        }
    }
}

void walk(QVariant& value, const QString& path, const Visitor& fn) {
    if (QVariantMap* map = mapIn(value)) {
        walkMap(*map, path, fn);
    } else if (QVariantList* list = listIn(value)) {
        for (qsizetype i = 0; i < list->size(); ++i)
            walk((*list)[i], join(path, QString::number(i)), fn);
    }
}

}  // namespace

QByteArray scramble(QByteArrayView bytes) {
    QByteArray out(bytes.size(), Qt::Uninitialized);
    const char* in = bytes.data();
    char* o = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        o[i] = static_cast<char>(static_cast<unsigned char>(in[i]) ^ kScramble);
    return out;
}

QByteArray encode(const QVariantMap& config) {
    QCborMap root;
    root.insert(kConfigKey, QCborValue::fromVariant(QVariant(config)));
    return scramble(QCborValue(root).toCbor());
}

Decoded decode(QByteArrayView fileBytes) {
    Decoded out;
    const QByteArray plain = scramble(fileBytes);
    QCborStreamReader reader(plain);
    const QCborValue root = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        out.error = QStringLiteral("not CBOR: %1 at byte %2")
                        .arg(reader.lastError().toString())
                        .arg(reader.currentOffset());
        return out;
    }
    if (reader.currentOffset() != plain.size()) {
        out.error = QStringLiteral("%1 bytes after the document")
                        .arg(plain.size() - reader.currentOffset());
        return out;
    }
    if (!root.isMap()) {
        out.error = QStringLiteral("the document is not a map");
        return out;
    }
    const QCborMap map = root.toMap();
    if (!map.contains(kConfigKey)) {
        out.status = DecodeStatus::NoConfig;
        return out;
    }
    const QCborValue config = map.value(kConfigKey);
    if (!config.isMap()) {
        out.error = QStringLiteral("\"config\" is not a dictionary");
        return out;
    }
    out.config = config.toVariant().toMap();
    out.status = DecodeStatus::Ok;
    return out;
}

std::vector<SavedPassword> savedPasswords(const QVariantMap& config) {
    std::vector<SavedPassword> out;
    QVariantMap copy = config;
    forEachSavedPassword(copy, [&](const QString& keyPath, QString& value) {
        out.push_back({keyPath, value});
    });
    return out;
}

void forEachSavedPassword(QVariantMap& config, const Visitor& fn) {
    walkMap(config, {}, fn);
}

QVariantMap withPasswordsEmptied(QVariantMap config) {
    forEachSavedPassword(config,
                         [](const QString&, QString& value) { value = QStringLiteral(""); });
    return config;
}

}  // namespace lumora::configfile
