#pragma once
// The launcher of the tests that run Lumisend itself: a profile of its own
// (HOME, XDG directories, settings, room, transport settings and the
// auto-answer file), started, driven through its window socket and
// lumisend-remote, and stopped. Loopback only.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

namespace lumi::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ToolRun {
  int exit = -1;
  std::string out, err;
};

// One Lumisend with its own home, settings, data and runtime directories
// under root/name, on the TCP or the local transport. Its dispatch program
// counts the receiving sessions that ended; its auto-answer seam writes
// answers.txt.
class Profile {
 public:
  struct Options {
    std::string transport = "tcp";  // or "local"
    int listenPort = 0;             // tcp: the receiving side
    int peerPort = 0;               // tcp: the sending side's one peer
    std::string room;               // local medium
    // TimerInterval, as Lumisend writes it back: the longest pause between
    // two steps while something is under way (the link's news runs a step
    // at once).
    int timerInterval = 50;
    int promptOnReplace = 0;
    std::vector<std::string> extraMain;  // more "key=value" lines for [main]
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool ownSession = false;  // for one the test stops (SpawnOptions)
    std::vector<std::string> env;
    bool writeSettings = true;      // false: the test made the settings file itself
    std::vector<std::string> args;  // command line: files queued at start
    // Run before the program, which it must exec in the same process (a
    // namespace for a file system of its own, say).
    std::vector<std::string> launcher;
  };

  Profile(const fs::path& root, const std::string& name);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // Starts and waits until the window socket answers.
  bool Start(const Options& options);
  // One more lumisend in this profile, as a start from a shell makes it (in
  // cwd, the profile's directory when empty), with the settings file as it
  // is; the caller owns it.
  Child Spawn(const Options& options, const fs::path& cwd = {}) const;
  // lumisend-remote with the environment of the last start (or of options).
  ToolRun Tool(const std::vector<std::string>& args);
  // Closes through the socket (answering the close question by retrying) and
  // waits; kills it when it does not end. The exit status, or -1.
  int Stop();
  void Kill(int sig);
  bool Running() { return child_.Running(); }
  pid_t Pid() const { return child_.Pid(); }
  std::optional<int> WaitExit(std::chrono::milliseconds limit) { return child_.Wait(limit); }

  // One waited-for frame on the window socket; nullopt when unreachable.
  std::optional<int64_t> Send(uint32_t message, int64_t wParam = 0, int64_t lParam = 0);
  // A forwarded file, as a second instance hands it over.
  bool Queue(const std::string& path);
  // No transfer open on either side (detach answers busy while one is; only
  // meaningful while no controller is attached).
  bool Idle();
  bool WaitIdle(std::chrono::milliseconds limit = 60s);
  // Receiving sessions that ended, with the link going down as a sending
  // Lumisend ends them or with a DISCONNECT as obexftp ends them (every item
  // in place by then), counted by the dispatch program the profile carries.
  int SessionsEnded() const;
  bool WaitSessionsEnded(int count, std::chrono::milliseconds limit = 60s);

  fs::path Dir() const { return dir_; }
  fs::path Home() const { return dir_ / "home"; }
  fs::path Inbox() const { return Home() / "Ir_Inbox"; }
  fs::path SettingsFile() const { return dir_ / "config/lumisend/lumisend.ini"; }
  fs::path SocketDir() const { return dir_ / "run/lumisend"; }
  fs::path SocketPath() const { return SocketDir() / "Lumisend"; }
  // Lines the auto-answer seam wrote ("box\t3059\t...").
  std::vector<std::string> Answers() const;
  // The ids of the boxes and questions among them; a ready text that begins
  // with a message's text counts as that message, any other as 0.
  std::vector<int> BoxIds() const;
  std::string Log() const;
  std::vector<std::string> Environment(const Options& options) const;

  // Connections on the window socket that the process has not closed yet
  // (ours end on our side as soon as a frame is answered).
  int WindowConnections() const;
  // Open descriptors and resident memory of the running process.
  int FdCount() const;
  long RssKb() const;

 private:
  fs::path dir_;
  std::string name_;
  Options options_;
  Child child_;
};

}  // namespace lumi::test
