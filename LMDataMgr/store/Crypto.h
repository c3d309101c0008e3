#pragma once
// AES-256 of the data store's text encryption: CBC mode, all-zero initialisation vector,
// PKCS#7 padding, through OpenSSL's libcrypto. The key is the key text's UTF-8 bytes in a
// 32-byte zero-filled key; key texts longer than 32 bytes are refused.
#include <QByteArray>
#include <QString>
#include <optional>

namespace lumora {

// nullopt when the cipher reports an error or the key text is too long.
std::optional<QByteArray> AES256EncryptWithKey(const QByteArray& data, const QString& key);
// nullopt as above, and for input that is not a whole, well-padded cipher text.
std::optional<QByteArray> AES256DecryptWithKey(const QByteArray& data, const QString& key);

}  // namespace lumora
