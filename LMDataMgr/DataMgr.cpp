/*
 * Keeps the current account and opens, saves and closes one SQLite store per object, in a folder
 * named after that account. Work on a store starts at managedObjectContext, which takes the
 * store's lock and lets openLocked open the file if it is closed. Stores read the account through
 * base_, so one change on the base redirects them all, but an open store keeps its old folder
 * until close. The login and logout handlers do that closing. Account fields, store state,
 * observers and the error presenter each have a lock of their own.
 */
#include "LMDataMgr/DataMgr.h"

#include <SQLiteCpp/Database.h>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>
#include <cstdio>

#include "LMDataMgr/DataFolder.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/MoveAside.h"
#include "LMDataMgr/store/Crypto.h"
#include "LMDataMgr/store/StoreFile.h"
#include "platform/core/AtomicFile.h"

namespace {

const QString kLogin = QStringLiteral("PassportLogin");
const QString kLogout = QStringLiteral("PassportLogout");

std::mutex g_presenterMutex;
DataMgr::ErrorPresenter g_presenter;

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QString objectText(const lumora::NotificationObject& o) {
    if (o.isText())
        return o.text();
    if (o.isNumber())
        return QString::number(o.number());
    // Pointers are written in hexadecimal, so address 255 becomes "0xff".
    if (o.isPointer())
        return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(o.pointer()), 0, 16);
    return QStringLiteral("(null)");
}

void present(const DataMgr::StoreError& error) {
    console(error.message());
    // The presenter is copied under the mutex and called after its release, so it may itself call
    // setErrorPresenter without a deadlock.
    DataMgr::ErrorPresenter presenter;
    {
        std::lock_guard g(g_presenterMutex);
        presenter = g_presenter;
    }
    if (presenter)
        presenter(error);
}

}  // namespace

// ---- class methods ----

DataMgr& DataMgr::baseDataMgr() {
    // Allocated once and not deleted, so stores that reach their account through base_ find it
    // alive even while the process shuts down.
    static DataMgr* base = new DataMgr(lumora::processDataFolder());
    return *base;
}

DataMgr& DataMgr::defaultDataMgr() {
    DataMgr& base = baseDataMgr();
    // The stores take their account from the base, so the base comes first; they exist
    // from the start so that each hears every account switch.
    static const bool storesCreated = [] {
        LMContactDataMgr::defaultContactDataMgr();
        LMSmsDataMgr::defaultSmsDataMgr();
        LMMessageDataMgr::defaultMessageDataMgr();
        return true;
    }();
    (void)storesCreated;
    return base;
}

bool DataMgr::setCurrentUserId(const QString& uid) {
    defaultDataMgr().setCurrentUid(uid);
    return true;
}

bool DataMgr::setCurrentUserToken(const QString& utk) {
    defaultDataMgr().setCurrentUtk(utk);
    return true;
}

QString DataMgr::UUIDString() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString DataMgr::encryptString(const QString& text, const QString& key) {
    const auto encrypted = lumora::AES256EncryptWithKey(text.toUtf8(), key);
    if (!encrypted)
        return {};
    return QString::fromLatin1(encrypted->toBase64());
}

QString DataMgr::decryptString(const QString& base64, const QString& key) {
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const auto plain = lumora::AES256DecryptWithKey(*decoded, key);
    if (!plain)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*plain);
    if (utf8.hasError())
        return {};
    // A null text means failure to the caller. An empty plain text that decrypted correctly is
    // therefore turned into an empty text that is not null.
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

QString DataMgr::StoreError::message() const {
    if (keptAs.isEmpty())
        return QStringLiteral("The store %1 cannot be used (%2) and could not be moved aside")
            .arg(path, reason);
    return QStringLiteral(
               "The store %1 cannot be used (%2); it was kept as %3 and a new one is "
               "started")
        .arg(path, reason, keptAs);
}

void DataMgr::setErrorPresenter(ErrorPresenter presenter) {
    std::lock_guard g(g_presenterMutex);
    g_presenter = std::move(presenter);
}

