/*
 * Holds the client's configuration as a map in memory, backed by a file, with the saved passwords
 * kept apart in a credential store. Loading decodes the file, lets fillPasswords put the passwords
 * into the map, and then publishes the map. Saving takes a numbered snapshot, writes it with the
 * passwords emptied, and then has storePasswords bring the stored items into line. The lock of
 * config_ guards the map, file name and damage report, while saveMutex_ guards the save and
 * password bookkeeping; neither is taken while the other is held.
 */
#include "LMDataMgr/LMConfigTable.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LMDataMgr/MoveAside.h"
#include "LMDataMgr/config/ConfigFile.h"
#include "platform/core/AppPaths.h"
#include "platform/core/AtomicFile.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/PropertyList.h"

namespace cf = lumora::configfile;
using lumora::credentials::Status;

// A null lock gives the table a mutex of its own; otherwise it shares the caller's. The URL table
// stays empty when its file cannot be read or does not hold a map at the top.
LMConfigTable::LMConfigTable(std::shared_ptr<lumora::credentials::CredentialStore> credentials,
                             const QString& urlTablePath,
                             std::shared_ptr<lumora::SharedMap::Mutex> lock, LogSink log)
    : credentials_(std::move(credentials)),
      log_(std::move(log)),
      config_(lock ? std::move(lock) : std::make_shared<lumora::SharedMap::Mutex>()) {
    const QString urlPath =
        urlTablePath.isEmpty()
            ? QString::fromStdString(lumora::resourcePath("LMWebUrlConfig.plist"))
            : urlTablePath;
    if (auto table = lumora::readPropertyListFile(urlPath);
        table && table->typeId() == QMetaType::QVariantMap)
        urls_ = table->toMap();
}

LMConfigTable::~LMConfigTable() = default;

void LMConfigTable::report(const QString& line) const {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    if (log_)
        log_(line);
}

void LMConfigTable::credentialStoreFailed(const std::string& why) {
    // The exchange lets only the first failure through, even when several threads fail at once.
    if (credentialFailureLogged_.exchange(true))
        return;
    report(QStringLiteral("[LumoraClient] [LMDataMgr] saved passwords are not kept: the credential "
                          "store is not reachable (%1)")
               .arg(QString::fromStdString(why)));
    tellPasswordsNotKept();
}

void LMConfigTable::setPasswordsNotKeptHandler(std::function<void()> handler) {
    {
        std::lock_guard g(notKeptMutex_);
        notKeptHandler_ = std::move(handler);
    }
    tellPasswordsNotKept();
}

void LMConfigTable::tellPasswordsNotKept() {
    std::function<void()> tell;
    {
        std::lock_guard g(notKeptMutex_);
        // The handler runs once, and only when there is both a handler and a failure. They may
        // come in either order: a failure during loading is told as soon as a handler is set.
        if (notKeptTold_ || !notKeptHandler_ || !credentialFailureLogged_.load())
            return;
        notKeptTold_ = true;
        tell = notKeptHandler_;
    }
    // Called without notKeptMutex_, so the handler may set another handler. When the failure comes
    // from fillPasswords or storePasswords, saveMutex_ is still held, so the handler must not wait
    // for a save on another thread.
    tell();
}

bool LMConfigTable::loadData(const QString& path) {
    {
        auto config = config_.lock();
        // The name is kept even if reading fails, so a later save creates the file at this path.
        fileName_ = path;
    }
    return openFromFile(path);
}

