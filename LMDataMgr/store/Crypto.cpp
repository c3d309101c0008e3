/*
 * Encrypts and decrypts whole byte arrays in memory through one shared routine; the two public
 * functions differ only in the direction flag they pass. Each call builds its own key buffer and
 * cipher context, so calls share no state.
 */
#include "LMDataMgr/store/Crypto.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

namespace lumora {
namespace {

std::optional<QByteArray> run(const QByteArray& input, const QString& keyText, bool encrypt) {
    const QByteArray keyBytes = keyText.toUtf8();
    // The limit counts UTF-8 bytes, not characters, and keeps the copy below inside the buffer:
    // eleven Han characters of three bytes each make 33 and are refused.
    if (keyBytes.size() > 32)
        return std::nullopt;
    std::array<unsigned char, 32> key{};
    std::memcpy(key.data(), keyBytes.constData(), static_cast<std::size_t>(keyBytes.size()));
    const std::array<unsigned char, 16> iv{};

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                          encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes, so 20 bytes encrypt to 32, and 16 bytes also to 32.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    // When decrypting, the padding is checked here, so a damaged last block can still fail after
    // the update succeeded.
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1)
        return std::nullopt;
    out.resize(written + last);
    return out;
}

}  // namespace

std::optional<QByteArray> AES256EncryptWithKey(const QByteArray& data, const QString& key) {
    return run(data, key, true);
}

std::optional<QByteArray> AES256DecryptWithKey(const QByteArray& data, const QString& key) {
    return run(data, key, false);
}

}  // namespace lumora
