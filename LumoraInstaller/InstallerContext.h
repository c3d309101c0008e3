#pragma once
// What the installer's pages share: the path table, the script runner, how to quit, and the
// client's saved passwords (cleared when the user removes the personal settings).
#include <functional>
#include <memory>

#include "LumoraInstaller/InstallerPaths.h"
#include "LumoraInstaller/Scripts.h"
#include "platform/credentials/CredentialStore.h"

namespace lumora::installer {

struct InstallerContext {
    explicit InstallerContext(InstallerPaths p)
        : paths(std::move(p)), runner(paths.resources, paths.settings) {}

    InstallerPaths paths;
    ScriptRunner runner;
    // Ends the installer (the application's quit by default).
    std::function<void()> quit;
    // The store of the client's saved passwords (application "LumoraClient"); none: nothing is
    // cleared.
    std::function<std::shared_ptr<credentials::CredentialStore>()> credentials;
};

}  // namespace lumora::installer