// Rebuilds two records that storePasswords relies on: stored_ holds the passwords found under
// their own names, and unknown_ the positions whose item could not be read.
void LMConfigTable::fillPasswords(QVariantMap& config) {
    if (!credentials_)
        return;
    std::lock_guard g(saveMutex_);
    stored_.clear();
    unknown_.clear();
    bool reachable = true;
    cf::forEachSavedPassword(config, [&](const cf::SavedPassword& at, QString& value) {
        // A non-empty text in the file was written before passwords moved to the credential
        // store; it stays and moves there at the next save.
        if (!value.isEmpty())
            return;
        const std::string name = at.keyPath.toStdString();
        // After one unavailable answer the store is not asked again. If the second of three empty
        // positions fails, the second and third both become unknown.
        if (!reachable) {
            unknown_.insert(name);
            return;
        }
        std::string secret;
        auto outcome = credentials_->lookup(name, secret);
        if (outcome.status == Status::Ok) {
            // Only a password found under its own name is recorded. One found under the index name
            // stays out of stored_, so the next save does not take it for unchanged and writes it
            // under its name.
            stored_[name] = secret;
        } else if (outcome.status == Status::NotFound && !at.indexKeyPath.isEmpty()) {
            // Builds before the names by account kept list elements under their index; the
            // next save moves the password to its name.
            outcome = credentials_->lookup(at.indexKeyPath.toStdString(), secret);
        }
        // This may be the result of the second lookup. NotFound leaves the value empty without
        // marking it unknown, because the position is then known to have no password.
        if (outcome.status == Status::Ok) {
            value = QString::fromStdString(secret);
        } else if (outcome.status == Status::Unavailable) {
            reachable = false;
            unknown_.insert(name);
            credentialStoreFailed(outcome.error);
        }
    });
}

// True only when the file was decoded. A missing, empty, unreadable or damaged file gives an empty
// map that still counts as loaded, so settings can be changed and saved afterwards.
bool LMConfigTable::openFromFile(const QString& path) {
    std::string bytes;
    const auto read = lumora::readWholeFile(QFile::encodeName(path).toStdString(), bytes);
    QVariantMap table;
    bool ok = false;
    std::optional<Damage> damage;
    if (!read) {
        // A missing file is normal on a first start and is not reported.
        if (read.error != ENOENT)
            report(QStringLiteral("[LumoraClient] [LMDataMgr] configTable cannot read %1")
                       .arg(QString::fromStdString(read.message)));
    } else if (!bytes.empty()) {
        const cf::Decoded decoded = cf::decode(QByteArrayView(bytes.data(), bytes.size()));
        if (decoded.status == cf::DecodeStatus::Undecodable) {
            QString why;
            const QString kept = lumora::moveAside(path, {}, &why);
            report(QStringLiteral("[LumoraClient] [LMDataMgr] configTable %1 is damaged (%2); %3")
                       .arg(path, decoded.error,
                            kept.isEmpty() ? QStringLiteral("it could not be moved aside: ") + why
                                           : QStringLiteral("kept as ") + kept));
            damage =
                Damage{path, kept,
                       kept.isEmpty() ? decoded.error + QStringLiteral("; ") + why : decoded.error};
        } else {
            table = decoded.config;
            ok = true;
        }
    }
    // The credential store is asked before the map is locked, so readers of the configuration do
    // not wait for it.
    fillPasswords(table);
    auto config = config_.lock();
    *config = std::move(table);
    loaded_ = true;
    // A reload without damage leaves an earlier report in place until takeDamage collects it.
    if (damage)
        damage_ = std::move(damage);
    return ok;
}

std::optional<LMConfigTable::Damage> LMConfigTable::takeDamage() {
    auto config = config_.lock();
    return std::exchange(damage_, std::nullopt);
}

