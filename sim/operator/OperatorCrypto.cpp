/*
 * Turns account texts and key texts into the encrypted form the simulated operator exchanges with
 * the client, and back. A text is laid out as zero-terminated UTF-16, run through Triple-DES and
 * encoded in Base64; decryption walks the same steps backwards and gives nullopt at the first one
 * that does not fit. Loading key material follows a chain: the settings file gives the key-file
 * key as hexadecimal digits, that key opens Key1 and Key2, and Key2 opens the optional passport
 * key. An opened key is itself a text of hexadecimal digits that still has to become 24 bytes. No
 * function keeps state between calls.
 */
#include "sim/operator/OperatorCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QFile>
#include <QXmlStreamReader>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace lumora::sim {

// Takes digits of either case. Empty input succeeds with no bytes, so a caller that needs a key
// must check the size as well.
std::optional<Bytes> hexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The first digit is the high half: "4F" gives 4 * 16 + 15 = 79.
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

std::string hexText(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string base64Encode(const Bytes& b) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. For 8 bytes that is 4 * 3 + 1 = 13; the call returns 12 and the
    // resize drops the NUL.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                  static_cast<int>(b.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // Screens every character first, because EVP_DecodeBlock by itself skips white space around
    // the text. "=" passes only in the last two places. The cast matters: isalnum is undefined for
    // negative char values.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool fill = c == '=' && i + 2 >= text.size();
        if (!fill && !std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
            return std::nullopt;
    }
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the "=" fill as zero bytes.
    std::size_t len = static_cast<std::size_t>(n);
    // Without this the fill would lengthen the data: 8 bytes travel as 12 characters with one "=",
    // decode to 9, and must shrink to 8 again or tripleDes refuses them.
    if (text.back() == '=')
        --len;
    if (text[text.size() - 2] == '=')
        --len;
    out.resize(len);
    return out;
}

std::optional<Bytes> tripleDes(const Bytes& key24, const Bytes& data, bool encrypt) {
    if (key24.size() != 24 || data.empty() || data.size() % 8 != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key24.data(), nullptr,
                                  encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // Must follow the init and precede the first update. With padding on, encryption would append
    // a whole block and decryption would reject texts that end in their own zero fill.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block beyond the data for OpenSSL to write into. As the data is whole blocks and
    // padding is off, the final call adds nothing and the result is as long as the input.
    Bytes out(data.size() + 8);
    int n = 0, m = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// "AB" becomes 4 bytes, 2 for the zero unit and 2 of fill, 8 in all; three characters fill 8
// exactly. Empty text still gives 8 zero bytes, so tripleDes never gets empty data from here.
Bytes utf16Plain(std::u16string_view text) {
    Bytes b;
    for (char16_t u : text) {
        b.push_back(static_cast<unsigned char>(u & 0xFF));
        b.push_back(static_cast<unsigned char>(u >> 8));
    }
    b.insert(b.end(), {0, 0});
    while (b.size() % 8 != 0)
        b.push_back(0);
    return b;
}

// A wrong key raises no error in tripleDes, since there is no padding to check; a missing zero
// unit is the only sign of it that shows at this step.
std::optional<std::u16string> utf16Text(const Bytes& plain) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < plain.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(plain[i] | (plain[i + 1] << 8));
        if (u == 0)
            return out;
        out.push_back(u);
    }
    return std::nullopt;
}

// The layout from utf16Plain always fits the cipher's block size, so a key that is not 24 bytes
// long is what leads to the empty string.
std::string encryptText(std::u16string_view text, const Bytes& key24) {
    const auto cipher = tripleDes(key24, utf16Plain(text), true);
    return cipher ? base64Encode(*cipher) : std::string();
}

std::optional<std::u16string> decryptText(std::string_view b64, const Bytes& key24) {
    const auto cipher = base64Decode(b64);
    if (!cipher)
        return std::nullopt;
    const auto plain = tripleDes(key24, *cipher, false);
    if (!plain)
        return std::nullopt;
    return utf16Text(*plain);
}

std::optional<Bytes> keyOfText(std::u16string_view keyText) {
    if (keyText.size() < 48)
        return std::nullopt;
    std::string ascii;
    for (std::size_t i = 0; i < 48; ++i) {
        // Checked before the narrowing cast, which would otherwise turn U+0141 into 0x41, the
        // digit "A". Units after the 48th are ignored.
        if (keyText[i] > 0x7F)
            return std::nullopt;
        ascii += static_cast<char>(keyText[i]);
    }
    return hexBytes(ascii);
}

