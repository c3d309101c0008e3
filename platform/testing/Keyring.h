#pragma once
// The session's Secret Service as a desktop leaves it when the log-in did not unlock the
// keyring (auto-login, a session without GNOME's PAM module): tests under scripts/with-keyring
// lock the default collection after storing what they need. Without a display the keyring's
// password prompt cannot open, so nothing unlocks it again.
#include <string>

namespace lumora::test {

// Locks the default collection of the session bus's Secret Service; false with `why` when it
// could not.
bool lockDefaultKeyring(std::string& why);

}  // namespace lumora::test
