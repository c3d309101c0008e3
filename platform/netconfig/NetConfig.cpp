/*
 * Keeps network services and sets in a tree of nested dictionaries, watches live network state and
 * drives PPP connections, on top of a replaceable Backend. Preferences edits a private copy:
 * open() reads the tree with its version, lock() checks that the stored version is still the same,
 * commit() writes the copy and apply() hands it to the backend. DynamicStore and PppConnection
 * carry backend events to a caller's run loop and share one generation scheme for stopping. The
 * reason for a failure is left in a per-thread last error.
 */
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/PppCodes.h"

#include <QUuid>

#include "platform/netconfig/Backend.h"

namespace lumora::netconfig {
namespace {

// Kept per thread, so a failure on one thread does not overwrite the code another is about to
// read. Successful calls reset it too, so it has to be read on the calling thread before the next
// call.
thread_local int t_lastError = 0;

// Returns true only for Ok, which lets a caller record the status and return its own result in one
// statement.
bool setError(Status s) {
    t_lastError = static_cast<int>(s);
    return s == Status::Ok;
}

const QString kServices = QStringLiteral("NetworkServices");
const QString kSets = QStringLiteral("Sets");
const QString kCurrentSet = QStringLiteral("CurrentSet");
// A set holds no copy of a service: its entry is a dictionary with this key, whose value is the
// service's path, such as "/NetworkServices/ABC".
const QString kLink = QStringLiteral("__LINK__");

QString servicePath(const QString& id) {
    return u'/' + kServices + u'/' + id;
}

QString setPath(const QString& id) {
    return u'/' + kSets + u'/' + id;
}

// For set "0" this is "/Sets/0/Network/Global/IPv4/ServiceOrder", which holds a list of service
// IDs.
QString orderPath(const QString& setId) {
    return setPath(setId) + QStringLiteral("/Network/Global/IPv4/ServiceOrder");
}

QString setServicePath(const QString& setId, const QString& serviceId) {
    return setPath(setId) + QStringLiteral("/Network/Service/") + serviceId;
}

// A path component may not be empty or hold a "/" of its own: IDs come from callers.
bool isComponent(const QString& s) {
    return !s.isEmpty() && !s.contains(u'/');
}

// A callback the process installs once in a while and the backend's threads call: they call a
// copy, so one being replaced meanwhile is not torn.
template <class F>
class Installed {
  public:
    void set(F f) {
        std::lock_guard g(m_);
        f_ = std::move(f);
    }
    // The caller runs the returned copy after m_ is released, so a callback may itself install
    // another one.
    F get() const {
        std::lock_guard g(m_);
        return f_;
    }

