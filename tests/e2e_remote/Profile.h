#pragma once
// One real Lumisend process with a profile of its own (home, settings, data
// and runtime directories under a temporary directory), driven by
// lumisend-remote and directly through its socket.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "EndToEnd.h"

namespace lumi::e2e {

struct ToolRun {
  int exit = -1;
  std::string out, err;
};

class Profile {
 public:
  // room: the local medium's directory, shared by profiles that are in range.
  Profile(const std::string& root, const std::string& name, const std::string& room);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // Starts lumisend and waits until its socket answers; false on timeout.
  bool Start(const std::vector<std::string>& args = {});
  // Asks it to close and waits; kills it when it does not end in time.
  // Returns the exit status, or -1 when it had to be killed.
  int Stop();
  // Waits for the process to end by itself; nullopt on timeout.
  std::optional<int> WaitExit(int timeoutMs);
  bool Running();

  // lumisend-remote with this profile's environment.
  ToolRun Tool(const std::vector<std::string>& args);
  // One sent frame on the main window's socket; nullopt when unreachable.
  std::optional<int64_t> Send(uint32_t message, int64_t wParam = 0, int64_t lParam = 0);
  // A posted WM_QUEUE_FILE, as a second instance forwards a file.
  bool PostQueueFile(const std::string& path);

  std::string Home() const { return dir_ + "/home"; }
  std::string DefaultInbox() const { return Home() + "/Ir_Inbox"; }
  std::string SocketDir() const { return dir_ + "/run/lumisend"; }
  std::string SocketPath() const { return SocketDir() + "/Lumisend"; }
  // Lines that the auto-answer seam wrote for boxes, questions and dialogs.
  std::vector<std::string> Answers() const;
  std::string Log() const;

 private:
  std::vector<std::string> Environment() const;
  std::string dir_, name_, room_;
  pid_t pid_ = -1;
};

// Where the built programs are (LUMISEND_BIN_DIR).
using test::BinDir;

}  // namespace lumi::e2e
