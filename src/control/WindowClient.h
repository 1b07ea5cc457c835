#pragma once
// The controller's end of the main window's local socket: sends one request
// frame and reads its result.
#include <cstdint>
#include <optional>
#include <string>

#include "control/WindowMessages.h"

namespace lumi {

// $XDG_RUNTIME_DIR/lumisend/Lumisend, or /tmp/lumisend-<uid>/Lumisend when
// XDG_RUNTIME_DIR is unset or empty.
std::string MainWindowSocketPath();

// "2.5 s": a time-out as the messages print it.
std::string SecondsText(int ms);

class WindowClient {
 public:
  WindowClient() = default;
  ~WindowClient();
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  // Connects only to a listener run by this user: anyone could have made the
  // socket's directory under /tmp, and a stranger's listener must not see
  // our requests nor make up their results.
  bool Connect(const std::string& path, std::string* why);
  // Sends the message and waits for its result; nullopt (with why) when the
  // connection failed or no answer came within answerTimeoutMs. Lumisend
  // answers at once unless it is stuck (or holds requests while it starts).
  std::optional<int64_t> Send(uint32_t message, int64_t wParam, int64_t lParam, std::string* why,
                              int answerTimeoutMs = kDefaultAnswerTimeoutMs);
  static constexpr int kDefaultAnswerTimeoutMs = 30000;
  // Writes a frame that waits for nothing (its flags are taken as they are).
  bool Post(const WindowFrame& frame, std::string* why);

 private:
  int fd_ = -1;
};

}  // namespace lumi
