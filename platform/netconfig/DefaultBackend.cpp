#include <QFileInfo>

#include "platform/foundation/Deployment.h"
#include "platform/foundation/PropertyList.h"
#include "platform/netconfig/LinuxNetwork.h"
#include "platform/netconfig/SimulatedNetwork.h"

namespace lumora::netconfig {

// A simulated run never touches the machine's network: its scenario comes from the run folder.
std::shared_ptr<Backend> makeDefaultBackend() {
    if (isSimulation()) {
        SimulatedScenario scenario;
        const QString file = simulationFolder() + QStringLiteral("/NetworkScenario.plist");
        if (QFileInfo::exists(file)) {
            if (const auto v = readPropertyListFile(file))
                scenario = SimulatedScenario::fromPropertyList(v->toMap());
        }
        return std::make_shared<SimulatedNetwork>(std::move(scenario));
    }
    return std::make_shared<LinuxNetwork>(
        LinuxOptions::forDataFolder(LinuxOptions::defaultDataFolder()));
}

}  // namespace lumora::netconfig
