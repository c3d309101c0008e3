#pragma once
// The simulated operator of one run, behind an interface of its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::sim {
class SimOperator;
}

namespace passporttest {

class OperatorRun {
  public:
    using SmsHook = std::function<void(const std::string& from, const std::string& text)>;

    // Starts the peer on `scenarioJson` and writes the run's files (settings, URL table, the
    // plug-in's settings) into `runFolder` from the staged resources. Throws with the reason.
    OperatorRun(const std::string& runFolder, const std::string& scenarioJson, SmsHook sms);
    ~OperatorRun();

    // The outcomes of the requests one endpoint answered, in order.
    std::vector<std::string> outcomes(const std::string& endpoint) const;
    // The password the operator holds for `user`; empty when it knows no such account.
    std::string passwordOf(const std::string& user) const;
    void stop();

  private:
    std::unique_ptr<lumora::sim::SimOperator> peer_;
};

}  // namespace passporttest
