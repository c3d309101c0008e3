#pragma once
// The simulated run's copies of the client's deployment files, pointing at a running
// SimOperator. The client reads them from the run folder under LUMORA_SIMULATION
// (deploymentResourcePath):
//
//   ClientSettings.plist   the shipped settings plus the loopback values (kSetting* below)
//   LMWebUrlConfig.plist   every key of the shipped URL table, and the account plug-in's,
//                          on the peer: services at their paths, everything else a plain page
//                          "/page/<key>" (keeping the address's query)
//   PassportSettings.plist "RegistrationSmsSenders" (the scenario's sender), "MaxKeyRotations"
#include <QString>
#include <QVariantMap>

#include "sim/operator/Operator.h"

namespace lumora::sim {

// Setting keys of ClientSettings.plist that the simulated run points at the peer.
inline constexpr const char* kSettingProbeSites = "ProbeSites";    // array of 3 http URLs
inline constexpr const char* kSettingPortalUrl = "WlanPortalUrl";  // http form
inline constexpr const char* kSettingPortalSecureUrl = "WlanPortalSecureUrl";  // https form
inline constexpr const char* kSettingHotspotProbeUrl = "HotspotProbeUrl";
inline constexpr const char* kSettingHotspotProbeHost = "HotspotProbeHost";  // OriginatingServer
inline constexpr const char* kSettingRealmDomain = "HotspotRealmDomain";
inline constexpr const char* kSettingSignOnUrl = "SignOnUrl";  // ".../Set742Cookie.aspx"
inline constexpr const char* kSettingMailDomain = "MailDomain";
inline constexpr const char* kSettingExtraCaFile = "ExtraCAFile";  // PEM, absolute path

QVariantMap runClientSettings(const QVariantMap& shipped, const SimOperator& peer);
QVariantMap runUrlTable(const QVariantMap& shipped, const SimOperator& peer);
QVariantMap runPassportSettings(const QVariantMap& shipped, const SimOperator& peer);

// Reads the shipped files from `resourcesDir` (a missing one counts as empty) and writes the
// three copies into `runFolder` (0600, atomically). False with a reason.
bool writeRunFiles(const SimOperator& peer, const QString& resourcesDir, const QString& runFolder,
                   QString* error);

}  // namespace lumora::sim
