/*
 * Polls /proc every 100 ms on a thread of its own and runs sdptool when two polls in a row find
 * the daemon in an accept call. Each poll looks the process up anew, so a restarted daemon is
 * found under its new pid. The destructor sets stop_ and joins, which can take as long as a search
 * still running.
 */
#include "SdpUnstick.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace lumi::interop {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened, as when its process has just ended, gives an empty string, which
// matches no name or call number.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path BluetoothdProc() {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (Slurp(it->path() / "comm") == "bluetoothd\n") return it->path();
  return {};
}

// accept() is system call 43 on x86-64, accept4() 288.
bool InAccept(const fs::path& proc) {
  // The space after the number keeps a call such as 430 from matching 43.
  const std::string call = Slurp(proc / "syscall");
  return call.rfind("43 ", 0) == 0 || call.rfind("288 ", 0) == 0;
}

// One search of address from hci0, its output dropped; waits for its end.
void Search(const std::string& address) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string a0 = "sdptool", a1 = "-i", a2 = "hci0", a3 = "browse", a4 = address;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/usr/bin/sdptool", &actions, nullptr, argv, environ) == 0)
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

// thread_ is the last member declared, so address_, stop_ and searches_ are ready before Run()
// reads them.
SdpUnstick::SdpUnstick(std::string searchAddress)
    : address_(std::move(searchAddress)), thread_([this] { Run(); }) {}

SdpUnstick::~SdpUnstick() {
  stop_ = true;
  thread_.join();
}

void SdpUnstick::Run() {
  bool seen = false;
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const fs::path proc = BluetoothdProc();
    const bool now = !proc.empty() && InAccept(proc);
    if (now && seen) {
      std::fprintf(stderr, "rig: bluetoothd sat in accept(): one search to free it\n");
      Search(address_);
      ++searches_;
      // Two new sightings are needed before another search.
      seen = false;
      continue;
    }
    seen = now;
  }
}

std::string BluetoothdWaits() {
  const fs::path proc = BluetoothdProc();
  if (proc.empty()) return "no bluetoothd";
  return "bluetoothd waits in " + Slurp(proc / "wchan") + " (system call " +
         Slurp(proc / "syscall") + ")";
}

}  // namespace lumi::interop