  private:
    mutable std::mutex m_;
    F f_;
};

Installed<ModemResolver> g_resolver;
Installed<PppLogSink> g_logSink;

}  // namespace

// ---- Errors ------------------------------------------------------------------------------

int lastError() {
    return t_lastError;
}

// The switch has no default; a code that no case names leaves it and is shown by its number.
QString errorText(int code) {
    switch (static_cast<Status>(code)) {
        case Status::Ok:
            return QStringLiteral("no error");
        case Status::Failed:
            return QStringLiteral("failed");
        case Status::InvalidArgument:
            return QStringLiteral("invalid argument");
        case Status::AccessError:
            return QStringLiteral("not allowed");
        case Status::NoKey:
            return QStringLiteral("no such service, set or entry");
        case Status::Locked:
            return QStringLiteral("the network preferences are locked by someone else");
        case Status::Stale:
            return QStringLiteral("the network preferences changed since they were read");
        case Status::NoStore:
            return QStringLiteral("the network preferences cannot be read or written");
        case Status::NoDevice:
            return QStringLiteral("the modem port is unknown or missing");
        case Status::Busy:
            return QStringLiteral("the connection is not disconnected");
        case Status::NoProgram:
            return QStringLiteral("the PPP program is missing");
        case Status::NotLocked:
            return QStringLiteral("the network preferences are not locked");
        case Status::NotPermitted:
            return QStringLiteral("this user may not run the PPP program");
        case Status::NotInstalled:
            return QStringLiteral("the dial-up's system files are not installed");
    }
    return QStringLiteral("error %1").arg(code);
}

std::shared_ptr<Authorization> createAuthorization(std::uint32_t flags) {
    if (!Backend::current()->authorize(flags)) {
        setError(Status::AccessError);
        return nullptr;
    }
    setError(Status::Ok);
    return std::make_shared<Authorization>(flags);
}

// ---- Interface ------------------------------------------------------------------------------

Interface Interface::modem(const QString& deviceName) {
    // A modem is described as two layers with the same device name, the modem on top and the
    // serial port beneath it.
    Interface serial;
    serial.type = kTypeSerial;
    serial.deviceName = deviceName;
    Interface m;
    m.type = kTypeModem;
    m.deviceName = deviceName;
    m.hardware = QStringLiteral("Modem");
    m.beneath = std::make_shared<const Interface>(serial);
    return m;
}

// PPP can be put on a modem, Ethernet or IEEE 802.11 layer; another type gives nullopt. For the
// network types, hardware keeps the type of the layer beneath, because toEntity() does not store
// that layer and fromEntity() needs a way to tell the two apart.
std::optional<Interface> Interface::ppp(const Interface& beneath) {
    Interface p;
    p.type = kTypePPP;
    p.deviceName = beneath.deviceName;
    if (beneath.type == kTypeModem) {
        p.subType = kSubTypePPPSerial;
        p.hardware = QStringLiteral("Modem");
    } else if (beneath.type == kTypeEthernet || beneath.type == kTypeIEEE80211) {
        p.subType = kSubTypePPPoE;
        p.hardware = beneath.type;
    } else {
        return std::nullopt;
    }
    p.beneath = std::make_shared<const Interface>(beneath);
    return p;
}

// Empty fields are left out, and fromEntity() reads a missing key back as an empty string, so
// these fields survive the round trip.
QVariantMap Interface::toEntity() const {
    QVariantMap e;
    e.insert(kKeyType, type);
    if (!subType.isEmpty())
        e.insert(kKeySubType, subType);
    if (!deviceName.isEmpty())
        e.insert(kKeyDeviceName, deviceName);
    if (!hardware.isEmpty())
        e.insert(kKeyHardware, hardware);
    return e;
}

Interface Interface::fromEntity(const QVariantMap& e) {
    Interface i;
    i.type = e.value(kKeyType).toString();
    i.subType = e.value(kKeySubType).toString();
    i.deviceName = e.value(kKeyDeviceName).toString();
    i.hardware = e.value(kKeyHardware).toString();
    // The layer beneath is not in the dictionary, so it is rebuilt from type, subtype and
    // hardware. A PPPoE entry is placed over Ethernet unless its hardware says IEEE 802.11. Types
    // outside these branches get nothing beneath.
    if (i.type == kTypePPP && i.subType == kSubTypePPPSerial) {
        i.beneath = std::make_shared<const Interface>(modem(i.deviceName));
    } else if (i.type == kTypePPP && i.subType == kSubTypePPPoE) {
        Interface link;
        link.type = i.hardware == kTypeIEEE80211 ? QString(kTypeIEEE80211) : QString(kTypeEthernet);
        link.deviceName = i.deviceName;
        link.hardware = link.type;
        i.beneath = std::make_shared<const Interface>(link);
    } else if (i.type == kTypeModem) {
        Interface serial;
        serial.type = kTypeSerial;
        serial.deviceName = i.deviceName;
        i.beneath = std::make_shared<const Interface>(serial);
    }
    return i;
}

// ---- Tree helpers ----------------------------------------------------------------------------

namespace tree {

namespace {
QStringList components(const QString& path) {
    // Empty parts are skipped, so "/Sets/0", "Sets/0" and "//Sets/0/" name the same entry, while
    // "/" has no parts at all.
    return path.split(u'/', Qt::SkipEmptyParts);
}

// Sets the entry that parts names from index i on, or removes it when value is null. Each level
// edits a copy of its child dictionary and puts it back only after the deeper call has succeeded,
// so a failure leaves the whole tree as it was.
bool setIn(QVariantMap& map, const QStringList& parts, int i, const QVariant* value) {
    const QString& key = parts[i];
    if (i == parts.size() - 1) {
        if (value)
            map.insert(key, *value);
        else
            return map.remove(key) > 0;
        return true;
    }
    QVariant child = map.value(key);
    if (child.isValid() && child.typeId() != QMetaType::QVariantMap)
        return false;  // a path through a value that is no dictionary
    // A missing child becomes an empty dictionary, so setting "/A/B" in an empty tree creates A on
    // the way. A removal stops at the first missing parent instead.
    QVariantMap sub = child.toMap();
    if (!value && !child.isValid())
        return false;
    if (!setIn(sub, parts, i + 1, value))
        return false;
    map.insert(key, sub);
    return true;
}
}  // namespace

// A path without parts gives the root itself. An invalid QVariant means not found, also when the
// path leads through a value that is no dictionary.
QVariant get(const QVariantMap& root, const QString& path) {
    const QStringList parts = components(path);
    if (parts.isEmpty())
        return root;
    QVariant v = root;
    for (const QString& p : parts) {
        if (v.typeId() != QMetaType::QVariantMap)
            return {};
        const QVariantMap m = v.toMap();
        const auto it = m.constFind(p);
        if (it == m.constEnd())
            return {};
        v = *it;
    }
    return v;
}

bool set(QVariantMap& root, const QString& path, const QVariant& value) {
    const QStringList parts = components(path);
    // The root has no key of its own, so a path without parts can be neither set nor removed.
    return !parts.isEmpty() && setIn(root, parts, 0, &value);
}

bool remove(QVariantMap& root, const QString& path) {
    const QStringList parts = components(path);
    return !parts.isEmpty() && setIn(root, parts, 0, nullptr);
}

QVariantMap initial() {
    const QString setId = QStringLiteral("0");
    QVariantMap root;
    root.insert(kServices, QVariantMap{});
    QVariantMap set;
    set.insert(kKeyUserDefinedName, QStringLiteral("Automatic"));
    root.insert(kSets, QVariantMap{{setId, set}});
    // The current set is stored as a path, here "/Sets/0", which is the form currentSetId() takes
    // apart.
    root.insert(kCurrentSet, setPath(setId));
    tree::set(root, orderPath(setId), QVariantList{});
    return root;
}

std::vector<Service> services(const QVariantMap& root) {
    std::vector<Service> out;
    const QVariantMap all = root.value(kServices).toMap();
    // QVariantMap is sorted by key, so services come out in the order of their IDs, not in the
    // service order of a set.
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        const QVariantMap s = it.value().toMap();
        Service service;
        service.id = it.key();
        service.name = s.value(kKeyUserDefinedName).toString();
        const QVariant iface = s.value(kEntityInterface);
        if (iface.typeId() == QMetaType::QVariantMap)
            service.interface = Interface::fromEntity(iface.toMap());
        out.push_back(std::move(service));
    }
    return out;
}

QString currentSetId(const QVariantMap& root) {
    const QString current = root.value(kCurrentSet).toString();
    const QString prefix = u'/' + kSets + u'/';
    // "/Sets/0" gives "0". A value without the prefix, or one that names a set the tree does not
    // have, gives an empty string, so callers have one case to test.
    if (!current.startsWith(prefix))
        return {};
    const QString id = current.mid(prefix.size());
    return get(root, setPath(id)).isValid() ? id : QString();
}

QStringList serviceOrder(const QVariantMap& root, const QString& setId) {
    return get(root, orderPath(setId)).toStringList();
}

}  // namespace tree

