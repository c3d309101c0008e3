#pragma once
// The deployment: the simulation switch and the client's deployment settings.
//
// Simulation. `LUMORA_SIMULATION=<run folder>` in the environment (never a setting or an
// argument) selects every simulated backend of the process: the in-memory credential store,
// the simulated network configuration and WLAN, and the run folder's copies of the settings
// and the URL table. An installed client never has it set.
//
// Settings. Values the deployment decides (sign-on address, mail domain, probe sites, portal
// addresses, default dial account, client identifier, an extra CA file, ...) live in
// "ClientSettings.plist", a dictionary property list: the one in the client's Resources, or
// under simulation the run folder's copy when it has one. Read once, on first use.
//
// Thread contract: every function may be called from any thread.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace lumora {

// The run folder named by LUMORA_SIMULATION (read once), empty when not simulating.
QString simulationFolder();
inline bool isSimulation() {
    return !simulationFolder().isEmpty();
}

// Under simulation "<run folder>/<name>" when that file exists, else Resources/<name>.
// Resources that a simulated run replaces (the URL table, the settings) are found this way.
QString deploymentResourcePath(const QString& name);

// The whole settings dictionary; empty when the file is missing or not a dictionary.
QVariantMap clientSettings();
// One setting; `fallback` when it is absent.
QVariant clientSetting(const QString& key, const QVariant& fallback = {});
QString clientSettingText(const QString& key, const QString& fallback = {});

// Tests and tools: reads the settings from `path` from now on (empty: the default place
// again, re-read on next use).
void reloadClientSettings(const QString& path = {});

}  // namespace lumora