void LMConfigTable::storePasswords(const QVariantMap& config) {
    if (!credentials_)
        return;
    std::map<std::string, bool> positions;  // name -> holds a password now
    for (const auto& pw : cf::savedPasswords(config)) {
        const std::string name = pw.keyPath.toStdString();
        // If a name occurs twice, one filled value is enough: an empty text and "x" give true, so
        // the item is not treated as cleared.
        positions[name] = positions[name] || !pw.value.isEmpty();
        if (pw.value.isEmpty())
            continue;
        const std::string secret = pw.value.toStdString();
        // Unchanged passwords are not written again: each write is a round trip to the
        // Secret Service and a rewrite of the keyring file.
        if (auto it = stored_.find(name); it != stored_.end() && it->second == secret)
            continue;
        const auto outcome = credentials_->store(name, secret);
        // Stopping at the first failure also skips the removals below, so no item is deleted while
        // the store is not answering properly.
        if (!outcome.ok()) {
            credentialStoreFailed(outcome.error);
            return;
        }
        stored_[name] = secret;
        unknown_.erase(name);
    }
    std::vector<std::string> names;
    const auto listed = credentials_->list(names);
    if (!listed.ok()) {
        credentialStoreFailed(listed.error);
        return;
    }
    // An unknown position's item may carry another name than its position's (an older build's
    // index name), so while one exists only cleared positions lose their items.
    std::erase_if(unknown_, [&](const std::string& name) { return !positions.count(name); });
    const bool everyPositionRead = unknown_.empty();
    // Take items a, b and c, where a holds a password, b is empty and c has no position. With
    // unknown_ empty, b and c are removed. With b unknown, nothing is: b may still have a
    // password, and c may be the item that belongs to it.
    for (const auto& name : names) {
        const auto at = positions.find(name);
        const bool cleared = at != positions.end() && !at->second && !unknown_.count(name);
        const bool gone = at == positions.end() && everyPositionRead;
        if (!cleared && !gone)
            continue;
        const auto removed = credentials_->remove(name);
        if (!removed.ok()) {
            credentialStoreFailed(removed.error);
            return;
        }
        stored_.erase(name);
    }
}

bool LMConfigTable::saveToFile(const QString& path) {
    QVariantMap snapshot;
    quint64 seq = 0;
    {
        // The copy and its number are taken under one lock, so a higher number never stands for an
        // older state of the map.
        auto config = config_.lock();
        snapshot = *config;
        seq = ++snapshotSeq_;
    }
    // Threads may arrive here in another order than they took their numbers. If snapshot 6 is
    // written first, the save holding 5 returns the result of 6 without writing. This applies only
    // to the same path.
    std::lock_guard g(saveMutex_);
    // Saves of several threads: a snapshot older than the one already on disk must not
    // replace it (it holds nothing the newer one lacks).
    if (path == savedPath_ && seq < savedSeq_)
        return savedOk_;

    // The file first: when it cannot be written the items stay as they were, so the file on
    // disk and the items still belong together.
    const QByteArray bytes = cf::encode(cf::withPasswordsEmptied(snapshot));
    const auto written =
        lumora::writeFileAtomically(QFile::encodeName(path).toStdString(),
                                    std::string_view(bytes.constData(), bytes.size()), 0600);
    if (!written)
        report(QStringLiteral(" [LumoraClient] [LMDataMgr] configTable saveToFile except: %1")
                   .arg(QString::fromStdString(written.message)));
    else
        storePasswords(snapshot);
    // Recorded after a failed write too, so an older snapshot that arrives later returns that
    // failure instead of writing older data.
    savedPath_ = path;
    savedSeq_ = seq;
    savedOk_ = written.ok;
    // The result speaks for the file alone. Passwords that could not be stored are reported
    // through credentialStoreFailed and do not make it false.
    return written.ok;
}

bool LMConfigTable::save() {
    QString path;
    {
        // The lock ends with this block because saveToFile takes it again for its snapshot.
        auto config = config_.lock();
        if (!loaded_ || fileName_.isEmpty())
            return false;
        path = fileName_;
    }
    return saveToFile(path);
}

// An unloaded table and a missing key both give an invalid QVariant, so the caller cannot tell
// them apart.
QVariant LMConfigTable::configForKey(const QString& key) const {
    std::lock_guard g(config_.mutex());
    if (!loaded_)
        return {};
    return config_.snapshot().value(key);
}

// Changes the map in memory only; the file follows at the next save. Before the first load the
// value is dropped, since loading replaces the whole map.
void LMConfigTable::setConfig(const QVariant& value, const QString& key) {
    auto config = config_.lock();
    if (!loaded_)
        return;
    config->insert(key, value);
}

QString LMConfigTable::configFileName() const {
    std::lock_guard g(config_.mutex());
    return fileName_;
}

QVariant LMConfigTable::urlWithKeyPath(const QString& keyPath) const {
    if (keyPath.isEmpty())
        return {};
    // urls_ is filled in the constructor and only read afterwards, so no lock is needed.
    return lumora::valueForKeyPath(urls_, keyPath);
}

QByteArray LMConfigTable::EnOrDecodeData(const QByteArray& data) {
    return cf::scramble(data);
}
