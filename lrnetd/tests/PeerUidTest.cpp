// The kernel's word on who owns the other end of a loopback connection.
#include "lrnetd/PeerUid.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lrnetd/tests/RawClient.h"

using lrnetd::test::RawClient;

// A client that already closed its end leaves a socket that the kernel reports with uid 0 and
// no process (its end waits out its close): it must not pass for root.
TEST(PeerUid, TheOwnerOfAConnectedClientAndNobodyForOneThatClosed) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    for (const bool closedFirst : {false, true}) {
        RawClient client(ntohs(addr.sin_port));
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.sendBytes("x"));
        if (closedFirst)
            client.close();
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        sockaddr_in local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen);
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        std::string error;
        const auto uid = lrnetd::loopbackPeerUid(local, peer, error);
        if (closedFirst) {
            EXPECT_EQ(uid, std::nullopt) << "taken for uid " << uid.value_or(-1);
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_EQ(uid, ::getuid()) << error;
        }
        ::close(fd);
    }
    ::close(listener);
}