// ---- Preferences ------------------------------------------------------------------------------

Preferences::Preferences(std::shared_ptr<Backend> backend, QString clientName,
                         std::shared_ptr<Authorization> authorization)
    : backend_(std::move(backend)),
      clientName_(std::move(clientName)),
      authorization_(std::move(authorization)) {}

Preferences::~Preferences() = default;

std::shared_ptr<Preferences> Preferences::open(const QString& clientName,
                                               std::shared_ptr<Authorization> authorization) {
    // Fetched once and kept, so a later Backend::install() does not move open preferences to
    // another store.
    auto backend = Backend::current();
    std::shared_ptr<Preferences> p(new Preferences(backend, clientName, std::move(authorization)));
    const Status s = backend->readPreferences(p->tree_, p->version_);
    if (s != Status::Ok) {
        setError(s);
        return nullptr;
    }
    // Made-up services are kept apart from tree_, so commit() does not write them to the store.
    // They are asked for after the read because the backend is given the tree to work them out.
    p->madeUp_ = backend->madeUpServices(p->tree_);
    setError(Status::Ok);
    return p;
}

bool Preferences::fail(Status s) const {
    return setError(s);
}

bool Preferences::ok() const {
    return setError(Status::Ok);
}

bool Preferences::isMadeUp(const QString& id) const {
    for (const auto& s : madeUp_) {
        if (s.id == id)
            return true;
    }
    return false;
}

// Builds the merged tree for reading, while edits go to tree_ alone. A stored entry wins over a
// made-up one with the same ID. Both callers hold m_ already.
QVariantMap Preferences::view() const {
    if (madeUp_.empty())
        return tree_;
    QVariantMap v = tree_;
    QVariantMap services = v.value(kServices).toMap();
    for (const auto& s : madeUp_) {
        if (services.contains(s.id))
            continue;
        QVariantMap entry;
        entry.insert(kKeyUserDefinedName, s.name);
        entry.insert(kEntityInterface, s.interface.toEntity());
        services.insert(s.id, entry);
    }
    v.insert(kServices, services);
    return v;
}

QVariant Preferences::value(const QString& path) const {
    std::lock_guard g(m_);
    const QVariant v = tree::get(view(), path);
    setError(v.isValid() ? Status::Ok : Status::NoKey);
    return v;
}

bool Preferences::setValue(const QString& path, const QVariantMap& value) {
    std::lock_guard g(m_);
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    // Covers a made-up service at any depth: in "/NetworkServices/X/PPP" the ID X is parts[1].
    // Writing there would store an entry that hides the made-up one in view().
    if (parts.size() >= 2 && parts[0] == kServices && isMadeUp(parts[1]))
        return fail(Status::AccessError);
    return tree::set(tree_, path, value) ? ok() : fail(Status::InvalidArgument);
}

bool Preferences::removeValue(const QString& path) {
    std::lock_guard g(m_);
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() >= 2 && parts[0] == kServices && isMadeUp(parts[1]))
        return fail(Status::AccessError);
    return tree::remove(tree_, path) ? ok() : fail(Status::NoKey);
}

std::vector<Service> Preferences::services() const {
    std::lock_guard g(m_);
    std::vector<Service> out = tree::services(tree_);
    for (const auto& s : madeUp_) {
        bool stored = false;
        for (const auto& o : out)
            stored = stored || o.id == s.id;
        if (!stored)
            out.push_back(s);
    }
    ok();
    return out;
}

