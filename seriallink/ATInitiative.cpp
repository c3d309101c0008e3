#include "seriallink/ATInitiative.h"

#include <boost/thread/locks.hpp>
#include <new>
#include <vector>

#include "seriallink/Console.h"

namespace vserial {
namespace {

std::atomic<std::size_t> g_liveLinks{0};

// Links released from inside their own reply callback, destroyed later from another thread.
struct Parked {
    boost::mutex m;
    std::vector<std::unique_ptr<CATInitiative>> links;
};

Parked& parked() {
    static Parked p;
    return p;
}

// Destroys the parked links whose send thread is not the caller.
void ReapParked() {
    std::vector<std::unique_ptr<CATInitiative>> gone;
    {
        Parked& p = parked();
        boost::lock_guard<boost::mutex> g(p.m);
        for (auto it = p.links.begin(); it != p.links.end();) {
            if ((*it)->Monitor().IsCurrentThread()) {
                ++it;
            } else {
                gone.push_back(std::move(*it));
                it = p.links.erase(it);
            }
        }
    }
    gone.clear();  // joins their threads, outside the lock
}

// The engine's view of a link: Release ends it.
class CReleasedLink final : public IATInitiative {
  public:
    explicit CReleasedLink(std::unique_ptr<CATInitiative> link) : link_(std::move(link)) {}

    bool Init(const char* port) override { return link_->Init(port); }
    bool IsATServiceReady(int& code, char* message) override {
        return link_->IsATServiceReady(code, message);
    }
    bool UniqueFunction(tagAT_CMD command, int& code, char* message) override {
        return link_->UniqueFunction(command, code, message);
    }
    void Release() override {
        std::unique_ptr<CReleasedLink> self(this);
        if (link_->Monitor().IsCurrentThread()) {
            // Inside the reply callback: the send thread cannot join itself.
            link_->Release();
            Parked& p = parked();
            boost::lock_guard<boost::mutex> g(p.m);
            p.links.push_back(std::move(link_));
            return;
        }
        link_.reset();  // stops, joins and closes
    }

  private:
    std::unique_ptr<CATInitiative> link_;
};

}  // namespace

CATInitiative::CATInitiative(IXmlInterface* xml, IATReply* reply, SerialSystem& sys)
    : monitor_(std::make_unique<CommMonitor>(xml, reply, sys)) {
    ++g_liveLinks;
}

CATInitiative::~CATInitiative() {
    Release();
    monitor_.reset();
    --g_liveLinks;
}

std::size_t LiveLinks() {
    return g_liveLinks.load();
}

IATInitiative* CreateLink(unsigned short version, IXmlInterface* xml, IATReply* reply,
                          SerialSystem& sys) {
    ReapParked();
    std::unique_ptr<CATInitiative> link;
    if (!CreateATCommObject(version, xml, reply, link, sys))
        return nullptr;
    try {
        return new CReleasedLink(std::move(link));
    } catch (const std::bad_alloc&) {
        consoleLine("CreateATComm() 失败！new IATInitiative() failed!\n");
        return nullptr;
    }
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
