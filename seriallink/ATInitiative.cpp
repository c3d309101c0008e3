#include "seriallink/ATInitiative.h"

#include <boost/thread/locks.hpp>
#include <new>

#include "seriallink/Console.h"

namespace vserial {

CATInitiative::CATInitiative(IXmlInterface* xml, IATReply* reply, SerialSystem& sys)
    : monitor_(std::make_unique<CommMonitor>(xml, reply, sys)) {}

CATInitiative::~CATInitiative() {
    Release();
    monitor_.reset();
}

bool CATInitiative::Init(const char* port) {
    boost::lock_guard<boost::mutex> g(control_);
    if (port == nullptr || !monitor_->InitPort(port, 115200))
        return false;
    started_ = monitor_->StartMonitoring();
    return started_;
}

bool CATInitiative::IsATServiceReady(int&, char*) {
    return started_.load() && monitor_->IsPortOpen();
}

bool CATInitiative::UniqueFunction(tagAT_CMD command, int&, char*) {
    if (!started_.load())
        return false;
    return monitor_->BeActiveCmd(command);
}

void CATInitiative::Release() {
    // From the reply callback the send thread cannot wait for itself, nor for a Release that
    // is waiting for it; it stops without the control lock.
    if (monitor_->IsCurrentThread()) {
        started_ = false;
        monitor_->StopMonitoring();
        return;
    }
    boost::lock_guard<boost::mutex> g(control_);
    started_ = false;
    monitor_->StopMonitoring();
}

bool CreateATCommObject(unsigned short version, IXmlInterface* xml, IATReply* reply,
                        std::unique_ptr<CATInitiative>& out, SerialSystem& sys) {
    if (version != kATCommVersion) {
        consoleLine("CreateATComm() 失败！版本号不对，当前版本是%u，而传入版本是(%u)\n",
                    static_cast<unsigned>(kATCommVersion), static_cast<unsigned>(version));
        return false;
    }
    try {
        out = std::make_unique<CATInitiative>(xml, reply, sys);
    } catch (const std::bad_alloc&) {
        consoleLine("CreateATComm() 失败！new IATInitiative() failed!\n");
        return false;
    }
    return true;
}

}  // namespace vserial
