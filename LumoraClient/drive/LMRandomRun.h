#pragma once
// The randomised whole-client run: `LumoraClient --random`, only on simulated peers
// (`scripts/run-demo <build> --random` starts them: the card, the dial daemon's script, the
// operator, the WiFi and network scenarios). A seeded random schedule of user and world events
// drives the client offscreen for a bounded time and quits it at a random moment:
// - the user, through the controls a user sees (lumora::ui::UserDriver): every connect button,
//   cancel and disconnect, every menu and toolbar item, the preferences window opened, paged
//   and closed, the message manager opened and closed, the application view's buttons, other
//   windows closed, the main window closed and reopened from the tray icon, and whatever modal
//   window or alert is up answered by its buttons (PIN and PUK typed right or wrong, or
//   cancelled; the login window; any other by a button of its own);
// - the world: the card plugged and pulled, SMS arriving (from 36963 too), the operator's link
//   on line, off line or behind the portal, WiFi networks coming into range and leaving it.
//
// A control that a step finds disabled, hidden or covered is a skipped step, not a failure. The
// run fails when the main thread stalls for more than 2 s (a watchdog thread prints the step
// and every thread's stack, then ends the process), when the quit takes more than 60 s, and,
// after the quit, when a thread other than the main one is left or a line is still up at the
// peers (a dial of the dial daemon, a PPP link over the card's modem port, a WiFi
// association). Crashes and sanitizer reports end the process on their own.
//
// Environment: LUMORA_RANDOM_SEED replays a seed (default: a new one from the clock),
// LUMORA_RANDOM_SECONDS sets the length (default 40). Output: lines "random: ...", the seed
// first, then one per step ("random: step 12 at 8.4 s: <event> -> <what happened>"), and at the
// end "random: passed ..." or "random: FAILED at step N (<event>): <why>" with the replay line.
//
// Main thread, except the watchdog and the world's thread (its own).
#include <QString>
#include <memory>

class LumoraClientAppDelegate;

class LMRandomRun {
  public:
    LMRandomRun(LumoraClientAppDelegate& delegate, QString runFolder);
    ~LMRandomRun();

    // Starts the schedule (once the client has launched) and arms the watchdog.
    void start();

    // After the client has quit and its application object is gone: ends the watchdog, checks
    // the threads and the peers' lines, prints the verdict. Returns `exitCode`, or 1 when the
    // run failed.
    static int finish(int exitCode);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
