/*
 * Hands a test a simulated operator through plain strings and JSON, turning each parse or write
 * failure into a std::runtime_error. The constructor goes from scenario to operator to run files,
 * and a throw at any step leaves no object behind. Afterwards setPlan changes what an endpoint
 * answers, while outcomes and the wait calls pass on what the operator has recorded.
 */
#include "LumoraClient/tests/OperatorPeer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <stdexcept>

#include "platform/core/AppPaths.h"
#include "sim/operator/Operator.h"
#include "sim/operator/RunFiles.h"

namespace clienttest {

namespace {
// Compares against toString of each listed endpoint, so a misspelt name throws instead of silently
// changing nothing.
lumora::sim::Endpoint endpointNamed(const std::string& name) {
    using E = lumora::sim::Endpoint;
    for (E e : {E::WifiAccount, E::Login, E::SignOn, E::Update, E::Register})
        if (lumora::sim::toString(e) == name)
            return e;
    throw std::runtime_error("no endpoint " + name);
}
}  // namespace

OperatorPeer::OperatorPeer(const std::string& runFolder, const std::string& scenarioJson) {
    auto parsed = lumora::sim::parseScenario(QByteArray::fromStdString(scenarioJson));
    if (!parsed.scenario)
        throw std::runtime_error("scenario: " + parsed.error);
    lumora::sim::OperatorOptions options;
    options.runFolder = runFolder;
    // The operator must exist before writeRunFiles, which takes it as an argument; both use the
    // same run folder.
    peer_ = std::make_unique<lumora::sim::SimOperator>(*parsed.scenario, options);
    QString error;
    if (!lumora::sim::writeRunFiles(*peer_, QString::fromStdString(lumora::resourcesDir()),
                                    QString::fromStdString(runFolder), &error))
        throw std::runtime_error("run files: " + error.toStdString());
}

// Defaulted here and not in the header, because unique_ptr needs the complete SimOperator type to
// delete it.
OperatorPeer::~OperatorPeer() = default;

std::string OperatorPeer::caFile() const {
    return peer_->caFile();
}

std::string OperatorPeer::signOnUrl() const {
    return peer_->signOnUrl();
}

void OperatorPeer::setPlan(const std::string& endpoint, const std::string& json) {
    const lumora::sim::Endpoint e = endpointNamed(endpoint);
    std::string error;
    const auto plan = lumora::sim::parsePlan(
        e, QJsonDocument::fromJson(QByteArray::fromStdString(json)).object(), &error);
    // The check comes before peer_->setPlan, so a bad plan leaves the endpoint's earlier answers
    // in place.
    if (!plan)
        throw std::runtime_error("plan: " + error);
    peer_->setPlan(e, *plan);
}

std::vector<std::string> OperatorPeer::outcomes(const std::string& endpoint) const {
    std::vector<std::string> out;
    for (const auto& r : peer_->requests(endpoint))
        out.push_back(r.outcome);
    return out;
}

bool OperatorPeer::waitForArrived(const std::string& endpoint, std::size_t n) const {
    return peer_->waitForArrived(endpoint, n);
}

bool OperatorPeer::waitForAnswered(const std::string& endpoint, std::size_t n) const {
    return peer_->waitForAnswered(endpoint, n);
}

void OperatorPeer::stop() {
    peer_->releaseStalls();
    peer_->stop();
}

}  // namespace clienttest