std::optional<Service> Preferences::service(const QString& id) const {
    // services() takes m_ itself and returns a copy. It also sets the last error to Ok, which is
    // replaced by NoKey below if no ID matches.
    for (auto& s : services()) {
        if (s.id == id) {
            ok();
            return s;
        }
    }
    fail(Status::NoKey);
    return std::nullopt;
}

std::optional<QString> Preferences::createService(const Interface& interface) {
    std::lock_guard g(m_);
    if (!interface.isValid()) {
        fail(Status::InvalidArgument);
        return std::nullopt;
    }
    // The new service exists only in this copy until commit(), and belongs to no set until
    // addServiceToSet() links it.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVariantMap entry;
    entry.insert(kEntityInterface, interface.toEntity());
    tree::set(tree_, servicePath(id), entry);
    ok();
    return id;
}

bool Preferences::removeService(const QString& id) {
    std::lock_guard g(m_);
    if (isMadeUp(id))
        return fail(Status::AccessError);
    // The ID is checked before it goes into a path: "X/PPP" would otherwise name an entity inside
    // service X, and an empty ID the whole dictionary of services.
    if (!isComponent(id) || !tree::get(tree_, servicePath(id)).isValid())
        return fail(Status::NoKey);
    tree::remove(tree_, servicePath(id));
    // Sets refer to a service by a link and by its place in the order, so both have to go with it.
    // keys() returns a list of its own, so changing tree_ in the loop does not disturb the
    // iteration.
    for (const QString& setId : tree_.value(kSets).toMap().keys()) {
        tree::remove(tree_, setServicePath(setId, id));
        QStringList order = tree::serviceOrder(tree_, setId);
        if (order.removeAll(id) > 0)
            tree::set(tree_, orderPath(setId), order);
    }
    return ok();
}

bool Preferences::setServiceName(const QString& id, const QString& name) {
    std::lock_guard g(m_);
    if (isMadeUp(id))
        return fail(Status::AccessError);
    if (!isComponent(id) || !tree::get(tree_, servicePath(id)).isValid())
        return fail(Status::NoKey);
    tree::set(tree_, servicePath(id) + u'/' + kKeyUserDefinedName, name);
    return ok();
}

bool Preferences::establishDefaultConfiguration(const QString& id) {
    std::lock_guard g(m_);
    if (isMadeUp(id))
        return fail(Status::AccessError);
    if (!isComponent(id) || !tree::get(tree_, servicePath(id)).isValid())
        return fail(Status::NoKey);
    const Interface iface =
        Interface::fromEntity(tree::get(tree_, servicePath(id) + u'/' + kEntityInterface).toMap());
    // Adds only keys that are absent, so settings already made are kept and a second call changes
    // nothing.
    const auto addMissing = [&](const QString& entity, const QVariantMap& defaults) {
        const QString path = servicePath(id) + u'/' + entity;
        QVariantMap present = tree::get(tree_, path).toMap();
        for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
            if (!present.contains(it.key()))
                present.insert(it.key(), it.value());
        }
        tree::set(tree_, path, present);
    };
    // PPP over a modem gets PPP, Modem and IPv4 entities, and PPPoE the same without Modem.
    // Ethernet and IEEE 802.11 get IPv4 with DHCP, and other types an IPv4 dictionary with no
    // defaults in it.
    if (iface.type == kTypePPP) {
        addMissing(kEntityPPP, {{QStringLiteral("DisconnectOnLogout"), 1},
                                {QStringLiteral("DialOnDemand"), 0},
                                {QStringLiteral("IdleReminder"), 0}});
        if (iface.subType == kSubTypePPPSerial)
            addMissing(kEntityModem, {{QStringLiteral("ConnectionScript"), QString()}});
        addMissing(kEntityIPv4, {{QStringLiteral("ConfigMethod"), QStringLiteral("PPP")}});
    } else if (iface.type == kTypeEthernet || iface.type == kTypeIEEE80211) {
        addMissing(kEntityIPv4, {{QStringLiteral("ConfigMethod"), QStringLiteral("DHCP")}});
    } else {
        addMissing(kEntityIPv4, {});
    }
    return ok();
}

QVariantMap Preferences::entity(const QString& id, const QString& entityType) const {
    std::lock_guard g(m_);
    // Reads through view(), so the entities of made-up services can be read although setEntity()
    // refuses to change them.
    const QVariant v = tree::get(view(), servicePath(id) + u'/' + entityType);
    setError(v.isValid() ? Status::Ok : Status::NoKey);
    return v.toMap();
}

bool Preferences::setEntity(const QString& id, const QString& entityType,
                            const QVariantMap& value) {
    std::lock_guard g(m_);
    if (isMadeUp(id))
        return fail(Status::AccessError);
    if (!isComponent(id) || !isComponent(entityType) ||
        !tree::get(tree_, servicePath(id)).isValid())
        return fail(Status::NoKey);
    // Replaces the whole dictionary: keys that are missing from value are gone afterwards. To
    // change one key, a caller reads the entity, edits it and sets it again.
    tree::set(tree_, servicePath(id) + u'/' + entityType, value);
    return ok();
}

