#pragma once
// A bare client of the dial-daemon protocol, independent of the client library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lrnetd::test {

inline std::string frame(const std::string& text) {
    const std::size_t length = text.size() + 3;
    std::string out;
    out.push_back(static_cast<char>(length & 0xff));
    out.push_back(static_cast<char>(length >> 8));
    return out + text + '\0';
}

class RawClient {
  public:
    // `source`: the loopback address to connect from (127.0.0.1 when empty).
    explicit RawClient(std::uint16_t port, const std::string& source = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source.empty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() { close(); }
    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool sendBytes(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The reply text (without the two leading bytes and the NUL); nullopt when the daemon
    // closed the connection. Guarded against a hang by a long real-time limit.
    std::optional<std::string> readReply() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 3)
            return std::nullopt;
        std::string text(buf + 2, static_cast<std::size_t>(n - 2));
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    }
    // True once the daemon has closed the connection (a read sees its end); false when data
    // came instead, or nothing within a long real-time limit.
    bool closedByPeer(int limitMs = 20000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, limitMs) <= 0)
            return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    int fd() const { return fd_; }
    std::optional<std::string> command(const std::string& text) {
        if (!sendBytes(frame(text)))
            return std::nullopt;
        return readReply();
    }

  private:
    int fd_ = -1;
};

}  // namespace lrnetd::test
