#pragma once
// Publishes the simulated radio world's associations into the simulated network configuration,
// as the system would: an association brings the wireless interface up and running with an
// address and makes a wireless (IEEE80211) service over it primary; its end takes the address
// and the service away again. With a link board (sim/links/LinkBoard.h) the association is
// also marked there while it lasts: "hotspot.<interface>" for a network behind a portal,
// "wireless.<interface>" for any other.
//
//   auto world = lumora::sim::SimWifiWorld::load(path, error);
//   lumora::wlan::install(world.get());
//   lumora::sim::publishIntoSimulatedNetwork(*world, runFolder + "/links");
//
// The hook acts on lumora::netconfig::SimulatedNetwork::current() at the time of each event
// (nothing when the process's backend is not a simulated one). It replaces any earlier hook.
#include "sim/wifi/SimWifi.h"

namespace lumora::sim {

void publishIntoSimulatedNetwork(SimWifiWorld& world, const QString& linkBoard = {});

}  // namespace lumora::sim