QString Preferences::currentSetId() const {
    std::lock_guard g(m_);
    const QString id = tree::currentSetId(tree_);
    setError(id.isEmpty() ? Status::NoKey : Status::Ok);
    return id;
}

QStringList Preferences::setIds() const {
    std::lock_guard g(m_);
    ok();
    return tree_.value(kSets).toMap().keys();
}

bool Preferences::addServiceToSet(const QString& setId, const QString& serviceId) {
    std::lock_guard g(m_);
    if (!isComponent(setId) || !tree::get(tree_, setPath(setId)).isValid())
        return fail(Status::NoKey);
    if (isMadeUp(serviceId))
        return fail(Status::AccessError);
    if (!isComponent(serviceId) || !tree::get(tree_, servicePath(serviceId)).isValid())
        return fail(Status::NoKey);
    tree::set(tree_, setServicePath(setId, serviceId),
              QVariantMap{{kLink, servicePath(serviceId)}});
    QStringList order = tree::serviceOrder(tree_, setId);
    // Adding a service again writes the same link but leaves the order alone, so it keeps its
    // place and is not appended twice.
    if (!order.contains(serviceId)) {
        order.append(serviceId);
        tree::set(tree_, orderPath(setId), order);
    }
    return ok();
}

QStringList Preferences::serviceOrder(const QString& setId) const {
    std::lock_guard g(m_);
    // A missing set is reported as NoKey, while an existing set without an order gives an empty
    // list and Ok.
    if (!isComponent(setId) || !tree::get(tree_, setPath(setId)).isValid()) {
        fail(Status::NoKey);
        return {};
    }
    ok();
    return tree::serviceOrder(tree_, setId);
}

bool Preferences::setServiceOrder(const QString& setId, const QStringList& order) {
    std::lock_guard g(m_);
    if (!isComponent(setId) || !tree::get(tree_, setPath(setId)).isValid())
        return fail(Status::NoKey);
    tree::set(tree_, orderPath(setId), order);
    return ok();
}

bool Preferences::lock(bool wait) {
    std::lock_guard g(m_);
    // Locking does not nest: however often lock() has succeeded, one unlock() gives the lock back.
    if (lock_)
        return ok();
    Status error = Status::Ok;
    auto held = backend_->lockPreferences(wait, error);
    // A backend that gives no lock but leaves the status at Ok is reported as Failed, because
    // passing Ok on would read as success.
    if (!held)
        return fail(error == Status::Ok ? Status::Failed : error);
    // Writing over what someone stored since we read it would lose their change.
    QVariantMap stored;
    QByteArray version;
    const Status s = backend_->readPreferences(stored, version);
    if (s != Status::Ok)
        return fail(s);
    // Compared while the lock is held, so another holder of the lock cannot store between this
    // check and the write. On a mismatch held is dropped, and with it the lock; a fresh open() is
    // the way to get the newer tree.
    if (version != version_)
        return fail(Status::Stale);
    lock_ = std::move(held);
    return ok();
}

bool Preferences::unlock() {
    std::lock_guard g(m_);
    if (!lock_)
        return fail(Status::NotLocked);
    lock_.reset();
    return ok();
}

bool Preferences::isLocked() const {
    std::lock_guard g(m_);
    return lock_ != nullptr;
}

bool Preferences::commit() {
    std::lock_guard g(m_);
    // Without an earlier lock(), the lock is taken for this one write, and a stale copy is refused
    // here too. lock() takes m_ again on the same thread, so m_ has to be a recursive mutex.
    const bool tookLock = !lock_;
    if (tookLock && !lock(true))
        return false;
    QByteArray version;
    const Status s = backend_->writePreferences(tree_, version);
    // The version just written becomes ours; otherwise the next lock() would take our own change
    // for someone else's and report Stale.
    if (s == Status::Ok)
        version_ = version;
    if (tookLock)
        lock_.reset();
    if (s == Status::Ok)
        madeUp_ = backend_->madeUpServices(tree_);
    // Recorded last, because lock() has set the last error to Ok on the way and would hide a
    // failed write.
    return setError(s);
}

bool Preferences::apply() {
    std::lock_guard g(m_);
    // Passes the copy in memory, edits that were not committed included.
    return setError(backend_->applyPreferences(tree_));
}

// ---- Dynamic store -----------------------------------------------------------------------------

struct DynamicStore::State : std::enable_shared_from_this<State> {
    QString name;
    std::mutex m;
    Callback callback;
    QStringList keys;
    // Weak, so being scheduled does not keep the loop alive; once the loop is gone, changes are
    // dropped.
    std::weak_ptr<RunLoop> loop;
    // 0 means not scheduled, or that schedule() has not recorded the watcher's id yet.
    int watcher = 0;
    // Raised when a schedule begins and by unschedule(), so a watcher or posted task from before
    // can tell that it is out of date.
    std::uint64_t generation = 0;  // of the current schedule
};

