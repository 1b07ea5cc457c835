#pragma once
// Real processes for the end-to-end interoperability, fault and soak tests:
// Lumisend in a profile of its own (the launcher of tests/support), the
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
#include "Process.h"
#include "Profile.h"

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

using test::Child;
using test::SpawnOptions;
using Lumi = test::Profile;

// One entry of a tree: a directory, or a file with its bytes and mtime.
struct Entry {
  bool dir = false;
  std::string bytes;
  int64_t mtime = 0;  // whole seconds
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;  // by path relative to the root
// The entries of an expected tree: a file of these bytes, a directory.
inline Entry FileEntry(const std::string& bytes) {
  Entry e;
  e.bytes = bytes;
  return e;
}
inline Entry DirEntry() {
  Entry e;
  e.dir = true;
  return e;
}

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
