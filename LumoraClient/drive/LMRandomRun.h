#pragma once
// The randomised whole-client run: `LumoraClient --random`, only on simulated peers
// (`scripts/run-demo <build> --random` starts them: the card, the dial daemon's script, the
// operator, the WiFi and network scenarios). A seeded random schedule of user and world events
// drives the client offscreen for a bounded time and quits it at a random moment:
// - the user, through the controls a user sees (lumora::ui::UserDriver): every connect button,
//   cancel and disconnect, every menu and toolbar item, the preferences window opened, paged
//   and closed (the basic page's "关闭主窗口时" among its buttons), the message manager opened
//   and closed, the application and connect views' buttons, other windows closed, the main
//   window closed and reopened from the tray icon, Esc and Enter, a second launch of the
//   client, and whatever modal window or alert is up answered: PIN and PUK typed right or
//   wrong, the ADSL, campus wireless, WiFi hotspot and VPDN dialogs filled in right or wrong
//   (so PPPoE through the dial daemon, the campus wireless and the hotspot login connect), the
//   login window, any other by a button of its own; or the modal closed by Esc, by Enter or
//   from its title bar;
// - the world: the card plugged and pulled, silent or slow for a while, its signal changing,
//   SMS arriving (from 36963 too), the operator's link on line, off line or behind the portal,
//   WiFi networks coming into range and leaving it and their signal changing, the WiFi
//   interface gone for a while, the dial daemon and the operator's servers stalled for a while
//   or killed and restarted, the browser that cannot be started.
// The quit comes as a user or the session gives it: 退出 in the menu or the tray's menu,
// SIGTERM, SIGHUP, closing the main window when the preferences say so; in one seed in twelve
// during start-up. scripts/run-demo puts the card in its slot from the start in one seed in
// four.
//
// A control that a step finds disabled, hidden or covered is a skipped step, not a failure. The
// run fails when the main thread stalls for more than 2 s (a watchdog thread, armed before the
// start-up's first step, prints the step and every thread's stack, then ends the process), when
// the quit takes more than 10 s, when the client ends without the run's quit or begins to quit
// without it, when a second launch does not end with 0, and, after the quit, when a thread
// other than the main one is left or a line is still up at the peers (a dial of the dial
// daemon, a PPP link over the card's modem port, a WiFi association). A line left up while the
// peer that holds it was stalled or dead during the quit is the world's, noted and not failed.
// Crashes and sanitizer reports end the process on their own.
//
// Environment: LUMORA_RANDOM_SEED replays a seed (default: a new one from the clock),
// LUMORA_RANDOM_SECONDS sets the length (default 40), LUMORA_RANDOM_CARD_AT_START (run-demo's)
// says whether the card was in its slot at start. Output: lines "random: ...", the seed first,
// then one per step ("random: step 12 at 8.4 s: <event> -> <what happened>"), and at the end
// "random: passed ..." with the figures (steps, events by kind, connects that reached on line
// by kind, longest main-thread gap, the quit's length) or "random: FAILED at step N (<event>):
// <why>" with the replay line.
//
// Main thread, except the watchdog and the world's thread (its own).
#include <QString>
#include <memory>

class LumoraClientAppDelegate;

class LMRandomRun {
  public:
    // Arms the watchdog: made right before the client's start-up.
    LMRandomRun(LumoraClientAppDelegate& delegate, QString runFolder);
    ~LMRandomRun();

    // Starts the schedule (once the client has launched).
    void start();

    // After the client has quit and its application object is gone: ends the watchdog, puts the
    // world's peers right, checks the threads and the peers' lines, prints the verdict. Returns
    // `exitCode`, or 1 when the run failed.
    static int finish(int exitCode);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
