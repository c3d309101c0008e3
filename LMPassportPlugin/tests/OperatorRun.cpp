/*
 * Builds a simulated operator from scenario JSON, writes the files a run needs, and gives tests
 * its recorded outcomes and passwords as plain standard types. Construction either finishes with a
 * peer or throws, so the other methods use peer_ unchecked.
 */
#include "LMPassportPlugin/tests/OperatorRun.h"

#include <QByteArray>
#include <QString>
#include <stdexcept>

#include "platform/core/AppPaths.h"
#include "sim/operator/Operator.h"
#include "sim/operator/RunFiles.h"

namespace passporttest {

OperatorRun::OperatorRun(const std::string& runFolder, const std::string& scenarioJson,
                         SmsHook sms) {
    auto parsed = lumora::sim::parseScenario(QByteArray::fromStdString(scenarioJson));
    if (!parsed.scenario)
        throw std::runtime_error("scenario: " + parsed.error);
    lumora::sim::OperatorOptions options;
    options.runFolder = runFolder;
    peer_ = std::make_unique<lumora::sim::SimOperator>(*parsed.scenario, options);
    QString error;
    // Reads from the peer, so peer_ must be built first.
    if (!lumora::sim::writeRunFiles(*peer_, QString::fromStdString(lumora::resourcesDir()),
                                    QString::fromStdString(runFolder), &error))
        throw std::runtime_error("run files: " + error.toStdString());
    peer_->setSmsHook(std::move(sms));
}

// Defined here because unique_ptr needs the complete SimOperator to delete it, and the header has
// just a forward declaration.
OperatorRun::~OperatorRun() = default;

std::vector<std::string> OperatorRun::outcomes(const std::string& endpoint) const {
    std::vector<std::string> out;
    for (const auto& r : peer_->requests(endpoint))
        out.push_back(r.outcome);
    return out;
}

std::string OperatorRun::passwordOf(const std::string& user) const {
    for (const auto& a : peer_->accounts())
        if (a.user == user)
            return a.password;
    // An account with an empty password looks the same as an unknown user.
    return {};
}

void OperatorRun::stop() {
    peer_->stop();
}

}  // namespace passporttest
