#pragma once
// CATInitiative: the link object that CreateATComm hands to the engine.
#include <atomic>
#include <boost/thread/mutex.hpp>
#include <memory>

#include "include/ATComm.h"
#include "seriallink/CommMonitor.h"

namespace vserial {

class CATInitiative final : public IATInitiative {
  public:
    CATInitiative(IXmlInterface* xml, IATReply* reply, SerialSystem& sys = posixSerialSystem());
    // Releases the link.
    ~CATInitiative();

    bool Init(const char* port) override;
    bool IsATServiceReady(int& code, char* message) override;
    bool UniqueFunction(tagAT_CMD command, int& code, char* message) override;
    void Release() override;

    CommMonitor& Monitor() { return *monitor_; }

  private:
    std::atomic<bool> started_{false};
    boost::mutex control_;  // Init and Release
    std::unique_ptr<CommMonitor> monitor_;
};

// The version check and the object, owned by the caller: false (and a console line) for a
// version other than 1 or when the object cannot be made.
bool CreateATCommObject(unsigned short version, IXmlInterface* xml, IATReply* reply,
                        std::unique_ptr<CATInitiative>& out,
                        SerialSystem& sys = posixSerialSystem());

// What CreateATComm hands out: a link whose Release stops it and destroys it, so nothing of a
// link outlives its user and the library holds nothing when it is unloaded. Null when
// CreateATCommObject fails. A link released from its own reply callback (its send thread is
// still inside the callback) is destroyed by the next CreateLink or when the process or the
// library ends.
IATInitiative* CreateLink(unsigned short version, IXmlInterface* xml, IATReply* reply,
                          SerialSystem& sys = posixSerialSystem());
// Link objects not destroyed yet (those made by CreateLink, CreateATCommObject or directly).
std::size_t LiveLinks();

}  // namespace vserial
