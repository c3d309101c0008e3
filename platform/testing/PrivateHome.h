#pragma once
// Every test program's own home: HOME and the XDG base folders (config, data, cache, state,
// and the runtime folder unless a wrapper gave one of its own) point into a fresh private
// folder under $TMPDIR for the life of the process, so nothing a test runs, Qt's own files
// included, reads or writes the real user's home, settings or session. Programs the test
// starts inherit it. The folder goes with the object (kept with LUMORA_KEEP_TMP). A process
// started with no HOME at all is left without one.
// Made first thing in the test mains, before any thread or Qt object.
#include <string>

#include "platform/testing/TempDir.h"

namespace lumora::test {

class PrivateHome {
  public:
    PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    // The private home; empty when the process had none.
    const std::string& home() const { return home_; }

  private:
    TempDir dir_;
    std::string home_;
};

}  // namespace lumora::test
