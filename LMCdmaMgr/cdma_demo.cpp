// cdma-demo: the device manager against the simulated card, for `make run` until the client
// exists. The card's port symlinks appear in a temporary folder watched through inotify; the
// device manager opens the card with the staged engine, and the demo prints what the data-card
// object reads, receives an injected SMS and unplugs the card. Every line it prints comes from
// the data-card object or a notification; when the engine cannot open the card it says why and
// exits with 1.
#include <dlfcn.h>
#include <stdlib.h>

#include <QString>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/EngineEntries.h"
#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMCdmaMgr/SmsText.h"
#include "platform/core/AppPaths.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "sim/card/CardSms.h"
#include "sim/card/SimCard.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Empty when the staged engine exports the card interface and its description is staged.
std::string engineMissing() {
    // The library is opened only to look up its exports and is closed again, so an incomplete
    // engine gives a readable reason before any card is set up.
    const std::string path = lumora::frameworksDir() + "/" VELTRANA_AT_LIBRARY;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return std::string("no engine staged: ") + ::dlerror();
    std::string missing;
    // The search goes on after the first gap, so the message lists all the absent names, separated
    // by commas.
    for (const char* name : lmcdma::kEngineEntryNames)
        if (!::dlsym(handle, name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    ::dlclose(handle);
    if (!missing.empty())
        return path + " does not export " + missing + " yet";
    const DeviceList list = loadDeviceList(lumora::resourcesDir());
    if (list.code != 0 || list.records.empty())
        return "no device list staged";
    // Only the first record's description is checked, not that of each card in the list.
    if (!fs::exists(lumora::resourcePath(list.records.front()->XmlFile)))
        return "the AT description " + list.records.front()->XmlFile + " is not staged";
    return {};
}

// Gathers notifications from whichever thread posts them. The mutex guards seen, and cv wakes a
// waiter to search it again.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<lumora::Notification> seen;

    // Searches everything received so far, so a notification that came before the call counts too.
    // Entries are not removed: a second wait for the same name and operation returns the same
    // entry. A negative operation matches any; for 0, an entry without an "Operation" value also
    // matches, because an absent value reads as 0.
    bool waitFor(const char* name, int operation, std::chrono::seconds limit, QVariantMap* out) {
        std::unique_lock g(m);
        // The predicate runs with the mutex held and is tested before the first sleep, so a
        // notification that is already there is not missed. When the limit passes, the result is
        // false and out stays as it was.
        return cv.wait_for(g, limit, [&] {
            for (const auto& n : seen) {
                if (n.name != QLatin1String(name))
                    continue;
                if (operation >= 0 && n.userInfo.value("Operation").toInt() != operation)
                    continue;
                if (out)
                    *out = n.userInfo;
                return true;
            }
            return false;
        });
    }
};

// A text field of an engine record, read within its bounds.
template <std::size_t N>
QString field(const char (&text)[N]) {
    return lmcdma::engineText(lmcdma::fieldText(text, N));
}

void line(const char* label, const QString& value) {
    std::printf("  %-22s %s\n", label, value.toUtf8().constData());
}
void line(const char* label, long value) {
    std::printf("  %-22s %ld\n", label, value);
}

int fail(const std::string& why) {
    std::printf("cdma-demo: %s\n", why.c_str());
    return 1;
}

}  // namespace

