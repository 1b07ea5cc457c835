// The benchmarks' yardstick: one file over one loopback TCP connection in
// 64 KiB writes, written to a file at the other end.
//   plaincopy recv PORT OUTFILE   (exits when the sender closes)
//   plaincopy send PORT FILE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// write may take only part of the data, so the loop moves on by what was taken: if 40000 of 65536
// bytes go out, the next call offers the remaining 25536. A return of zero counts as failure,
// which keeps the loop from spinning.
static bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: plaincopy recv|send PORT FILE\n");
    return 2;
  }
  int port = std::atoi(argv[2]);
  std::vector<char> buf(64 * 1024);
  sockaddr_in a = Loopback(port);
  if (std::strcmp(argv[1], "recv") == 0) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a repeated run bind the port while connections of the last one linger in TIME_WAIT; it
    // must come before bind.
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0) {
      std::perror("listen");
      return 1;
    }
    int c = accept(ls, nullptr, nullptr);
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (c < 0 || out < 0) return 1;
    ssize_t n;
    while ((n = read(c, buf.data(), buf.size())) > 0)
      if (!WriteAll(out, buf.data(), size_t(n))) return 1;
    close(out);
    return 0;
  }
  int in = open(argv[3], O_RDONLY);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The sender may start before the receiver listens, so a failed connect is retried after 10 ms;
  // the 202nd failure gives up, after about two seconds.
  for (int tries = 0; connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++tries) {
    if (tries > 200) return 1;
    usleep(10000);
    // A socket whose connect failed is not portably reusable, so each retry takes a new one.
    close(s);
    s = socket(AF_INET, SOCK_STREAM, 0);
  }
  ssize_t n;
  while ((n = read(in, buf.data(), buf.size())) > 0)
    if (!WriteAll(s, buf.data(), size_t(n))) return 1;
  close(s);
  return 0;
}
