#pragma once
// The simulated operator of one test run behind an interface of its own: its headers and the
// simulated card's both name types lumora::sim::Reply, so no file includes both.
#include <memory>
#include <string>
#include <vector>

namespace lumora::sim {
class SimOperator;
}

namespace clienttest {

class OperatorPeer {
  public:
    // Starts the peer on `scenarioJson` and writes the run's settings and URL table into
    // `runFolder` from the staged resources. Throws with the reason.
    OperatorPeer(const std::string& runFolder, const std::string& scenarioJson);
    ~OperatorPeer();

    std::string caFile() const;
    std::string signOnUrl() const;
    // Replaces an endpoint's answers (sim/operator/README.md); throws when the JSON is invalid.
    void setPlan(const std::string& endpoint, const std::string& json);
    // The outcomes of the requests an endpoint answered, in order.
    std::vector<std::string> outcomes(const std::string& endpoint) const;
    bool waitForArrived(const std::string& endpoint, std::size_t n) const;
    bool waitForAnswered(const std::string& endpoint, std::size_t n) const;
    void stop();

  private:
    std::unique_ptr<lumora::sim::SimOperator> peer_;
};

}  // namespace clienttest
