#pragma once
// The system files of our dial-ups (their text in system/, staged under
// <stage>/LumoraClient/system/ and installed by the installer's privileged step): the data
// card's pppd peers file and chat script, and the link scripts that both the card's pppd and
// the PPPoE daemon's run. The build takes the metric from here for the files' text.
//
// Standard C++ (the daemon includes it too).

namespace lumora::netconfig {

// "pppd call lumora-card": /etc/ppp/peers/lumora-card, which names the link "lumora-card"
// (its pid file /run/ppp-lumora-card.pid) and dials with /etc/chatscripts/lumora-card.
inline constexpr const char* kCardPeersName = "lumora-card";
inline constexpr const char* kPeersFolder = "/etc/ppp/peers";
// What the chat script dials (the card's packet data service).
inline constexpr const char* kCardDialNumber = "#777";
// Run by pppd as root when a link of ours comes up and goes down (pppd's ip-up-script and
// ip-down-script options): DNS to what manages it, the default route with our metric.
inline constexpr const char* kLinkUpScript = "/etc/ppp/lumora-up";
inline constexpr const char* kLinkDownScript = "/etc/ppp/lumora-down";
// The default route's metric of every link we bring up: below NetworkManager's own (wired
// 100, WiFi 600, mobile 700), so the link the user dialled carries the traffic, while the
// desktop's routes stay where they are.
inline constexpr int kPppRouteMetric = 20;

}  // namespace lumora::netconfig