// Refusing a leading dot also rules out "." and "..". With "/" refused too, the name stays a
// single folder directly below its parent and cannot lead out of it.
bool DataMgr::isSafeFolderName(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/'))
        return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// ---- objects ----

DataMgr::DataMgr(const QString& dataFolder, lumora::NotificationCenter& center)
    : base_(this),
      dataFolder_(dataFolder),
      center_(center),
      storeLock_(std::make_shared<std::recursive_mutex>()) {
    // Both events are observed at first, because the object may be created before or after a
    // login. From the first event on, the handlers leave only the opposite one observed.
    observe(kLogin);
    observe(kLogout);
}

// A store copies the data folder from its base but not the account, which it looks up through
// base_ at each use. The base must therefore outlive it.
DataMgr::DataMgr(DataMgr& base, StoreOptions options, lumora::NotificationCenter& center)
    : base_(&base),
      dataFolder_(base.applicationSupportDirectory()),
      center_(center),
      dataModelName_(std::move(options.dataModelName)),
      databaseName_(std::move(options.databaseName)),
      schema_(options.schema),
      busyTimeoutMs_(options.busyTimeoutMs),
      storeLock_(std::make_shared<std::recursive_mutex>()) {
    observe(kLogin);
    observe(kLogout);
}

DataMgr::~DataMgr() {
    // The observers go first, so that later posts do not reach an object whose store is being
    // closed.
    center_.removeObserver(this);
    close();
}

void DataMgr::observe(const QString& name) {
    std::lock_guard g(observerMutex_);
    // One registration per name: a repeated call changes nothing. The first userLogin relies on
    // this, since the constructor has already observed the logout.
    if (observers_.count(name))
        return;
    observers_[name] =
        center_.addObserver(this, name, {}, [this, name](const lumora::Notification& n) {
            if (name == kLogin)
                userLogin(n);
            else
                userLogout(n);
        });
}

void DataMgr::stopObserving(const QString& name) {
    lumora::NotificationCenter::ObserverId id = 0;
    {
        std::lock_guard g(observerMutex_);
        auto it = observers_.find(name);
        if (it == observers_.end())
            return;
        id = it->second;
        // The entry is erased before the centre is told, so a second caller finds nothing and an
        // id is removed from the centre only once.
        observers_.erase(it);
    }
    center_.removeObserver(id);
}

QString DataMgr::getCurrentUserId() const {
    return base_->currentUid();
}
QString DataMgr::getCurrentUserToken() const {
    return base_->currentUtk();
}

QString DataMgr::currentUid() const {
    std::lock_guard g(accountMutex_);
    return currentUid_;
}

void DataMgr::setCurrentUid(const QString& uid) {
    std::lock_guard g(accountMutex_);
    currentUid_ = uid;
}

QString DataMgr::currentUtk() const {
    std::lock_guard g(accountMutex_);
    return currentUtk_;
}

void DataMgr::setCurrentUtk(const QString& utk) {
    std::lock_guard g(accountMutex_);
    currentUtk_ = utk;
}

// With the account "default", which a logout sets, this gives "<data folder>/UserData/default", so
// a store can also open after a logout. An account such as "a/b" gives a null text.
QString DataMgr::getCurrentUserDataPath() const {
    const QString uid = getCurrentUserId();
    if (!isSafeFolderName(uid))
        return {};
    return dataFolder_ + QStringLiteral("/UserData/") + uid;
}

QString DataMgr::getConfigFilePath() const {
    const QString folder = dataFolder_ + QStringLiteral("/Config/");
    if (const auto made = lumora::makeFolders(QFile::encodeName(folder).toStdString(), 0700);
        !made) {
        console(QStringLiteral("Error creating application support directory at %1 : %2")
                    .arg(folder, QString::fromStdString(made.message)));
        return {};
    }
    return folder;
}

QString DataMgr::storeFolder() const {
    return getCurrentUserDataPath();
}

void DataMgr::prepareConnection(SQLite::Database&) {}

// The caller must hold storeLock_. Every failure returns with context_ still null, so the next use
// tries again. An object without a schema, such as the base, stays closed.
void DataMgr::openLocked() {
    if (context_ || !schema_)
        return;
    const QString folder = storeFolder();
    if (folder.isEmpty()) {
        const QString uid = getCurrentUserId();
        // This runs at every use of a closed store, so a refused name is logged only when it
        // differs from the last refused one: ten uses with "a/b" print one line. An empty account
        // is the normal state before a login and is not logged.
        if (!uid.isEmpty() && uid != refusedName_) {
            refusedName_ = uid;
            console(QStringLiteral("[LMDataMgr] %1: the account name (%2 characters) cannot be a "
                                   "folder name; the store stays closed")
                        .arg(databaseName_)
                        .arg(uid.size()));
        }
        return;
    }
    if (const auto made = lumora::makeFolders(QFile::encodeName(folder).toStdString(), 0700);
        !made) {
        console(QStringLiteral("Error creating application support directory at %1 : %2")
                    .arg(folder, QString::fromStdString(made.message)));
        return;
    }
    const QString path = folder + u'/' + databaseName_;
    auto opened = lumora::store::openStoreFile(path, *schema_, busyTimeoutMs_);
    if (opened.status == lumora::store::OpenStatus::Damaged) {
        StoreError error{databaseName_, path, {}, opened.error};
        QString why;
        // The suffixes make the companion files move along with the store, so the new file does
        // not meet the journal of the old one. An empty keptAs means the move failed, and why then
        // joins the reason.
        error.keptAs = lumora::moveAside(path, lumora::store::storeCompanionSuffixes(), &why);
        if (error.keptAs.isEmpty())
            error.reason += QStringLiteral("; ") + why;
        present(error);
        if (error.keptAs.isEmpty())
            return;
        // The damaged file is out of the way: this use goes on with a new one.
        opened = lumora::store::openStoreFile(path, *schema_, busyTimeoutMs_);
    }
    // This covers a first attempt that failed for a reason other than damage, and also the retry.
    // A retry that reports damage again is only logged, so there is no loop of moving files aside.
    if (opened.status != lumora::store::OpenStatus::Ok) {
        console(QStringLiteral("[LMDataMgr] %1 cannot be opened: %2").arg(path, opened.error));
        return;
    }
    // An exception here must not reach the code that merely wanted to use the store. On return,
    // opened still owns the connection and closes it, and context_ stays null.
    try {
        prepareConnection(*opened.db);
    } catch (const std::exception& e) {
        console(QStringLiteral("[LMDataMgr] %1: preparing the connection failed: %2")
                    .arg(path, QString::fromUtf8(e.what())));
        return;
    }
    // The folder is recorded together with the context, because the account may change while the
    // store is open and the folder could then no longer be derived from it.
    context_ = std::make_unique<Context>(std::move(opened.db), *schema_, storeLock_);
    contextFolder_ = folder;
}

DataMgr::ContextAccess DataMgr::managedObjectContext() {
    // The lock is taken before opening, so two threads cannot both open the file. It is recursive,
    // so a method that already holds an access, such as removeObject, can call saveChanges.
    ContextAccess access(*storeLock_, nullptr);
    openLocked();
    access.context_ = context_.get();
    return access;
}

bool DataMgr::isOpen() const {
    std::lock_guard g(*storeLock_);
    return context_ != nullptr;
}

QString DataMgr::openStoreFolder() const {
    std::lock_guard g(*storeLock_);
    return context_ ? contextFolder_ : QString();
}

// Waits while another thread holds a ContextAccess. On the holder's own thread the recursive lock
// lets the call through, and the context pointer in that access is then no longer valid, so do not
// close a store inside such a scope.
void DataMgr::close() {
    std::lock_guard g(*storeLock_);
    context_.reset();
    contextFolder_.clear();
}

bool DataMgr::saveChanges() {
    auto context = managedObjectContext();
    if (!context)
        return false;
    QString error;
    if (context->save(&error))
        return true;
    console(QStringLiteral("模块数据保存失败！%1,%2")
                .arg(error, QStringLiteral("the changes stay pending")));
    return false;
}

// The caller passes its own access so that the answer stays true while it acts on the record. A
// null record is refused without a console line.
bool DataMgr::ownsRecord(const ContextAccess& context,
                         const std::shared_ptr<Record>& record) const {
    if (context && record && context->owns(*record))
        return true;
    if (record)
        console(QStringLiteral("[LMDataMgr] %1: a record that is not in the open store was "
                               "refused (fetched before an account switch, or removed)")
                    .arg(databaseName_));
    return false;
}

bool DataMgr::removeObject(const std::shared_ptr<Record>& record) {
    // Held until the method returns, so no save from another thread can come between the deletion,
    // its save and a possible undo.
    auto context = managedObjectContext();
    if (!ownsRecord(context, record))
        return false;
    context->deleteObject(record);
    if (saveChanges())
        return true;
    // The context can only roll back everything; left pending, this deletion would be carried
    // out by whichever unrelated save comes next, after the caller was told it failed.
    context->undoDelete(record);
    return false;
}

// Closing is what makes the switch work: openLocked returns at once while a context exists, so
// without it the store would stay in the previous account's folder. The account name is not set
// here; that is left to setCurrentUserId.
void DataMgr::userLogin(const lumora::Notification& n) {
    console(QStringLiteral("\n*************************%1,****\n").arg(objectText(n.object)));
    stopObserving(kLogin);
    close();
    observe(kLogout);
}

void DataMgr::userLogout(const lumora::Notification& n) {
    stopObserving(kLogout);
    // The state is read before close, so the line tells whether the logout met an open store.
    console(QStringLiteral("用户注销，全部置空.%1->%2")
                .arg(objectText(n.object),
                     isOpen() ? QStringLiteral("open") : QStringLiteral("closed")));
    close();
    // Each object resets its own fields, but stores look at the base's, so it is the base's
    // handler that moves them to the "default" folder.
    setCurrentUid(QStringLiteral("default"));
    setCurrentUtk(QString());
    observe(kLogin);
}
