/* LD_PRELOAD shim for the interoperability tests and the benchmarks: the
 * OBEX servers of the test peers listen on TCP port 650 on every address,
 * which needs root and would reach beyond this machine. This moves such a
 * bind (and a connect to port 650) to loopback and to the port named by
 * LUMISEND_SHIM_PORT. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static int shim_port(void) {
  const char* p = getenv("LUMISEND_SHIM_PORT");
  return p ? atoi(p) : 0;
}

static int rewrite(const struct sockaddr* addr, socklen_t len, struct sockaddr_storage* out,
                   socklen_t* outlen) {
  int port = shim_port();
  if (port <= 0 || !addr) return 0;
  if (addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
    struct sockaddr_in a;
    memcpy(&a, addr, sizeof a);
    if (ntohs(a.sin_port) != 650) return 0;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    memcpy(out, &a, sizeof a);
    *outlen = sizeof a;
    return 1;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)) {
    struct sockaddr_in6 a;
    memcpy(&a, addr, sizeof a);
    if (ntohs(a.sin6_port) != 650) return 0;
    a.sin6_port = htons((unsigned short)port);
    /* The v4-mapped loopback address takes connections to 127.0.0.1, which
     * is where the tests point their clients. */
    memset(&a.sin6_addr, 0, sizeof a.sin6_addr);
    a.sin6_addr.s6_addr[10] = 0xff;
    a.sin6_addr.s6_addr[11] = 0xff;
    a.sin6_addr.s6_addr[12] = 127;
    a.sin6_addr.s6_addr[15] = 1;
    memcpy(out, &a, sizeof a);
    *outlen = sizeof a;
    return 1;
  }
  return 0;
}

int bind(int fd, const struct sockaddr* addr, socklen_t len) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (!real) real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
  struct sockaddr_storage s;
  socklen_t l;
  if (rewrite(addr, len, &s, &l)) {
    /* The test keeps the port bound until its server takes it over. */
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return real(fd, (struct sockaddr*)&s, l);
  }
  return real(fd, addr, len);
}

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (!real) real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  struct sockaddr_storage s;
  socklen_t l;
  if (rewrite(addr, len, &s, &l)) return real(fd, (struct sockaddr*)&s, l);
  return real(fd, addr, len);
}
