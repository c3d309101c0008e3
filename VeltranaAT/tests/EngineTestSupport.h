#pragma once
// Shared pieces of the engine's tests: descriptions from XML text, the callbacks captured, and
// a fixture that runs the engine over the real serial link against the simulated card.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/RetParse.h"
#include "VeltranaAT/XmlParser.h"
#include "VeltranaAT/tests/MessageText.h"
#include "include/VeltranaAT.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/card/SimCard.h"

namespace engtest {

// One variant from the XML of a variant element ("<command type=...>...</command>").
vat::CATInfoPtr Variant(const std::string& xml, const char* name = "X");

// Replaces the process's description store with one loaded from `xml` (nodes only: the root
// element is added around them).
void LoadNodes(const std::string& nodes);
// The client's description file, as staged.
std::string DescriptionFile();
// Releases the executor and the description store, if any.
void ReleaseEngine();

// The callbacks, recorded.
struct Captured {
    std::vector<_MSG> messages;
    std::vector<int> modes;
    std::vector<int> full;
};
class Callbacks {
  public:
    Callbacks();   // installs the three callbacks
    ~Callbacks();  // withdraws them
    Captured Get() const;
    lumora::test::Counter messages, modes, full;
};

// The engine over the real link against the simulated card (full dialect, echo on).
class CardSession {
  public:
    explicit CardSession(std::vector<lumora::sim::CommandRow> extraRows = {});
    ~CardSession();
    bool ok() const { return ok_; }
    lumora::sim::SimCard& card() { return *card_; }

  private:
    lumora::test::TempDir dir_;
    std::unique_ptr<lumora::sim::SimCard> card_;
    bool ok_ = false;
};

// One sub-command of a command call; `body` gives the one parameter as the text after a prompt.
struct Sub {
    std::string name;
    unsigned form = 0;
    std::vector<std::pair<std::string, std::string>> params = {};
    bool body = false;
};
// Runs a command call as the card interface does (build, hand over, wait, parse): the code
// of CCmdExecutor::RunCommand with -1 for not built and 3 for not handed over. `reply`
// receives the reply text.
int Exec(const std::vector<Sub>& subs, vat::CRetParse& result, std::string* reply = nullptr);
int Exec(const Sub& sub, vat::CRetParse& result, std::string* reply = nullptr);

using msgtest::IconvProgram;
using msgtest::TextOf;

}  // namespace engtest
