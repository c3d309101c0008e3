// The one export of VeltranaSerial.so. The link it hands out is destroyed by its Release, so
// the library keeps no link of its own and can leave the process with the engine's dlclose.
#include "include/ATComm.h"
#include "seriallink/ATInitiative.h"

extern "C" bool CreateATComm(unsigned short version, IXmlInterface* xml, IATReply* reply,
                             IATInitiative** out) {
    if (out == nullptr)
        return false;
    *out = vserial::CreateLink(version, xml, reply);
    return *out != nullptr;
}
