#include "LMDataMgr/config/ConfigFile.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QHash>

#include "LMDataMgr/config/KeyPath.h"

namespace lumora::configfile {
namespace {

const QString kConfigKey = QStringLiteral("config");
const QString kPassword = QStringLiteral("Password");
const QString kNetworkKey = QStringLiteral("NetworkKey");
const QString kAccount = QStringLiteral("Account");

using Visitor = std::function<void(const SavedPassword&, QString&)>;

QString join(const QString& path, const QString& part) {
    return path.isEmpty() ? part : path + u'.' + part;
}

void visitText(QVariant& slot, const QString& keyPath, const QString& indexKeyPath,
               const Visitor& fn) {
    QString text = slot.toString();
    const QString before = text;
    fn(SavedPassword{keyPath, before, indexKeyPath}, text);
    if (text != before || text.isNull() != before.isNull())
        slot = text;
}

// The names of a "Password" list's elements: by account where the dictionary's "Account" list
// gives one (the k-th element of one account gets "#k" from the second on), else by index.
std::vector<QString> elementNames(const QString& keyPath, qsizetype count,
                                  const QVariantList* accounts) {
    std::vector<QString> names;
    names.reserve(std::size_t(count));
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < count; ++i) {
        const QVariant account = accounts && i < accounts->size() ? accounts->at(i) : QVariant();
        const QString text =
            account.typeId() == QMetaType::QString ? account.toString() : QString();
        if (text.isEmpty()) {
            names.push_back(join(keyPath, QString::number(i)));
            continue;
        }
        const int k = ++seen[text];
        QString name = keyPath + u'[' + text + u']';
        if (k > 1)
            name += u'#' + QString::number(k);
        names.push_back(std::move(name));
    }
    return names;
}

void walk(QVariant& value, const QString& path, const Visitor& fn);

void walkMap(QVariantMap& map, const QString& path, const Visitor& fn) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString& key = it.key();
        QVariant& v = it.value();
        const QString keyPath = join(path, key);
        const bool passwordKey = key == kPassword || key == kNetworkKey;
        if (passwordKey && v.typeId() == QMetaType::QString) {
            visitText(v, keyPath, {}, fn);
        } else if (key == kPassword && v.typeId() == QMetaType::QVariantList) {
            const auto accountsAt = map.constFind(kAccount);
            const QVariantList accounts =
                accountsAt != map.constEnd() && accountsAt->typeId() == QMetaType::QVariantList
                    ? accountsAt->toList()
                    : QVariantList();
            QVariantList* list = listIn(v);
            const auto names = elementNames(keyPath, list->size(), &accounts);
            for (qsizetype i = 0; i < list->size(); ++i) {
                QVariant& element = (*list)[i];
                const QString indexPath = join(keyPath, QString::number(i));
                const QString& name = names[std::size_t(i)];
                if (element.typeId() == QMetaType::QString)
                    visitText(element, name, name == indexPath ? QString() : indexPath, fn);
                else
                    walk(element, indexPath, fn);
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
    forEachSavedPassword(copy,
                         [&](const SavedPassword& position, QString&) { out.push_back(position); });
    return out;
}

void forEachSavedPassword(QVariantMap& config, const Visitor& fn) {
    walkMap(config, {}, fn);
}

QVariantMap withPasswordsEmptied(QVariantMap config) {
    forEachSavedPassword(config,
                         [](const SavedPassword&, QString& value) { value = QStringLiteral(""); });
    return config;
}

}  // namespace lumora::configfile
