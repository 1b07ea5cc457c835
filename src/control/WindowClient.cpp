/*
 * Connects to the main window's local socket, checks who listens there, and exchanges frames with
 * it. Probe and Connect first drop any earlier connection and leave fd_ open only on success; -1
 * means not connected. Post writes one encoded frame, and Send builds on it by asking for a result
 * and then collecting its bytes. A result carries nothing that ties it to its request, so requests
 * on one connection must take turns.
 */
#include "control/WindowClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "control/WindowSocket.h"

namespace lumi {

namespace {

// How long a write may wait for room in the socket.
constexpr int kWriteTimeoutMs = 10000;

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

// %g drops trailing zeros, so 30000 gives "30 s".
std::string SecondsText(int ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g s", ms / 1000.0);
  return text;
}

WindowClient::~WindowClient() {
  Close();
}

void WindowClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Back to -1, so that a second Close, or the destructor after it, does not close a number that
  // may by then belong to another file.
  fd_ = -1;
}

WindowClient::Found WindowClient::Probe(const std::string& path) {
  Close();
  sockaddr_un addr;
  if (!FillSocketAddress(path, addr)) return Found::Unusable;
  if (!PrepareSocketDir(SocketDirOf(path), nullptr)) return Found::Unusable;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Found::Unusable;
  // A connect waits while the listener's backlog is full; an instance that
  // accepts nothing must not hold a start, and the lock with it, for ever.
  timeval limit{10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because Close may change errno. A connect that ran out of its ten seconds gives
    // neither of the two codes tested here and so ends as Unusable.
    const int err = errno;
    Close();
    if (err == ECONNREFUSED) return Found::Stale;
    return err == ENOENT ? Found::Nothing : Found::Unusable;
  }
  if (!PeerIsSameUser(fd_)) {
    Close();
    return Found::Unusable;
  }
  // A zero timeval means no limit, so the ten seconds hold for the connect alone.
  limit = timeval{0, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return Found::Listening;
}

bool WindowClient::Connect(const std::string& path, std::string* why) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    SetWhy(why, "socket path too long: " + path);
    return false;
  }
  // The extra byte is the terminating zero; the length test above leaves room for it.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    SetWhy(why, std::string("socket: ") + std::strerror(errno));
    return false;
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    SetWhy(why, "Lumisend is not running (" + path + ": " + std::strerror(errno) + ")");
    Close();
    return false;
  }
  // Comes before anything is written, so a stranger's listener gets no byte of a request. Unlike
  // Probe, Connect does not check the directory and relies on this test.
  if (!PeerIsSameUser(fd_)) {
    SetWhy(why, "the process listening at " + path + " belongs to another user");
    Close();
    return false;
  }
  return true;
}

// The kernel recorded these credentials when the other end called listen, so the pid does not
// prove that this process still runs.
pid_t WindowClient::PeerPid() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return 0;
  return cred.pid;
}

bool WindowClient::Post(const WindowFrame& frame, std::string* why) {
  std::vector<uint8_t> bytes = EncodeFrame(frame);
  // Even a frame without payload encodes to its 32 header bytes, so empty can only mean a payload
  // above 4096 bytes.
  if (bytes.empty()) {
    SetWhy(why, "the request is too long for one frame");
    return false;
  }
  if (fd_ < 0 || !WriteFully(fd_, bytes.data(), bytes.size(), kWriteTimeoutMs)) {
    SetWhy(why, std::string("sending the request: ") + std::strerror(errno));
    return false;
  }
  return true;
}

std::optional<int64_t> WindowClient::Send(WindowFrame frame, std::string* why,
                                          int answerTimeoutMs) {
  // Without this flag no result is sent and the loop below would wait in vain. The frame is a
  // copy, so the caller's flags stay as they were.
  frame.flags |= kFrameWantsResult;
  if (!Post(frame, why)) return std::nullopt;
  uint8_t result[kFrameResultSize];
  using Clock = std::chrono::steady_clock;
  // One deadline covers all pieces of the answer, and it starts only after the request is written.
  // The steady clock keeps changes of the system time out of it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(answerTimeoutMs);
  // A stream may deliver the 8 bytes in pieces: after 3 bytes, got is 3 and the next recv asks for
  // the other 5.
  for (size_t got = 0; got < sizeof(result);) {
    int wait = -1;
    if (answerTimeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Less than a whole millisecond left rounds down to 0, which skips the poll and ends as a
      // time-out.
      wait = left > 0 ? int(left) : 0;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = wait != 0 ? poll(&p, 1, wait) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      SetWhy(why, "no answer from Lumisend within " + SecondsText(answerTimeoutMs));
      return std::nullopt;
    }
    // After a failed poll recv is not called, so errno still holds poll's error for the message.
    ssize_t n = ready < 0 ? -1 : recv(fd_, result + got, sizeof(result) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetWhy(why, n == 0 ? "Lumisend closed the connection without an answer"
                         : std::string("reading the answer: ") + std::strerror(errno));
      return std::nullopt;
    }
    got += size_t(n);
  }
  return DecodeResult(result);
}

// Waits 30 s by default, whereas the overload taking a frame waits without limit unless told
// otherwise.
std::optional<int64_t> WindowClient::Send(uint32_t message, int64_t wParam, int64_t lParam,
                                          std::string* why, int answerTimeoutMs) {
  WindowFrame frame;
  frame.message = message;
  frame.wParam = wParam;
  frame.lParam = lParam;
  return Send(std::move(frame), why, answerTimeoutMs);
}

}  // namespace lumi
