/*
 * Converts between XML property lists and QVariant trees, with one recursive function for each
 * direction. Reading parses the XML, steps over a plist wrapper and maps each element to a Qt
 * type; writing picks the element from the variant's type. The first failure stops the whole
 * conversion: the innermost call sets the error text, and its callers pass the failure up without
 * a partial result.
 */
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <charconv>

#include "platform/core/AtomicFile.h"
#include "platform/xml/SafeXml.h"

namespace lumora {
namespace {

// Callers may pass null when they don't want the text.
void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Joins the direct text children, since a comment inside an element splits its text into several
// nodes. Text inside nested elements is left out.
QString textOf(const TiXmlElement* e) {
    QString out;
    for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) {
        if (const TiXmlText* t = c->ToText())
            out += QString::fromUtf8(t->Value());
    }
    return out;
}

std::optional<QVariant> parseValue(const TiXmlElement* e, QString* error, int depth) {
    // Bounds the recursion, and with it the stack a nested document can use. The root value has
    // depth 0, so depth 512 is still read and 513 is refused.
    if (depth > 512) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return std::nullopt;
    }
    const std::string tag = e->ValueStr();
    if (tag == "dict") {
        QVariantMap map;
        // Each round takes a key and the element after it. Setting k to the value at the end lets
        // the loop's own step move on to the next key.
        for (const TiXmlElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement()) {
            if (k->ValueStr() != "key") {
                setError(error, QStringLiteral("dict holds <%1> where a key belongs")
                                    .arg(QString::fromStdString(k->ValueStr())));
                return std::nullopt;
            }
            const TiXmlElement* v = k->NextSiblingElement();
            if (!v) {
                setError(error, QStringLiteral("key \"%1\" has no value").arg(textOf(k)));
                return std::nullopt;
            }
            // Two keys in a row fail here: the second is taken as the value, and "key" is not a
            // value element.
            auto value = parseValue(v, error, depth + 1);
            if (!value)
                return std::nullopt;
            // A repeated key replaces the earlier value.
            map.insert(textOf(k), *value);
            k = v;
        }
        return QVariant(map);
    }
    if (tag == "array") {
        QVariantList list;
        for (const TiXmlElement* v = e->FirstChildElement(); v; v = v->NextSiblingElement()) {
            auto value = parseValue(v, error, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return QVariant(list);
    }
    if (tag == "string")
        return QVariant(textOf(e));
    if (tag == "integer") {
        const std::string s = textOf(e).trimmed().toStdString();
        long long v = 0;
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole text must be a number that fits: "12a" leaves p before the "a", "+5" is
        // refused because from_chars takes no plus sign, and 9223372036854775808 is out of range.
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
            setError(error, QStringLiteral("bad integer \"%1\"").arg(QString::fromStdString(s)));
            return std::nullopt;
        }
        return QVariant(static_cast<qlonglong>(v));
    }
    if (tag == "real") {
        bool ok = false;
        const double v = textOf(e).trimmed().toDouble(&ok);
        if (!ok) {
            setError(error, QStringLiteral("bad real \"%1\"").arg(textOf(e)));
            return std::nullopt;
        }
        return QVariant(v);
    }
    if (tag == "true")
        return QVariant(true);
    if (tag == "false")
        return QVariant(false);
    if (tag == "date") {
        // The property-list form only ("2013-04-09T09:05:03Z"); Qt's general ISO reader would
        // also take fractions and offsets that the format cannot write back.
        const QString t = textOf(e).trimmed();
        QDateTime d;
        static const QRegularExpression form(
            QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"));
        if (form.match(t).hasMatch()) {
            // The pattern fixes the positions: characters 0 to 9 are the date, 10 is the T and 11
            // to 18 are the time. It checks only the shape, so 2013-02-30 passes it and is refused
            // below as an invalid date.
            d = QDateTime(QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd")),
                          QTime::fromString(t.mid(11, 8), QStringLiteral("HH:mm:ss")), Qt::UTC);
        }
        if (!d.isValid()) {
            setError(error, QStringLiteral("bad date \"%1\"").arg(textOf(e)));
            return std::nullopt;
        }
        return QVariant(d.toUTC());
    }
    if (tag == "data") {
        QString b64 = textOf(e);
        // Data is often wrapped and indented, and the strict decoder below would abort on the
        // white space.
        b64.remove(QRegularExpression(QStringLiteral("\\s")));
        auto decoded =
            QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            setError(error, QStringLiteral("bad data (Base64)"));
            return std::nullopt;
        }
        return QVariant(*decoded);
    }
    setError(error, QStringLiteral("unknown element <%1>").arg(QString::fromStdString(tag)));
    return std::nullopt;
}

// XML 1.0 can't carry the other code points even as character references, so they have to be
// refused, not escaped.
bool xmlAllowed(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool appendEscaped(QByteArray& out, const QString& s, QString* error) {
    // Checks whole code points: a character above U+FFFF is a surrogate pair in the QString, and
    // its halves would each be refused.
    for (const char32_t c : s.toUcs4()) {
        if (!xmlAllowed(c)) {
            // Pads to four hex digits, so code point 1 is shown as U+0001.
            setError(error, QStringLiteral("text holds U+%1, which XML cannot carry")
                                .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')));
            return false;
        }
    }
    const QByteArray utf8 = s.toUtf8();
    out += QByteArray::fromStdString(
        escapeXml(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
    return true;
}

// Appends to `out` as it goes. On failure the text written so far stays there, and
// writePropertyList() discards it.
bool writeValue(QByteArray& out, const QVariant& v, int indent, QString* error) {
    const QByteArray tabs(indent, '\t');
    switch (v.typeId()) {
        case QMetaType::QVariantMap: {
            const QVariantMap map = v.toMap();
            if (map.isEmpty()) {
                out += tabs + "<dict/>\n";
                return true;
            }
            out += tabs + "<dict>\n";
            // QVariantMap iterates in key order, so the output doesn't depend on the order of
            // insertion.
            for (auto it = map.begin(); it != map.end(); ++it) {
                out += tabs + "\t<key>";
                if (!appendEscaped(out, it.key(), error))
                    return false;
                out += "</key>\n";
                if (!writeValue(out, it.value(), indent + 1, error))
                    return false;
            }
            out += tabs + "</dict>\n";
            return true;
        }
        case QMetaType::QVariantList:
        // toList() turns a string list into a list of string variants, so both types share this
        // path.
        case QMetaType::QStringList: {
            const QVariantList list = v.toList();
            if (list.isEmpty()) {
                out += tabs + "<array/>\n";
                return true;
            }
            out += tabs + "<array>\n";
            for (const auto& x : list)
                if (!writeValue(out, x, indent + 1, error))
                    return false;
            out += tabs + "</array>\n";
            return true;
        }
        case QMetaType::QString:
            out += tabs + "<string>";
            if (!appendEscaped(out, v.toString(), error))
                return false;
            out += "</string>\n";
            return true;
        case QMetaType::Bool:
            out += tabs + (v.toBool() ? "<true/>\n" : "<false/>\n");
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            out += tabs + "<integer>" + QByteArray::number(v.toLongLong()) + "</integer>\n";
            return true;
        // Kept apart from the signed types because values above 9223372036854775807 don't fit
        // toLongLong().
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            out += tabs + "<integer>" + QByteArray::number(v.toULongLong()) + "</integer>\n";
            return true;
        case QMetaType::Double:
        case QMetaType::Float: {
            char buf[64];
            // to_chars ignores the locale and gives the shortest text that reads back as the same
            // double, such as 0.1. A float is widened first, so 0.1f comes out as
            // 0.10000000149011612.
            const auto r = std::to_chars(buf, buf + sizeof buf, v.toDouble());
            out += tabs + "<real>" + QByteArray(buf, static_cast<int>(r.ptr - buf)) + "</real>\n";
            return true;
        }
        case QMetaType::QDateTime:
            // Converting to UTC gives the closing Z that parseValue() requires: 11:05:03 at +02:00
            // becomes 09:05:03Z. This format has no fraction, so milliseconds are dropped.
            out += tabs + "<date>" + v.toDateTime().toUTC().toString(Qt::ISODate).toLatin1() +
                   "</date>\n";
            return true;
        case QMetaType::QByteArray:
            out += tabs + "<data>" + v.toByteArray().toBase64() + "</data>\n";
            return true;
        // A null variant ends here too, so one anywhere in the tree fails the whole write.
        default:
            setError(error, QStringLiteral("a property list cannot hold a value of type %1")
                                .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "null")));
            return false;
    }
}

}  // namespace

std::optional<QVariant> readPropertyList(const QByteArray& xml, QString* error) {
    TiXmlDocument doc;
    std::string why;
    if (!parseXml(doc, std::string_view(xml.constData(), static_cast<std::size_t>(xml.size())),
                  &why)) {
        setError(error, QString::fromStdString(why));
        return std::nullopt;
    }
    const TiXmlElement* root = doc.RootElement();
    // The wrapper is optional: a document whose root is a bare dict is read as well. Within a
    // plist only the first element counts.
    if (root->ValueStr() == "plist") {
        root = root->FirstChildElement();
        if (!root) {
            setError(error, QStringLiteral("plist holds no value"));
            return std::nullopt;
        }
    }
    return parseValue(root, error, 0);
}

std::optional<QVariant> readPropertyListFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
        return std::nullopt;
    }
    return readPropertyList(f.readAll(), error);
}

std::optional<QByteArray> writePropertyList(const QVariant& value, QString* error) {
    QByteArray out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // The value starts at the same column as the plist tag; only nested values are indented.
    if (!writeValue(out, value, 0, error))
        return std::nullopt;
    out += "</plist>\n";
    return out;
}

bool writePropertyListFile(const QString& path, const QVariant& value, int mode, QString* error) {
    // The bytes are complete before the file is touched, so a value that can't be written leaves
    // an existing file as it was.
    auto bytes = writePropertyList(value, error);
    if (!bytes)
        return false;
    const auto r =
        writeFileAtomically(path.toStdString(), std::string_view(bytes->constData(), bytes->size()),
                            static_cast<mode_t>(mode));
    if (!r)
        setError(error, QString::fromStdString(r.message));
    return r.ok;
}

}  // namespace lumora
