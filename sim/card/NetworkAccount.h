#pragma once
// The account the simulated card's network lets on by default. The simulated run hands it to
// the client as the card's default dial account, so a dial of the run logs in.
namespace lumora::sim {

inline constexpr const char* kCardNetworkUser = "card@3g.lumora.example";
inline constexpr const char* kCardNetworkPassword = "Lm3g-2013";

}  // namespace lumora::sim
