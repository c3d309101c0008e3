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
// top joined by "." ("NetworkProfile.ADSL.Password", "NetworkProfile.Wireless.0.NetworkKey").
//
// An element of a "Password" list whose dictionary also holds an "Account" list (the parallel
// lists of saved accounts) is named by its account instead of its index:
// "PassportProfile.Password[alice]", and "PassportProfile.Password[alice]#2" for the second
// element of the same account. An index moves when an account before it is removed, so a
// name by index could hand one account's password to the next; a name by account stays with
// its account. Elements whose account is missing, empty or not a text keep the index form.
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
    // For an element named by its account: its name by index, as builds before the names by
    // account stored it (a fallback when reading); empty otherwise.
    QString indexKeyPath;
};

// Every saved-password position of `config`, in key order.
std::vector<SavedPassword> savedPasswords(const QVariantMap& config);

// Calls `fn(position, value)` for every saved-password position (position.value is the value
// before the call); `fn` may change the value (it stays a text).
void forEachSavedPassword(
    QVariantMap& config,
    const std::function<void(const SavedPassword& position, QString& value)>& fn);

// A copy with every saved password replaced by the empty text.
QVariantMap withPasswordsEmptied(QVariantMap config);

}  // namespace lumora::configfile
