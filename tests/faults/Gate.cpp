#include "Gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace lumi::faults {

namespace {

constexpr size_t kBuffered = 1 << 20;  // per direction, read ahead of the other side

int Loopback(int port, bool listen) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok =
      listen ? bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0
             : connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Gate::Gate(int targetPort) : target_(targetPort) {
  listener_ = Loopback(0, true);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (listener_ >= 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

Gate::~Gate() {
  stop_ = true;
  Wake();
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void Gate::Allow(long long bytes) {
  allowed_ = bytes;
  holding_ = bytes == 0;
  Wake();
}

void Gate::Wake() {
  [[maybe_unused]] const ssize_t n = write(wake_[1], "x", 1);
}

void Gate::SetTarget(int port) {
  target_ = port;
}

void Gate::Run() {
  while (!stop_) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    char drain[64];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
    if (p[0].revents & POLLIN) {
      int sender = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (sender >= 0) Relay(sender);
    }
  }
}

void Gate::Relay(int sender) {
  const int receiver = Loopback(target_, false);
  std::string toReceiver, toSender;
  char buf[64 * 1024];
  bool ended = receiver < 0;
  while (!ended && !stop_) {
    const long long allowed = allowed_;
    const bool take = allowed != 0 && toReceiver.size() < kBuffered;
    // Held back, the sender is still watched for its end (POLLRDHUP).
    pollfd p[3] = {
        {sender, short(POLLRDHUP | (take ? POLLIN : 0) | (toSender.empty() ? 0 : POLLOUT)), 0},
        {receiver,
         short(POLLRDHUP | (toSender.size() < kBuffered ? POLLIN : 0) |
               (toReceiver.empty() ? 0 : POLLOUT)),
         0},
        {wake_[0], POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char drain[64];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
    if (p[0].revents & POLLIN) {
      size_t room = std::min(sizeof buf, kBuffered - toReceiver.size());
      if (allowed > 0) room = std::min<size_t>(room, size_t(allowed));
      const ssize_t n = recv(sender, buf, room, 0);
      if (n <= 0) break;
      toReceiver.append(buf, size_t(n));
      if (allowed > 0) {
        allowed_ -= n;
        if (allowed_ == 0) holding_ = true;
      }
    } else if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      break;
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = recv(receiver, buf, std::min(sizeof buf, kBuffered - toSender.size()), 0);
      if (n <= 0) break;
      toSender.append(buf, size_t(n));
    } else if (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      break;
    }
    for (auto [fd, out] : {std::pair{receiver, &toReceiver}, std::pair{sender, &toSender}}) {
      if (out->empty()) continue;
      const ssize_t n = send(fd, out->data(), out->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) ended = true;
      if (n > 0) out->erase(0, size_t(n));
    }
  }
  close(sender);
  if (receiver >= 0) close(receiver);
}

}  // namespace lumi::faults
