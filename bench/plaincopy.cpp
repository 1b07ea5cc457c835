// The benchmarks' yardstick: one file over one loopback TCP connection (or,
// for the local medium's cases, one Unix stream socket) in 64 KiB writes,
// written to a file at the other end.
//   plaincopy recv PORT|SOCKETPATH OUTFILE   (exits when the sender closes)
//   plaincopy send PORT|SOCKETPATH FILE
// An address with a '/' in it is a Unix socket's path.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The address named on the command line.
struct Address {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = AF_INET;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

static Address Parse(const char* text) {
  Address a;
  if (std::strchr(text, '/')) {
    auto* un = reinterpret_cast<sockaddr_un*>(&a.storage);
    un->sun_family = AF_UNIX;
    std::strncpy(un->sun_path, text, sizeof un->sun_path - 1);
    a.len = sizeof *un;
    a.family = AF_UNIX;
    return a;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(uint16_t(std::atoi(text)));
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.len = sizeof *in;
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
    std::fprintf(stderr, "usage: plaincopy recv|send PORT|SOCKETPATH FILE\n");
    return 2;
  }
  std::vector<char> buf(64 * 1024);
  Address a = Parse(argv[2]);
  if (std::strcmp(argv[1], "recv") == 0) {
    int ls = socket(a.family, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(ls, a.get(), a.len) != 0 || listen(ls, 1) != 0) {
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
  int s = socket(a.family, SOCK_STREAM, 0);
  for (int tries = 0; connect(s, a.get(), a.len) != 0; ++tries) {
    if (tries > 200) return 1;
    usleep(10000);
    close(s);
    s = socket(a.family, SOCK_STREAM, 0);
  }
  ssize_t n;
  while ((n = read(in, buf.data(), buf.size())) > 0)
    if (!WriteAll(s, buf.data(), size_t(n))) return 1;
  close(s);
  return 0;
}
