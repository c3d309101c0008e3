#pragma once
// The start-up and shutdown rows of the account login, the pop-up messages, the dock tile, the
// update check and the statistics pop-over (LMClientSteps.cpp lists them in their places).
//
// Start (after the window, its views and the tray exist):
// - lmStartPopMessages: the pop-up queue badges the tray; a tray click (the reopen) opens the
//   oldest queued message.
// - lmStartDockView: the dock tile follows the network monitor into the tray icon; the
//   disconnect operation's run and the connecting view (a connection reporting itself
//   disconnected) show it grey again (lmDockReset() for the views).
// - lmStartDataStores: the stores, and the alert for a damaged store file that was set aside
//   (lmStoreErrorText).
// - lmStartAccount: "PassportOperationName" opens the login window, or logs out while an
//   account is logged in; going on line logs the saved account in, going off line logs out, a
//   connect or disconnect logs out to log in again once on line.
// - lmStartUpdateCheck: the update checker follows the network monitor from now on.
// - lmStartStatistics: the pop-over over the main window's toolbar item 1 (the download rate).
// Quit (before the views and the tray go): lmQuitAccount ends a login attempt and logs out
// (the sign-on page goes with it); lmQuitClientParts releases the tile and the pop-over and
// stops the store alerts.
//
// Main thread only.
#include <QString>
#include <functional>

#include "LMDataMgr/DataMgr.h"

class LumoraClientAppDelegate;
class LMDockView;
class LMNetStatistics;

void lmStartPopMessages(LumoraClientAppDelegate& d);
void lmStartDockView(LumoraClientAppDelegate& d);
void lmStartAccount(LumoraClientAppDelegate& d);
void lmStartUpdateCheck(LumoraClientAppDelegate& d);
void lmStartDataStores(LumoraClientAppDelegate& d);
void lmStartStatistics(LumoraClientAppDelegate& d);
void lmQuitAccount(LumoraClientAppDelegate& d);
void lmQuitClientParts(LumoraClientAppDelegate& d);

// The delegate's dock tile and pop-over; null before their rows ran and after the quit.
LMDockView* lmDockView(const LumoraClientAppDelegate& d);
LMNetStatistics* lmNetStatistics(const LumoraClientAppDelegate& d);
// Greys the delegate's dock tile (while it exists); empty before the tile's row ran.
std::function<void()> lmDockReset(const LumoraClientAppDelegate& d);
// The alert's text for a store file that could not be used: which store, where it was kept,
// that a new one was started.
QString lmStoreErrorText(const DataMgr::StoreError& e);
