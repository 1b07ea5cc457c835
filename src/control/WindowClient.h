#pragma once
// The client end of the main window's socket, for a second Lumisend that
// hands its files to the first and for a controller: connects only to a
// listener run by this user, posts frames, and sends frames that wait for
// their result.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "control/WindowMessages.h"

namespace lumi {

// "2.5 s": a time-out as the messages print it.
std::string SecondsText(int ms);

class WindowClient {
 public:
  WindowClient() = default;
  ~WindowClient();
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  enum class Found {
    Listening,  // connected to a process of this user
    Stale,      // a socket file nobody listens on (connect refused)
    Nothing,    // no socket file
    Unusable,   // anything else: the name is taken but cannot be reached
  };
  // For a start looking for a running instance: connects when a process of
  // this user listens at the path, in a private directory of this user's
  // (made when missing), and otherwise says what lies there.
  Found Probe(const std::string& path);
  // For a controller: connects only to a listener run by this user, as
  // anyone could have made the socket's directory under /tmp, and a
  // stranger's listener must not see our requests nor make up their results.
  bool Connect(const std::string& path, std::string* why);

  // Writes a frame that waits for nothing (its flags are taken as they are).
  bool Post(const WindowFrame& frame, std::string* why = nullptr);
  // Sends the frame marked as waiting and reads its result; nullopt (with
  // why) when the connection failed or no answer came within answerTimeoutMs
  // (a negative time-out waits as long as the connection lasts). Lumisend
  // answers at once unless it is stuck (or holds requests while it starts).
  std::optional<int64_t> Send(WindowFrame frame, std::string* why = nullptr,
                              int answerTimeoutMs = -1);
  std::optional<int64_t> Send(uint32_t message, int64_t wParam, int64_t lParam, std::string* why,
                              int answerTimeoutMs = kDefaultAnswerTimeoutMs);
  static constexpr int kDefaultAnswerTimeoutMs = 30000;
  void Close();

  // The connected socket (-1 when not connected), and the process that
  // listens at its other end (0 when not connected or not known).
  int Fd() const { return fd_; }
  pid_t PeerPid() const;

 private:
  int fd_ = -1;
};

}  // namespace lumi