Bytes randomBytes(std::size_t n) {
    Bytes b(n);
    if (RAND_bytes(b.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return b;
}

namespace {

// On failure the reason goes to `error`, which must not be null.
std::optional<QByteArray> readFile(const std::string& path, std::string* error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    return f.readAll();
}

// The key file has two top-level elements, which a strict XML reader refuses: its content
// (without the declaration) is read under one synthetic root.
QByteArray underOneRoot(QByteArray xml) {
    // A declaration may stand only at the very start of a document, so it has to go before
    // "<root>" is put in front. One that is never closed leaves an empty root, and loading then
    // fails at Key1.
    if (xml.startsWith("<?xml")) {
        const qsizetype end = xml.indexOf("?>");
        xml = end < 0 ? QByteArray() : xml.mid(end + 2);
    }
    return "<root>" + xml + "</root>";
}

// Opens one key of the key file with the key `under`. keyOfText needs 48 units, so a larger
// `maxUnits` yields the same key. The encrypted text is kept, trimmed, beside the opened key.
std::optional<WorkingKey> workingKey(const QString& keyText, const std::string& version,
                                     const Bytes& under, std::size_t maxUnits) {
    const auto plain = decryptText(keyText.trimmed().toStdString(), under);
    if (!plain)
        return std::nullopt;
    const auto key = keyOfText(std::u16string_view(*plain).substr(0, maxUnits));
    if (!key)
        return std::nullopt;
    return WorkingKey{version, *key, keyText.trimmed().toStdString()};
}

}  // namespace

std::optional<KeyMaterial> loadKeyMaterial(const std::string& keyFile,
                                           const std::string& settingsFile, std::string* error) {
    const auto settings = readFile(settingsFile, error);
    if (!settings)
        return std::nullopt;
    QString kfkText;
    {
        QXmlStreamReader r(*settings);
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("KeyFileKey")) {
                kfkText = r.readElementText().trimmed();
                break;
            }
        }
    }
    const auto kfk = hexBytes(kfkText.toStdString());
    // A settings file without the element also ends here: its empty text converts to zero bytes,
    // not to nullopt.
    if (!kfk || kfk->size() != 24) {
        *error = settingsFile + ": no key-file key of 48 hexadecimal digits";
        return std::nullopt;
    }

    const auto xml = readFile(keyFile, error);
    if (!xml)
        return std::nullopt;
    QString ver, key1, key2, passportKey, passportVer;
    QXmlStreamReader r(underOneRoot(*xml));
    // The names of the open elements, outermost first. "Ver" occurs under both XmlKey and
    // PassportLogin, so only the full path tells them apart.
    QStringList path;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            path << r.name().toString();
            const QString where = path.join(u'/');
            // This key is the value of the element's first attribute, whatever its name. The
            // element then falls through to `continue`, and its end element takes it off the path.
            if (where == QLatin1String("root/PassportLogin/Key") && !r.attributes().isEmpty())
                passportKey = r.attributes().first().value().toString();
            if (where == QLatin1String("root/XmlKey/Ver"))
                ver = r.readElementText();
            else if (where == QLatin1String("root/XmlKey/Key1"))
                key1 = r.readElementText();
            else if (where == QLatin1String("root/XmlKey/Key2"))
                key2 = r.readElementText();
            else if (where == QLatin1String("root/PassportLogin/Ver"))
                passportVer = r.readElementText();
            else
                continue;
            path.removeLast();  // readElementText consumed the end element
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    // atEnd() is also true after a parse error, so values read so far count only once this check
    // has passed.
    if (r.hasError()) {
        *error = keyFile + ": " + r.errorString().toStdString();
        return std::nullopt;
    }
    KeyMaterial m;
    m.keyFileKey = *kfk;
    const std::string version = ver.trimmed().toStdString();
    auto wk1 = workingKey(key1, version, *kfk, 48);
    auto wk2 = workingKey(key2, version, *kfk, 48);
    if (!wk1 || !wk2) {
        *error = keyFile + ": Key1 or Key2 does not decrypt to a working key";
        return std::nullopt;
    }
    m.key1 = std::move(*wk1);
    m.key2 = std::move(*wk2);
    // Opened with Key2's key, not the key-file key, so Key2 must be ready. A passport key that is
    // absent or does not open leaves the field empty, and loading still succeeds.
    if (!passportKey.isEmpty())
        m.passport = workingKey(passportKey, passportVer.trimmed().toStdString(), m.key2.key, 50);
    return m;
}

// The 24 random bytes become 48 digits, 98 bytes with the zero unit, 104 with fill, and so 140
// Base64 characters.
WorkingKey makeWorkingKey(const Bytes& keyFileKey, std::string version) {
    WorkingKey k;
    k.version = std::move(version);
    k.key = randomBytes(24);
    const std::string hex = hexText(k.key);
    k.keyText = encryptText(std::u16string(hex.begin(), hex.end()), keyFileKey);
    return k;
}

std::string rotationVal(const WorkingKey& newKey1, const WorkingKey& newKey2,
                        const Bytes& currentKey2) {
    // "|" is not a Base64 character, so the receiver can split the two texts without doubt. The
    // key versions are not part of the result.
    const std::string joined = newKey1.keyText + "|" + newKey2.keyText;
    return encryptText(std::u16string(joined.begin(), joined.end()), currentKey2);
}

}  // namespace lumora::sim
