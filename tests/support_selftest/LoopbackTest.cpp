// A port from FreeLoopbackPort stays with the test: another socket cannot
// take it, and a server that binds it with SO_REUSEADDR, as the link driver
// does, listens on it, also again after the first server went away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "Loopback.h"

namespace lumi::test {
namespace {

// A loopback socket bound to port, with or without SO_REUSEADDR; -1 and
// errno when the bind fails.
int BoundTo(int port, bool reuse) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

TEST(FreeLoopbackPort, TheTestKeepsThePortAndAServerWithReuseListensOnIt) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  EXPECT_NE(FreeLoopbackPort(), port);

  EXPECT_EQ(BoundTo(port, false), -1);
  EXPECT_EQ(errno, EADDRINUSE);

  for (int server = 0; server < 2; ++server) {
    const int fd = BoundTo(port, true);
    ASSERT_GE(fd, 0) << "server " << server << ": " << strerror(errno);
    EXPECT_EQ(listen(fd, 4), 0) << strerror(errno);
    EXPECT_TRUE(Listening(port));
    close(fd);
  }
}

}  // namespace
}  // namespace lumi::test
