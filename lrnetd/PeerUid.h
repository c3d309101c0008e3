#pragma once
// Who is on the other end of a loopback TCP connection: the uid that owns the client's socket,
// as the kernel's socket table tells it (sock_diag over netlink, one exact look-up of the
// connection's four addresses and ports). The protocol names no caller, so this is the only
// word on a request's user that the daemon trusts.
//
// Standard C++ and Linux only; any thread.
#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace lrnetd {

// The uid owning the socket whose own end is `peer` and whose far end is `local` (the
// daemon's side of an accepted connection). Only a socket that is still connected and still
// held by a process counts: a client that already closed (its end waiting out its time, or
// orphaned) answers nullopt, as does a failed look-up; `error` then says why.
std::optional<uid_t> loopbackPeerUid(const sockaddr_in& local, const sockaddr_in& peer,
                                     std::string& error);

}  // namespace lrnetd
