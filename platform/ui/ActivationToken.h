#pragma once
// What lets a running program take the focus for a later launch of itself: that launch's
// xdg-activation token (Wayland, XDG_ACTIVATION_TOKEN) and startup notification id (X11,
// DESKTOP_STARTUP_ID), handed over as one line on the single-instance socket:
//
//   "raise[ XDG_ACTIVATION_TOKEN=<token>][ DESKTOP_STARTUP_ID=<id>]"
//
// A value is 1 to 255 printable ASCII characters without blanks; a field that is not one is
// left out (the raise itself still happens, as for a launch without either). Fields of other
// names are ignored, so a later build may add some.
//
// Standard C++, pure functions (the line comes from another process of the same user).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::ui {

struct ActivationToken {
    std::string xdgActivation;
    std::string startupId;

    bool operator==(const ActivationToken&) const = default;
    // This process's own (a second launch's), from its environment.
    static ActivationToken fromEnvironment();
    // The X server time of the launch that a startup id names ("..._TIME<n>"); 0 for none.
    std::uint32_t startupTime() const;
};

// The request line for `token`, without its line end.
std::string raiseRequest(const ActivationToken& token);
// The token a request line carries; nullopt when the line is no raise request.
std::optional<ActivationToken> parseRaiseRequest(std::string_view line);

}  // namespace lumora::ui
