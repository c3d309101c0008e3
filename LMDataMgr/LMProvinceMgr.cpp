/*
 * Resolves phone numbers and province codes to province names. The constructor reads three
 * resource files into tables that no later call changes. A number is resolved in two steps, its
 * first seven characters to a code and that code to a name. The name list for display is the one
 * piece built later, on first request, from the code order and the same name table.
 */
#include "LMDataMgr/LMProvinceMgr.h"

#include <QFile>

#include "platform/core/AppPaths.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"

namespace lumora::province {

QHash<QString, QString> parsePrefixes(QByteArrayView utf8) {
    QHash<QString, QString> out;
    const QString text = QString::fromUtf8(utf8);
    for (const auto line : QStringView(text).tokenize(u'\n')) {
        // The second search rejects a line such as "a,b,c"; an empty last line fails the first
        // test.
        const auto comma = line.indexOf(u',');
        if (comma < 0 || line.indexOf(u',', comma + 1) >= 0)
            continue;
        out.insert(line.first(comma).toString(), line.sliced(comma + 1).toString());
    }
    return out;
}

QStringList parseOrder(QByteArrayView utf8) {
    // Empty input gives a list holding one empty string, not an empty list; getProvinces() tests
    // for that form.
    return QString::fromUtf8(utf8).split(u'\n');
}

}  // namespace lumora::province

namespace {

const QString kNationalCentre = QStringLiteral("全国中心");

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace

LMProvinceMgr& LMProvinceMgr::defaultProvinceMgr() {
    static LMProvinceMgr* mgr = new LMProvinceMgr(QString::fromStdString(lumora::resourcesDir()));
    return *mgr;
}

LMProvinceMgr::LMProvinceMgr(const QString& resourceFolder) {
    loadProvinceInfoFromFile(resourceFolder);
}

void LMProvinceMgr::loadProvinceInfoFromFile(const QString& folder) {
    arrKeyOrder_ = lumora::province::parseOrder(readFile(folder + "/LMProvinceOrder.dat"));
    if (auto info = lumora::readPropertyListFile(folder + "/LMProvinceInfo.plist");
        info && info->typeId() == QMetaType::QVariantMap)
        provinceInfo_ = info->toMap();
    numberProvince_ = lumora::province::parsePrefixes(readFile(folder + "/province.dat"));
}

QString LMProvinceMgr::provinceNameForNumber(const QString& number) const {
    // first(7) needs at least seven characters, so the length test must come before it.
    if (number.size() > 6) {
        const auto it = numberProvince_.constFind(number.first(7));
        if (it != numberProvince_.constEnd())
            return provinceInfo_.value(*it).toString();
    }
    return lumora::localized(kNationalCentre);
}

QString LMProvinceMgr::provinceCodeForName(const QString& name) const {
    for (auto it = provinceInfo_.constBegin(); it != provinceInfo_.constEnd(); ++it) {
        // Values of other types are skipped rather than converted to text for the comparison.
        if (it->typeId() == QMetaType::QString && it->toString() == name)
            return it.key();
    }
    return QStringLiteral("zx");
}

QString LMProvinceMgr::provinceNameForCode(const QString& code) const {
    const QString name = provinceInfo_.value(code).toString();
    return name.isEmpty() ? lumora::localized(kNationalCentre) : name;
}

QStringList LMProvinceMgr::getProvinces() const {
    // Concurrent first callers wait here until the list is complete.
    std::call_once(provincesOnce_, [this] {
        const QStringList codes = arrKeyOrder_.isEmpty() || arrKeyOrder_ == QStringList{QString()}
                                      ? provinceInfo_.keys()
                                      : arrKeyOrder_;
        for (const QString& code : codes) {
            // Codes without a name, the empty last line included, are left out.
            const auto it = provinceInfo_.constFind(code);
            if (it != provinceInfo_.constEnd() && !it->toString().isEmpty())
                arrProvinceName_.append(it->toString());
        }
    });
    return arrProvinceName_;
}
