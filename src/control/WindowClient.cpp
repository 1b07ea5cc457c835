#include "control/WindowClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumi {

std::string SecondsText(int ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g s", ms / 1000.0);
  return text;
}

std::string MainWindowSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? std::string(runtime) + "/lumisend"
                                        : "/tmp/lumisend-" + std::to_string(geteuid());
  return dir + "/Lumisend";
}

WindowClient::~WindowClient() {
  if (fd_ >= 0) close(fd_);
}

bool WindowClient::Connect(const std::string& path, std::string* why) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    *why = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    *why = "Lumisend is not running (" + path + ": " + std::strerror(errno) + ")";
    return false;
  }
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    *why = "the process listening at " + path + " belongs to another user";
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool WindowClient::Post(const WindowFrame& frame, std::string* why) {
  std::vector<uint8_t> bytes = EncodeFrame(frame);
  if (bytes.empty()) {
    *why = "the request is too long for one frame";
    return false;
  }
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::string("sending the request: ") + std::strerror(errno);
      return false;
    }
    done += size_t(n);
  }
  return true;
}

std::optional<int64_t> WindowClient::Send(uint32_t message, int64_t wParam, int64_t lParam,
                                          std::string* why, int answerTimeoutMs) {
  WindowFrame frame;
  frame.message = message;
  frame.flags = kFrameWantsResult;
  frame.wParam = wParam;
  frame.lParam = lParam;
  if (!Post(frame, why)) return std::nullopt;
  uint8_t result[kFrameResultSize];
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(answerTimeoutMs);
  for (size_t got = 0; got < sizeof(result);) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, int(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      *why = "no answer from Lumisend within " + SecondsText(answerTimeoutMs);
      return std::nullopt;
    }
    ssize_t n = ready < 0 ? -1 : recv(fd_, result + got, sizeof(result) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n == 0 ? "Lumisend closed the connection without an answer"
                    : std::string("reading the answer: ") + std::strerror(errno);
      return std::nullopt;
    }
    got += size_t(n);
  }
  return DecodeResult(result);
}

}  // namespace lumi
