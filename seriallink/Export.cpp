// The one export of VeltranaSerial.so. The engine never deletes the link it gets; the library
// keeps every link it made and destroys them (threads stopped and joined, port closed) when it
// is unloaded.
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <memory>
#include <vector>

#include "include/ATComm.h"
#include "seriallink/ATInitiative.h"

namespace {

struct Links {
    boost::mutex m;
    std::vector<std::unique_ptr<vserial::CATInitiative>> all;
};

Links& links() {
    static Links l;
    return l;
}

}  // namespace

extern "C" bool CreateATComm(unsigned short version, IXmlInterface* xml, IATReply* reply,
                             IATInitiative** out) {
    if (out == nullptr)
        return false;
    std::unique_ptr<vserial::CATInitiative> link;
    if (!vserial::CreateATCommObject(version, xml, reply, link))
        return false;
    *out = link.get();
    auto& l = links();
    boost::lock_guard<boost::mutex> g(l.m);
    l.all.push_back(std::move(link));
    return true;
}