// The order matters: check the staged files, make the folders, add the observers, start the
// monitor, and only then plug in the card. Each step that fails ends the run through fail, with
// exit code 1.
int main() {
    // Line buffering makes each line appear at once even when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const std::string why = engineMissing(); !why.empty())
        return fail("cannot open the simulated card: " + why + ".");

    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/cdma-demo-XXXXXX";
    if (!::mkdtemp(tmpl))
        return fail("no temporary folder");
    const std::string root = tmpl;
    const std::string ports = root + "/ports";
    // The ports folder has to exist before startMonitor is asked to watch it.
    fs::create_directories(ports);
    fs::create_directories(root + "/data/Log");
    // Removes the temporary tree on every return from here on. It is declared before events and
    // card and so is destroyed after them. The error_code form reports a failed removal without
    // throwing out of the destructor.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{root};

    Events events;
    // The observers are added before the monitor starts, so that no early notification is lost.
    for (const char* name :
         {lmcdma::kPinCheckRequestNotificationName, lmcdma::kDeviceNotificationName,
          lmcdma::kDeviceRecvMsgNotificationName}) {
        lumora::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), [&events](const lumora::Notification& n) {
                {
                    std::lock_guard g(events.m);
                    events.seen.push_back(n);
                }
                // Notifying after the lock is released lets the woken waiter take the mutex
                // straight away.
                events.cv.notify_all();
            });
    }

    // The client's device manager, watching the simulated card's folder instead of /dev.
    ::setenv("LUMORA_SERIAL_PORT_DIR", ports.c_str(), 1);
    // The port folder is already in the environment when the manager is first fetched, so it is in
    // place whenever the manager reads it.
    LMDeviceMgr& mgr = LMDeviceMgr::defaultDeviceMgr();
    mgr.setPluginFilePath(QString::fromStdString(lumora::frameworksDir()),
                          QString::fromStdString(lumora::resourcesDir()));
    mgr.setDataPath(QString::fromStdString(root + "/data"));
    mgr.startMonitor();
    std::printf("cdma-demo: watching %s for the cards of %s/DeviceReg.xml\n", ports.c_str(),
                lumora::resourcesDir().c_str());

    lumora::sim::CardOptions options;
    options.folder = ports;
    options.atName = "ttyVT.AT";
    options.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
    options.rows = lumora::sim::fullDialect();
    // Constructing the object plugs the card in. As the monitor is already running, the card
    // arrives as an event and is not found at start.
    auto card = std::make_unique<lumora::sim::SimCard>(options);
    std::printf("cdma-demo: simulated card plugged in (%s -> %s)\n", card->atPort().c_str(),
                card->atDevice().c_str());

    QVariantMap arrival;
    if (!events.waitFor(lmcdma::kDeviceNotificationName, 1, 30s, &arrival)) {
        // The log lies in the temporary folder, which Cleanup deletes when main returns, so its
        // text is copied into the message first.
        std::string log;
        lumora::readWholeFile(root + "/data/Log/Device.log", log);
        return fail("the device manager did not open the card. Device.log:\n" + log);
    }
    std::printf(
        "cdma-demo: PinCheckRequestNotificationName, then DeviceNotificationName "
        "DeviceName=%s Operation=%d\n",
        arrival.value("DeviceName").toString().toUtf8().constData(),
        arrival.value("Operation").toInt());

    LMStandardAT* cdma = mgr.cdmaObj();
    std::printf("cdma-demo: the data-card object reads:\n");
    line("model", cdma->getDeviceModel());
    line("modem port", cdma->getModemName());
    _DEVICE_INFO info{};
    // The caller has to state the record's size: with another size the call still returns 0 but
    // leaves the record unfilled, as the DeviceInfoAndImsi test shows.
    info.uiSize = DV_SIZE_DEVICE_INFO;
    line("getDeviceInfo result", cdma->getDeviceInfo(&info));
    line("card present", info.bCardPresent ? 1 : 0);
    line("manufacturer", field(info.szManufacturer));
    line("product", field(info.szProductName));
    line("software version", field(info.szSoftVersion));
    line("hardware version", field(info.szHardVersion));
    line("ESN", field(info.szEsn));
    line("MEID", field(info.szMeid));
    line("IMSI", cdma->getIMSI());
    line("1X signal (bars)", cdma->get1XSignal());
    line("EV-DO signal (bars)", cdma->getHdrSignal());
    line("system mode", cdma->getPreMode());
    // No size is set here, unlike for the device record; getPinStateInfo fills in uiSize itself.
    _PIN_INFO pin{};
    line("getPinStateInfo result", cdma->getPinStateInfo(&pin));
    line("PIN state", pin.eStatePin);
    line("PIN must be entered", pin.eModePin);
    line("PIN tries left", pin.uiPinTimes);
    line("PUK tries left", pin.uiPukTimes);
    _STATUS_SPACE space{};
    // The counters are printed only after a result of 0, so a failed call leaves these lines out
    // instead of showing zeros.
    if (cdma->getMessageSpaceStatus(&space) == 0) {
        line("device SMS used/total",
             QStringLiteral("%1/%2").arg(space.uiDeviceUsed).arg(space.uiDeviceTotal));
        line("card SMS used/total",
             QStringLiteral("%1/%2").arg(space.uiCardUsed).arg(space.uiCardTotal));
    }

    // Mixes Chinese characters with ASCII digits, so the comparison further down covers text
    // beyond plain ASCII.
    const std::string text = "尊敬的用户，您本月套餐内剩余流量为1.2GB，剩余通话时长为86分钟。";
    lumora::sim::IncomingSms sms;
    sms.sender = "36963";
    sms.text = text;
    card->deliverSms(sms);
    QVariantMap message;
    // The operation is -1 because only the name matters for an incoming message.
    if (!events.waitFor(lmcdma::kDeviceRecvMsgNotificationName, -1, 30s, &message))
        return fail("no DeviceRecvMsgNotificationName for the injected SMS");
    const QString content = message.value("Content").toString();
    // The text itself stays off the console, as everywhere in the suite.
    std::printf(
        "cdma-demo: DeviceRecvMsgNotificationName MsgID=%d PhoneNum=%s RecvTime=%s "
        "Content=[%d characters, %s the injected text]\n",
        message.value("MsgID").toInt(), message.value("PhoneNum").toString().toUtf8().constData(),
        message.value("RecvTime").toString().toUtf8().constData(), static_cast<int>(content.size()),
        content == QString::fromStdString(text) ? "equal to" : "DIFFERENT FROM");
    if (content != QString::fromStdString(text))
        return fail("the message text differs");

    // Only unplugs the card; the object itself lives until the reset at the end.
    card->hangUp();
    std::printf("cdma-demo: simulated card unplugged\n");
    QVariantMap removal;
    // The arrival is still in the list, so asking for operation 0 is what keeps this wait from
    // returning it.
    if (!events.waitFor(lmcdma::kDeviceNotificationName, 0, 30s, &removal))
        return fail("no removal notification");
    std::printf("cdma-demo: DeviceNotificationName DeviceName=%s Operation=%d; IsLoaded=%d\n",
                removal.value("DeviceName").toString().toUtf8().constData(),
                removal.value("Operation").toInt(), cdma->IsLoaded() ? 1 : 0);

    // As the client at exit.
    mgr.stopMonitor();
    cdma->tryUnloadDevice();
    // The simulated card goes before main returns, while its ports folder still exists.
    card.reset();
    std::printf("cdma-demo: done\n");
    return 0;
}
