// uim-demo: the UIM manager on the simulated card, for `make run` until the client exists.
//
// The simulated card (PIN protection on, PIN 1234) appears in the run folder; the device
// manager opens it with the staged engine and the UIM manager asks for the PIN; then the
// package query is sent and the operator's reply shows in the account window.
//
// Without a display (or with --offscreen) it runs offscreen and types for the user: the PIN
// dialog, the query window and the account window are saved as screenshots in the run folder
// (with the other PIN dialogs for a look), and it exits 0. With a display the windows are the
// user's to drive; it ends when the account window is closed.
//
// usage: uim-demo [--offscreen] [run folder]   (default: a new folder under /tmp)
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScriptedPrompter.h"
#include "platform/ui/Windows.h"
#include "platform/ui/art/Art.h"
#include "sim/card/SimCard.h"
#include "uim/AccountWindows.h"
#include "uim/LMUimMgr.h"
#include "uim/PinDialogs.h"
#include "uim/UimNotifications.h"

namespace fs = std::filesystem;

namespace {

std::string g_run;
int g_failures = 0;

void say(const std::string& text) {
    std::printf("uim-demo: %s\n", text.c_str());
    std::fflush(stdout);
}

// Runs the main loop until `pred` holds or `seconds` pass.
bool spinUntil(const std::function<bool()>& pred, int seconds = 30) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void shot(QWidget& w, const char* name) {
    const std::string path = g_run + "/" + name + ".png";
    if (lumora::ui::saveScreenshot(&w, QString::fromStdString(path)))
        say(std::string("screenshot ") + path);
}

template <class T>
T* find(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
}

// A look at the PIN dialogs the tour does not open: made, filled from the card, shown, saved.
template <class Dialog>
void gallery(LMStandardAT* card, const char* name) {
    Dialog dialog([card] { return card; });
    dialog.updatePinState();
    spinUntil([&] { return !dialog.isAsking(); });
    dialog.adjustSize();
    dialog.show();
    QApplication::processEvents();
    shot(dialog, name);
    dialog.hide();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool offscreen = !::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY");
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--offscreen")
            offscreen = true;
        else
            g_run = argv[i];
    }
    if (g_run.empty()) {
        char tmpl[] = "/tmp/uim-demo-XXXXXX";
        if (!::mkdtemp(tmpl))
            return 1;
        g_run = tmpl;
    }
    std::error_code ec;
    fs::remove_all(g_run, ec);
    fs::create_directories(g_run + "/ports");
    fs::create_directories(g_run + "/data");
    g_run = fs::absolute(g_run).string();
    // The run's own data folder and the simulated card's folder instead of /dev.
    ::setenv("XDG_DATA_HOME", (g_run + "/data").c_str(), 1);
    ::setenv("LUMORA_SERIAL_PORT_DIR", (g_run + "/ports").c_str(), 1);
    if (offscreen)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("LumoraClient"));
    QApplication::setWindowIcon(
        QIcon(QPixmap::fromImage(lumora::ui::art::image(QStringLiteral("AppIcon.png")))));

    std::unique_ptr<lumora::ui::ScriptedPrompter> scripted;
    std::unique_ptr<lumora::ui::ScopedPrompter> scope;
    if (offscreen) {
        scripted = std::make_unique<lumora::ui::ScriptedPrompter>([](const QString& why) {
            ++g_failures;
            say("script: " + why.toStdString());
        });
        scope = std::make_unique<lumora::ui::ScopedPrompter>(*scripted);
        scripted->answer(QStringLiteral("pin码验证成功。"));
        scripted->drive(QStringLiteral("DlgPinVerify"), [](QWidget& w) {
            // The tries are read from the card first.
            spinUntil([&] { return find<QPushButton>(w, "confirmButton")->isEnabled(); });
            QTest::keyClicks(find<QLineEdit>(w, "textFieldPIN"), QStringLiteral("1234"));
            shot(w, "DlgPinVerify");
            say("typed the PIN (4 digits) and pressed 确定");
            find<QPushButton>(w, "confirmButton")->click();
        });
        scripted->drive(QStringLiteral("uimAccountAlert"), [](QWidget& w) {
            auto* close = find<QPushButton>(w, "cancelButton");
            spinUntil([&] { return close->isEnabled(); });
            say("package query: " + find<QLabel>(w, "labelMessage")->text().toStdString());
            shot(w, "uimAccountAlert");
            close->click();
        });
    } else {
        say("the PIN of the simulated card is 1234; its PUK is 12345678");
    }

    // The client's order: the UIM manager first, then the device manager's monitor.
    LMUimMgr& uim = LMUimMgr::defaultUimMgr();
    std::atomic<bool> arrived{false};
    QVariantMap report;
    auto& center = lumora::NotificationCenter::defaultCenter();
    center.addObserver(QString::fromLatin1(lmcdma::kDeviceNotificationName),
                       [&](const lumora::Notification& n) {
                           if (n.userInfo.value(QStringLiteral("Operation")).toInt() == 1)
                               arrived = true;
                       });
    // Standing in for the client's pop-up messages: a report is opened at once.
    center.addObserver(
        QString::fromLatin1(uim::kMessageReportNotificationName),
        [&](const lumora::Notification& n) {
            const QVariantMap info = n.userInfo.value(QStringLiteral("UserInfo")).toMap();
            lumora::runOnMain([info] {
                lumora::NotificationCenter::defaultCenter().post(
                    QString::fromLatin1(uim::kPopDataMessageNotificationName), {}, info);
            });
        });

    LMDeviceMgr& mgr = LMDeviceMgr::defaultDeviceMgr();
    mgr.setPluginFilePath(QString::fromStdString(lumora::frameworksDir()),
                          QString::fromStdString(lumora::resourcesDir()));
    mgr.setDataPath(QString::fromStdString(g_run + "/data/LumoraClient"));
    mgr.startMonitor();

    lumora::sim::CardOptions options;
    options.folder = g_run + "/ports";
    options.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
    options.rows = lumora::sim::fullDialect();
    options.state.pinLock = true;
    options.state.pin = lumora::sim::PinState::Pin;
    auto card = std::make_unique<lumora::sim::SimCard>(options);
    say("simulated card plugged in, PIN protection on");

    if (!spinUntil([&] { return arrived.load(); }, offscreen ? 60 : 600)) {
        say("the card was not opened; see " + g_run + "/data/LumoraClient/Log/Device.log");
        return 1;
    }
    LMStandardAT* cdma = mgr.cdmaObj();
    _PIN_INFO pin{};
    cdma->getPinStateInfo(&pin);
    // The check is a worker's call, as the dial-up makes it.
    std::atomic<int> check{-100};
    std::thread checker([&] { check = uim.autoDetectVerifyState(); });
    spinUntil([&] { return check != -100; });
    checker.join();
    say("card opened; PIN state " + std::to_string(pin.eStatePin) + ", still to enter " +
        std::to_string(pin.eModePin) + "; the check now answers " + std::to_string(check) +
        " (2: usable)");

    if (offscreen) {
        gallery<DlgEnablePinProtect>(cdma, "DlgEnablePinProtect");
        gallery<DlgDisablePinProtect>(cdma, "DlgDisablePinProtect");
        gallery<DlgPinModify>(cdma, "DlgPinModify");
        gallery<DlgUnlockPinWithPuk>(cdma, "DlgUnlockPin");
    }

    say("sending the package query (\"108\" to 36963)");
    uim.sendAccountInfoMessage();
    if (!spinUntil([&] {
            auto* w = uim.accountInfoMessageController();
            return w && w->isVisible() && !w->arrayContent().isEmpty();
        })) {
        say("no reply from 36963 reached the account window");
        return 1;
    }
    DlgAccountInfoMessage* account = uim.accountInfoMessageController();
    say("the reply (" + std::to_string(account->arrayContent().first().size()) +
        " characters) is in the account window and in the \"Messages\" store");
    if (offscreen) {
        QApplication::processEvents();
        shot(*account, "accountInfoMessage");
    } else {
        say("close the account window to end the demo");
        spinUntil([&] { return !account->isVisible(); }, 3600);
    }

    card->hangUp();
    spinUntil([&] { return !cdma->IsLoaded(); });
    mgr.stopMonitor();
    cdma->tryUnloadDevice();
    card.reset();
    lumora::ui::runQuitHandlers();
    if (g_failures) {
        say(std::to_string(g_failures) + " unexpected steps");
        return 1;
    }
    say("done; run folder " + g_run);
    return 0;
}
