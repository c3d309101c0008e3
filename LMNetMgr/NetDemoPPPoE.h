#pragma once
// The PPPoE and campus wireless parts of net-demo (`make run`): lrnetd in script mode as the
// dial daemon, a wired PPPoE dial and its hang-up, and the simulated campus network joined
// with PPPoE over the wireless link.
#include <QProcess>
#include <QString>
#include <functional>
#include <string>

class QWidget;
namespace lumora::ui {
class ScriptedPrompter;
}

namespace netdemo {

struct Demo {
    std::string run;                                   // the run folder
    lumora::ui::ScriptedPrompter* scripted = nullptr;  // offscreen: drives the dialogs
    std::function<void(const std::string&)> say;
    std::function<void(QWidget&, const char*)> shot;  // a screenshot in the run folder
    // Runs the main loop until `pred` holds; false after `seconds`.
    std::function<bool(const std::function<bool()>&, int seconds)> spinUntil;
};

// lrnetd in script mode (the staged program with `script`) on a free port, for as long as this
// object lives; the daemon client is pointed at it (the run's own uid).
class Lrnetd {
  public:
    ~Lrnetd();
    bool start(const Demo& demo, const QString& program, const QString& script);

  private:
    QProcess process_;
};

// The wired and the wireless interface (not associated yet) in the simulated network
// configuration of the run.
void addDemoInterfaces();

// A wired PPPoE dial through the login dialog (1, 2), then its hang-up (7, 8, 18).
bool runPPPoE(Demo& demo);
// The campus world of `scenario` (JSON) as the wireless backend, published into the simulated
// network configuration; the account dialog picks the campus network and a PPPoE account; the
// connection comes up with PPPoE over the wireless link; then it is hung up.
bool runCampus(Demo& demo, const QString& scenario);
// The simulated operator (`operatorScenario`) with the hotspot of the world `worldScenario`:
// the monitor off line behind the portal, a password request, the hotspot login over https
// (the monitor on line with type 21) and the logoff (NetDemoHotspot.cpp).
bool runHotspot(Demo& demo, const QString& operatorScenario, const QString& worldScenario);

}  // namespace netdemo