DynamicStore::DynamicStore(std::shared_ptr<Backend> backend, QString name, Callback callback)
    : backend_(std::move(backend)), state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->callback = std::move(callback);
}

std::shared_ptr<DynamicStore> DynamicStore::create(const QString& name, Callback callback) {
    setError(Status::Ok);
    return std::shared_ptr<DynamicStore>(
        new DynamicStore(Backend::current(), name, std::move(callback)));
}

DynamicStore::~DynamicStore() {
    unschedule();
}

QVariant DynamicStore::value(const QString& key) const {
    const QVariant v = backend_->dynamicValue(key);
    setError(v.isValid() ? Status::Ok : Status::NoKey);
    return v;
}

bool DynamicStore::setNotificationKeys(const QStringList& keys) {
    std::lock_guard g(state_->m);
    // The watcher looks the keys up at each change, so they can be replaced while scheduled.
    state_->keys = keys;
    return setError(Status::Ok);
}

bool DynamicStore::schedule(const std::shared_ptr<RunLoop>& loop) {
    std::unique_lock lk(state_->m);
    if (!loop || loop->isEnded())
        return setError(Status::InvalidArgument);
    // Scheduling on the same loop again succeeds and does nothing. Another loop is refused until
    // unschedule() has been called.
    if (state_->watcher != 0)
        return setError(state_->loop.lock() == loop ? Status::Ok : Status::Failed);
    state_->loop = loop;
    const std::uint64_t generation = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    // The mutex is released around the backend call, because the watcher takes it too and may run
    // before addDynamicWatcher() returns.
    lk.unlock();
    const int id = backend_->addDynamicWatcher([weak, generation](const QStringList& changed) {
        // The watcher holds the state weakly, so a change that arrives after the store is gone
        // finds nothing and returns.
        auto s = weak.lock();
        if (!s)
            return;
        std::shared_ptr<RunLoop> target;
        QStringList matched;
        {
            std::lock_guard g(s->m);
            if (s->generation != generation)
                return;
            for (const QString& k : changed) {
                if (s->keys.contains(k))
                    matched.append(k);
            }
            target = s->loop.lock();
        }
        if (matched.isEmpty() || !target)
            return;
        // The callback runs on the caller's loop and not on the thread that reported the change.
        // The generation is tested again there, since unschedule() may come between posting and
        // running.
        target->post([weak, generation, matched] {
            auto s = weak.lock();
            if (!s)
                return;
            Callback cb;
            {
                std::lock_guard g(s->m);
                if (s->generation != generation || s->watcher == 0)
                    return;
                // Copied so that it runs without the mutex and may itself call
                // setNotificationKeys() or unschedule().
                cb = s->callback;
            }
            if (cb)
                cb(matched);
        });
    });
    lk.lock();
    if (state_->generation != generation) {
        // Unscheduled meanwhile.
        lk.unlock();
        // Only this call knows the id, as it was not recorded yet, so the watcher has to be
        // removed here. The same happens when a second schedule() overtook this one.
        backend_->removeDynamicWatcher(id);
        return setError(Status::Failed);
    }
    state_->watcher = id;
    return setError(Status::Ok);
}

void DynamicStore::unschedule() {
    int id = 0;
    {
        std::lock_guard g(state_->m);
        id = state_->watcher;
        state_->watcher = 0;
        state_->loop.reset();
        // Makes tasks that are already posted return before their callback. A callback that is
        // running at this moment is not waited for.
        ++state_->generation;
    }
    // Done after the mutex is released: a watcher that is running needs it, and a backend that
    // waits for the watcher would otherwise deadlock.
    if (id)
        backend_->removeDynamicWatcher(id);
}

QString primaryService() {
    const QVariant v = Backend::current()->dynamicValue(kGlobalIPv4Key);
    const QString id = v.toMap().value(kPrimaryService).toString();
    // A missing entry and an entry without a primary service look alike to the caller: an empty
    // string and NoKey.
    setError(id.isEmpty() ? Status::NoKey : Status::Ok);
    return id;
}

// ---- PPP connection ----------------------------------------------------------------------------

void PppLink::notify(const StatusEvent& event) {
    // Observers are called from this list without the mutex, so one may add or remove observers,
    // itself included. Shared ownership keeps each function alive for the round, which means that
    // one removed meanwhile can still receive this event.
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard g(observersMutex_);
        for (auto& [id, o] : observers_)
            observers.push_back(o);
    }
    for (auto& o : observers)
        (*o)(event);
}

