#pragma once
// The content of "Perferences.dat" and the saved-password rules, as pure functions.
//
// File: one CBOR document (RFC 8949), a map whose key "config" holds the configuration
// dictionary, with every byte XOR-ed with kScramble. No header, no length, no checksum.
// CBOR keeps the value types apart: texts, integers, reals, booleans, byte strings, dates
// (tag 0), maps and arrays come back as they were written (integers as qlonglong).
//
// Saved passwords: every text stored under a key "Password" or "NetworkKey" anywhere in the
// dictionary, and every text element of an array stored under a key "Password". Each has a
// key path naming it in the credential store: the dictionary keys and array indexes from the
// top joined by "." ("NetworkProfile.ADSL.Password", "PassportProfile.Password.1").
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace lumora::configfile {

// One value for every build: a file written by one build is read by any other.
inline constexpr unsigned char kScramble = 0xA7;

// XOR of every byte with kScramble; the same call scrambles and unscrambles.
QByteArray scramble(QByteArrayView bytes);

// The scrambled file content for `config`.
QByteArray encode(const QVariantMap& config);

enum class DecodeStatus {
    Ok,           // a map with a "config" dictionary
    NoConfig,     // a map without "config": the table starts empty
    Undecodable,  // not one well-formed CBOR map, or "config" not a dictionary
};

struct Decoded {
    DecodeStatus status = DecodeStatus::Undecodable;
    QVariantMap config;
    QString error;  // why it is undecodable
};

// Unscrambles and decodes file bytes. Never throws; any byte string gives a result.
Decoded decode(QByteArrayView fileBytes);

struct SavedPassword {
    QString keyPath;
    QString value;
};

// Every saved-password position of `config`, in key order.
std::vector<SavedPassword> savedPasswords(const QVariantMap& config);

// Calls `fn(keyPath, value)` for every saved-password position; `fn` may change the value
// (it stays a text).
void forEachSavedPassword(QVariantMap& config,
                          const std::function<void(const QString& keyPath, QString& value)>& fn);

// A copy with every saved password replaced by the empty text.
QVariantMap withPasswordsEmptied(QVariantMap config);

}  // namespace lumora::configfile
