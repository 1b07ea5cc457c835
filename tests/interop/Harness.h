#pragma once
// Real processes for the end-to-end interoperability, fault and soak tests:
// Lumisend in a profile of its own on the TCP or the local transport, the
// OBEX tools of openobex-apps and obexftp as peers, and trees of files to
// compare. Loopback only.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "Loopback.h"

namespace lumi::interop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private temporary directory, removed with everything in it.
struct TempRoot {
  TempRoot();
  ~TempRoot();
  fs::path path;
};
// Removes what is inside dir, keeping dir.
void ClearDir(const fs::path& dir);

using test::BinDir;
// An installed program's path, empty when it is missing.
std::string Which(const char* program);

using test::WaitUntil;

using test::FreeLoopbackPort;
using test::Listening;

struct SpawnOptions {
  std::vector<std::string> env;  // added to (and taking precedence over) ours
  std::string cwd;
  std::string output;      // file for stdout and stderr; empty: a pipe
  bool stdinPipe = false;  // else stdin is /dev/null
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

// One child process, killed when the object goes.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const SpawnOptions& options);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  bool Started() const { return pid_ > 0 || exited_; }
  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit status (128 + signal when killed); nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Kill(int sig);
  // Writes to the child's stdin (stdinPipe).
  bool Write(const std::string& text);
  // Everything written to the output pipe so far (reads what is ready).
  const std::string& Output();
  // Reads the output pipe until it closes or the time runs out.
  std::string ReadAll(std::chrono::milliseconds limit);

 private:
  void Reap(int status);
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  int in_ = -1, out_ = -1;
  std::string output_;
};

// One Lumisend with its own home, settings, data and runtime directories.
class Lumi {
 public:
  struct Options {
    std::string transport = "tcp";  // or "local"
    int listenPort = 0;             // tcp: the receiving side
    int peerPort = 0;               // tcp: the sending side's one peer
    std::string room;               // local medium
    // Poll period; 0 is the fast mode (a step as soon as the link has
    // something, an idle program sleeps).
    int timerInterval = 0;
    int promptOnReplace = 0;
    std::vector<std::string> extraMain;  // more "key=value" lines for [main]
    rlim_t fileSizeLimit = RLIM_INFINITY;
    std::vector<std::string> env;
    bool writeSettings = true;      // false: the test made the settings file itself
    std::vector<std::string> args;  // command line: files queued at start
  };

  Lumi(const fs::path& root, const std::string& name);
  ~Lumi();

  // Starts and waits until the window socket answers.
  bool Start(const Options& options);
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
  // Receiving sessions that ended with the link going down, as a sending
  // Lumisend ends them (every item in place by then), counted by the
  // dispatch program the profile carries. A peer's DISCONNECT, as obexftp
  // sends it, ends a session without it.
  int SessionsEnded() const;
  bool WaitSessionsEnded(int count, std::chrono::milliseconds limit = 60s);

  fs::path Dir() const { return dir_; }
  fs::path Home() const { return dir_ / "home"; }
  fs::path Inbox() const { return Home() / "Ir_Inbox"; }
  fs::path SettingsFile() const { return dir_ / "config/lumisend/lumisend.ini"; }
  fs::path SocketPath() const { return dir_ / "run/lumisend/Lumisend"; }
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
  Child child_;
};

// One entry of a tree: a directory, or a file with its bytes and mtime.
struct Entry {
  bool dir = false;
  std::string bytes;
  int64_t mtime = 0;  // whole seconds
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;  // by path relative to the root

// What is under root now; tolerates a tree that changes while it is read.
Tree Snapshot(const fs::path& root);
// Differences for a failure message; empty when equal (mtimes compared when
// withTimes).
std::string Diff(const Tree& want, const Tree& got, bool withTimes);

std::string RandomBytes(size_t n, unsigned seed);
void WriteFile(const fs::path& path, const std::string& bytes);
std::string ReadFile(const fs::path& path);
// Sets a file's mtime to a whole second in the past.
void SetMtime(const fs::path& path, int64_t secondsSinceEpoch);

// A tree of files in 4 levels: dot-files, an empty directory, non-ASCII
// names, empty and multi-packet files, with distinct mtimes.
void MakeTestTree(const fs::path& root, int files, unsigned seed);

// obexftp against a TCP port: its whole output (it exits 255 even after a
// successful last operation, so results are read from its lines).
struct ObexftpRun {
  int exit = -1;
  std::string output;
  // True when the line "Sending "name"..." ends in "done".
  bool Done(const std::string& name) const;
  int CountDone() const;
};
ObexftpRun Obexftp(int port, const std::vector<std::string>& ops, const fs::path& cwd,
                   std::chrono::milliseconds limit = 60s);

// An OBEX server of openobex-apps in dir: "obex_test" (driven with "s" on its
// stdin) or "obex_tcp" (receive mode), moved to a loopback port by the shim.
class ObexServer {
 public:
  ObexServer(const std::string& program, const fs::path& dir, int port);
  bool Ready() const { return ready_; }
  Child& Process() { return child_; }
  std::string Log() const { return ReadFile(log_); }
  int Port() const { return port_; }

 private:
  Child child_;
  fs::path log_;
  int port_;
  bool ready_ = false;
};

}  // namespace lumi::interop
