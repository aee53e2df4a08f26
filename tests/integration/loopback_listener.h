#pragma once
// A listening TCP socket on 127.0.0.1 at a free port, and a pipe whose write end stops a server thread's
// poll: what every hand-made test server of these tests starts from.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace wispkins::test {

struct LoopbackListener {
  int fd = -1;
  uint16_t port = 0;
  int stop[2] = {-1, -1};

  LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  }
  // Wakes the server thread's poll on `stop[0]`.
  void signal_stop() const {
    char byte = 1;
    EXPECT_EQ(::write(stop[1], &byte, 1), 1);
  }
  ~LoopbackListener() {
    ::close(fd);
    ::close(stop[0]);
    ::close(stop[1]);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
};

}  // namespace wispkins::test
