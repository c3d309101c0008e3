#pragma once
// Whether this process may open a serial port now, and a watch that tells when the answer may
// have changed.
//
// A desktop keeps a new card's ports from its user for a moment: udev sets the ACL that gives
// the seat's user the node just after the node appears (EACCES until then), and a modem
// manager that probes every new modem holds the port exclusively (TIOCEXCL: EBUSY for anyone
// without CAP_SYS_ADMIN) while it does. Either may also last: no rule gives the user the port,
// or another program keeps it. Callers wait out the first kind and tell the user about the
// second.
//
// Standard C++ only.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace lumora::serialports {

enum class PortAccess {
    Open,       // the port opens (it was closed again at once)
    Busy,       // another program holds it (EBUSY from TIOCEXCL, or its advisory lock)
    Forbidden,  // this user may not open it (EACCES, EPERM)
    Other,      // any other error (gone, not a device, ...): not for waiting out
};

struct PortProbe {
    PortAccess access = PortAccess::Other;
    int error = 0;  // errno of the failing step; 0 when it opens
};

// Opens the node for reading and writing the way the serial link does (no controlling
// terminal, not blocking) and tries the link's advisory lock, then closes it. Nothing is
// written and no terminal setting changes.
PortProbe probePort(const std::string& path);

// Whether an errno of an open is one to wait out.
PortAccess classifyOpenError(int error);

// Calls `changed` on a thread of its own whenever the node's attributes change (mode, owner,
// ACL: inotify IN_ATTRIB on the node a symlink points to) or the node goes. The callback must
// not destroy the watch. A path that cannot be watched gives a watch that never calls.
class PortChangeWatch {
  public:
    PortChangeWatch(const std::string& path, std::function<void()> changed);
    // Stops the thread and waits for it (not from the callback).
    ~PortChangeWatch();
    PortChangeWatch(const PortChangeWatch&) = delete;
    PortChangeWatch& operator=(const PortChangeWatch&) = delete;

    bool watching() const { return inotify_ >= 0; }

  private:
    void run();

    std::function<void()> changed_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace lumora::serialports