int PppLink::addObserver(Observer observer) {
    std::lock_guard g(observersMutex_);
    const int id = nextObserver_++;
    observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void PppLink::removeObserver(int id) {
    // Declared before the guard and so destroyed after it: what the observer captured is released
    // with the mutex free, and may call into the link.
    std::shared_ptr<Observer> dropped;
    std::lock_guard g(observersMutex_);
    const auto it = observers_.find(id);
    if (it != observers_.end()) {
        dropped = std::move(it->second);
        observers_.erase(it);
    }
}

// Follows the scheme of DynamicStore::State, with a link observer in place of the watcher:
// observer is 0 unless scheduled, and generation marks older observers and tasks as out of date.
struct PppConnection::State {
    std::mutex m;
    Callback callback;
    std::weak_ptr<RunLoop> loop;
    int observer = 0;
    std::uint64_t generation = 0;
};

PppConnection::PppConnection(QString serviceId, std::shared_ptr<Backend> backend,
                             std::shared_ptr<PppLink> link, Callback callback)
    : serviceId_(std::move(serviceId)),
      backend_(std::move(backend)),
      link_(std::move(link)),
      state_(std::make_shared<State>()) {
    state_->callback = std::move(callback);
}

std::shared_ptr<PppConnection> PppConnection::create(const QString& serviceId, Callback callback) {
    auto backend = Backend::current();
    QVariantMap stored;
    QByteArray version;
    const Status s = backend->readPreferences(stored, version);
    if (s != Status::Ok) {
        setError(s);
        return nullptr;
    }
    std::optional<Service> found;
    for (auto& svc : tree::services(stored)) {
        if (svc.id == serviceId)
            found = svc;
    }
    // Made-up services are asked for only when no stored service has the ID, so a stored one wins
    // here as it does in Preferences.
    if (!found) {
        for (auto& svc : backend->madeUpServices(stored)) {
            if (svc.id == serviceId)
                found = svc;
        }
    }
    if (!found) {
        setError(Status::NoKey);
        return nullptr;
    }
    if (found->interface.type != kTypePPP) {
        setError(Status::InvalidArgument);
        return nullptr;
    }
    auto link = backend->pppLink(serviceId);
    if (!link) {
        setError(Status::Failed);
        return nullptr;
    }
    setError(Status::Ok);
    return std::shared_ptr<PppConnection>(
        new PppConnection(serviceId, std::move(backend), std::move(link), std::move(callback)));
}

PppConnection::~PppConnection() {
    unschedule();
}

ConnectionStatus PppConnection::status() const {
    setError(Status::Ok);
    return link_->status();
}

QVariantMap PppConnection::extendedStatus() const {
    setError(Status::Ok);
    return link_->extendedStatus();
}

QVariantMap PppConnection::statistics() const {
    setError(Status::Ok);
    return link_->statistics();
}

bool PppConnection::start(const QVariantMap& userOptions, bool) {
    auto& backend = backend_;
    QVariantMap stored;
    QByteArray version;
    // Read afresh at each start, so changes committed since create() take effect, while edits not
    // yet committed in an open Preferences do not.
    Status s = backend->readPreferences(stored, version);
    if (s != Status::Ok)
        return setError(s);
    const QVariant entry = tree::get(stored, servicePath(serviceId_));
    if (!entry.isValid())
        return setError(Status::NoKey);  // removed since, or made up by the system
    const Interface iface = Interface::fromEntity(entry.toMap().value(kEntityInterface).toMap());
    const bool overEthernet = iface.type == kTypePPP && iface.subType == kSubTypePPPoE;
    if (iface.type != kTypePPP || (iface.subType != kSubTypePPPSerial && !overEthernet))
        return setError(Status::InvalidArgument);
    // Starts from the stored entity and lays the caller's options over it key by key. If the
    // options hold only a user name under the PPP entity, that name replaces the stored one and
    // the stored password stays.
    const auto merged = [&](const QString& entity) {
        QVariantMap m = entry.toMap().value(entity).toMap();
        const QVariantMap over = userOptions.value(entity).toMap();
        for (auto it = over.constBegin(); it != over.constEnd(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };
    const QVariantMap ppp = merged(kEntityPPP);
    const QVariantMap modem = merged(kEntityModem);
    PppDial dial;
    dial.serviceId = serviceId_;
    dial.overEthernet = overEthernet;
    dial.deviceName = iface.deviceName;
    // PPPoE has no modem port to look up. For a modem, the path is empty when the name cannot be
    // resolved, and the dial is handed to the link all the same.
    if (!overEthernet)
        dial.devicePath = resolveModem(iface.deviceName);
    dial.user = ppp.value(kPPPAuthName).toString();
    dial.password = ppp.value(kPPPAuthPassword).toString();
    dial.remoteAddress = ppp.value(kPPPCommRemoteAddress).toString();
    dial.modemVendor = modem.value(kModemDeviceVendor).toString();
    dial.modemModel = modem.value(kModemDeviceModel).toString();
    const QString setId = tree::currentSetId(stored);
    // The position counts from 0 and is -1 when the service is not in the current set's order.
    // Without a current set the field keeps its default.
    if (!setId.isEmpty())
        dial.orderPosition =
            static_cast<int>(tree::serviceOrder(stored, setId).indexOf(serviceId_));
    s = link_->start(dial);
    dial.password.fill(u'\0');
    return setError(s);
}

bool PppConnection::stop(bool) {
    return setError(link_->stop());
}

bool PppConnection::schedule(const std::shared_ptr<RunLoop>& loop) {
    std::unique_lock lk(state_->m);
    if (!loop || loop->isEnded())
        return setError(Status::InvalidArgument);
    if (state_->observer != 0)
        return setError(state_->loop.lock() == loop ? Status::Ok : Status::Failed);
    state_->loop = loop;
    const std::uint64_t generation = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    // Released for the same reason as in DynamicStore::schedule(): the observer locks this mutex
    // and may be called before addObserver() returns.
    lk.unlock();
    const int id = link_->addObserver([weak, generation](const StatusEvent& event) {
        auto s = weak.lock();
        if (!s)
            return;
        std::shared_ptr<RunLoop> target;
        {
            std::lock_guard g(s->m);
            if (s->generation != generation)
                return;
            target = s->loop.lock();
        }
        if (!target)
            return;
        // The event is captured by value, because the task runs after notify() may have returned
        // and its reference is gone.
        target->post([weak, generation, event] {
            auto s = weak.lock();
            if (!s)
                return;
            Callback cb;
            {
                std::lock_guard g(s->m);
                // An observer of 0 also covers a task that runs before schedule() has recorded the
                // id; its event is dropped.
                if (s->generation != generation || s->observer == 0)
                    return;
                cb = s->callback;
            }
            if (cb)
                cb(event);
        });
    });
    lk.lock();
    // Another thread unscheduled or scheduled anew while the mutex was free, so this observer is
    // taken off again and the later call stands.
    if (state_->generation != generation) {
        lk.unlock();
        link_->removeObserver(id);
        return setError(Status::Failed);
    }
    state_->observer = id;
    return setError(Status::Ok);
}

void PppConnection::unschedule() {
    int id = 0;
    {
        std::lock_guard g(state_->m);
        id = state_->observer;
        state_->observer = 0;
        state_->loop.reset();
        // Stops events that are already posted but not yet delivered, which removing the observer
        // alone would not do.
        ++state_->generation;
    }
    if (id)
        link_->removeObserver(id);
}

// ---- Interfaces, boot time, modem ports ---------------------------------------------------------

std::optional<std::vector<InterfaceInfo>> interfaces() {
    auto list = Backend::current()->interfaces();
    // An empty list is a success; only a missing list counts as a failure.
    setError(list ? Status::Ok : Status::Failed);
    return list;
}

std::int64_t secondsSinceBoot() {
    return Backend::current()->secondsSinceBoot();
}

DialFault dialFault(int startError, int lastCause) {
    // The start error comes first, and the last exit cause counts only when the start itself went
    // well. Another start error gives None, so that the cause of an earlier dial is not blamed for
    // it.
    switch (static_cast<Status>(startError)) {
        case Status::NoProgram:
            return DialFault::NoProgram;
        case Status::NotPermitted:
            return DialFault::NotPermitted;
        case Status::NotInstalled:
            return DialFault::NotInstalled;
        case Status::AccessError:
            return DialFault::PortForbidden;
        case Status::Ok:
            break;
        default:
            return DialFault::None;
    }
    switch (lastCause) {
        case kPppExitOptionError:
        case kPppExitNotRoot:
            return DialFault::OptionRefused;
        case kPppExitNoKernelSupport:
            return DialFault::NoKernelSupport;
        case kPppExitLockFailed:
        case kPppExitOpenFailed:
            return DialFault::PortUnavailable;
        default:
            return DialFault::None;
    }
}

void setPppLogSink(PppLogSink sink) {
    g_logSink.set(std::move(sink));
}

void logPppLine(const QString& line) {
    // Works on a copy, so a slow sink does not hold up setPppLogSink(). Without a sink the line is
    // dropped.
    if (const PppLogSink sink = g_logSink.get())
        sink(line);
}

void setModemResolver(ModemResolver resolver) {
    g_resolver.set(std::move(resolver));
}

QString resolveModem(const QString& deviceName) {
    const ModemResolver r = g_resolver.get();
    // Gives an empty string without a resolver, and the resolver is not asked about an empty name.
    return r && !deviceName.isEmpty() ? r(deviceName) : QString();
}

// ---- Backend installation -----------------------------------------------------------------------

std::shared_ptr<Backend> makeDefaultBackend();  // DefaultBackend.cpp

namespace {
std::mutex g_backendMutex;
std::shared_ptr<Backend> g_installed;
std::shared_ptr<Backend> g_default;
}  // namespace

std::shared_ptr<Backend> Backend::current() {
    // Held while the default is made, so two threads cannot make one each. makeDefaultBackend()
    // must not call current() itself, because one thread cannot take this mutex twice.
    std::lock_guard g(g_backendMutex);
    if (g_installed)
        return g_installed;
    if (!g_default)
        g_default = makeDefaultBackend();
    return g_default;
}

void Backend::install(std::shared_ptr<Backend> backend) {
    // Declared before the guard, so if this was the last reference the old backend is destroyed
    // with the mutex free and may call current() in its destructor.
    std::shared_ptr<Backend> previous;
    std::lock_guard g(g_backendMutex);
    previous = std::move(g_installed);
    // Installing null brings the default backend back. Objects made earlier keep the backend they
    // were created with.
    g_installed = std::move(backend);
}

}  // namespace lumora::netconfig
