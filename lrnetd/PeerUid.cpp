#include "lrnetd/PeerUid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lrnetd {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::optional<uid_t> fail(std::string& error, const std::string& why) {
    error = why;
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopbackPeerUid(const sockaddr_in& local, const sockaddr_in& peer,
                                     std::string& error) {
    const Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (nl.get() < 0)
        return fail(error, std::string("netlink socket: ") + std::strerror(errno));

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump of the table
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = AF_INET;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    // The client's socket: its own end is the connection's peer, its far end is ours.
    r.id.idiag_sport = peer.sin_port;
    r.id.idiag_dport = local.sin_port;
    r.id.idiag_src[0] = peer.sin_addr.s_addr;
    r.id.idiag_dst[0] = local.sin_addr.s_addr;
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return fail(error, std::string("netlink request: ") + std::strerror(errno));

    // The kernel answers within the send; the wait only guards against a kernel that does not.
    pollfd p{nl.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0)
        return fail(error, "no answer from the kernel's socket table");
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(nl.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0)
        return fail(error, std::string("netlink answer: ") + std::strerror(errno));
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            return fail(error, e->error == -ENOENT
                                   ? std::string("the client's socket is gone")
                                   : std::string("socket table: ") + std::strerror(-e->error));
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The kernel may answer with the closest match (a listener, a socket waiting out its
        // close): only the very connection counts.
        if (m->id.idiag_sport != peer.sin_port || m->id.idiag_dport != local.sin_port ||
            m->id.idiag_src[0] != peer.sin_addr.s_addr ||
            m->id.idiag_dst[0] != local.sin_addr.s_addr)
            return fail(error, "the socket table answered for another socket");
        // A closed end reports uid 0 (time-wait) or belongs to no process any more (inode 0):
        // neither may pass for root or for anyone.
        if (m->idiag_state != TCP_ESTABLISHED || m->idiag_inode == 0)
            return fail(error, "the client's socket is closing");
        error.clear();
        return static_cast<uid_t>(m->idiag_uid);
    }
    return fail(error, "no answer for the client's socket");
}

}  // namespace lrnetd
