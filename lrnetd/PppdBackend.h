#pragma once
// Dials with pppd and its rp-pppoe plug-in.
//
// Each dial is one pppd in the foreground ("nodetach") with the link name
// "lrnetd-<interface>", the user name as an option value and the password handed over a pipe
// (the passwordfd plug-in): nothing secret is in its arguments or environment, and the
// arguments are a vector, never a shell line.
//
// A dial is up once its link's ppp interface is up and running: pppd names that interface in
// its link pid file ("<pid folder>/ppp-<link name>.pid", first line its pid, second line the
// interface) and raises it only after IPCP has set the IPv4 addresses (IPv6CP is off).
#include <string>
#include <vector>

#include "lrnetd/Backend.h"

namespace lrnetd {

struct PppdOptions {
    std::string pppd = "/usr/sbin/pppd";  // a name without '/' is looked up on PATH
    std::string sysfsRoot = "/sys";
    std::string pidFolder = "/var/run";
};

class PppdBackend final : public Backend {
  public:
    explicit PppdBackend(PppdOptions options);

    Start dial(const std::string& interface, const std::string& user,
               const std::string& password) override;
    bool isUp(const Dial& dial) override;
    bool end(const Dial& dial, bool force, std::string_view why) override;

    // The argument vector of a dial (password descriptor 3); for tests and the log.
    static std::vector<std::string> arguments(const std::string& pppd, const std::string& interface,
                                              const std::string& user);

  private:
    PppdOptions options_;
};

}  // namespace lrnetd
