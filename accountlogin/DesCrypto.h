#pragma once
// The Data Encryption Standard block cipher (FIPS 46), written out from the standard's tables,
// in electronic code book mode with zero fill. The login module and the account plug-in share
// this one source.
//
// Stateless and thread-safe: every call computes its own key schedule. Bit 1 of a block or
// key is the most significant bit of its first byte; the parity bits of a key are ignored.

namespace lumora::login {

class DES_Crypto {
  public:
    virtual ~DES_Crypto() = default;

    // Fills `src` up with zero bytes to the next multiple of 8 and encrypts each 8-byte block
    // under `key` (8 bytes) into `dst`, which needs room for the returned length. Returns that
    // length, or -1 when `src` is null or `len` is not positive (or too large to fill up).
    // With `dst` null only the length is returned. `src` and `dst` may be the same buffer.
    int Encode(const unsigned char* src, int len, const unsigned char* key,
               unsigned char* dst) const;
    // Decrypts each 8-byte block. Returns `len`, -1 when `src` is null or `len` is not
    // positive, -2 when `len` is not a multiple of 8 (nothing written). With `dst` null only
    // the length is returned. `src` and `dst` may be the same buffer.
    int Decode(const unsigned char* src, int len, const unsigned char* key,
               unsigned char* dst) const;

    // One block each; `block`, `key` and `out` are 8 bytes (`out` may be `block`).
    void des_en(const unsigned char* block, const unsigned char* key, unsigned char* out) const;
    void des_de(const unsigned char* block, const unsigned char* key, unsigned char* out) const;

    // The standard's tables, bit positions counted from 1 at the most significant bit.
    static const unsigned char InitialTr[64];
    static const unsigned char FinalTr[64];
    static const unsigned char etr[48];
    static const unsigned char ptr[32];
    static const unsigned char keyTr1[56];
    static const unsigned char keyTr2[48];
    static const unsigned char keyshift[16];
    static const unsigned char s[8][64];  // row = outer two bits, column = inner four bits
};

}  // namespace lumora::login
