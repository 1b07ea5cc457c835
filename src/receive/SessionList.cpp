#include "receive/SessionList.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "inbox/UniqueFd.h"

extern char** environ;

namespace lumi {
namespace {

std::vector<pid_t>& DispatchChildren() {
  static std::vector<pid_t> children;
  return children;
}

// write may take only part of the data, so the rest is offered again. An interrupted call is
// repeated, and a result of 0 counts as failure so that the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

void DeleteSessionList(const AppSettings& settings) {
  if (!settings.SessionListPath.empty()) unlink(settings.SessionListPath.c_str());
}

int AppendSessionRecord(const AppSettings& settings, const std::string& path,
                        const std::string& displayName, const std::string& extraText) {
  if (settings.SessionListPath.empty()) return 0;
  // O_APPEND puts each record at the current end of the file, and O_CLOEXEC keeps the descriptor
  // out of a started program.
  UniqueFd fd(
      open(settings.SessionListPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return 0;
  std::string record = path + "," + displayName + "," + extraText;
  record.push_back('\0');
  // One write, so that a dispatch program of an earlier session reading the
  // list never sees half a record of this one.
  WriteAll(fd.get(), record.data(), record.size());
  return fd.close();
}

std::string DispatchProgramPath(const AppSettings& settings) {
  return settings.InstallPath + "/PROGRAM/DISPATCH";
}

int RunDispatch(const AppSettings& settings) {
  // Done before any early return, so ended children are collected even when nothing is started
  // this time.
  ReapDispatchChildren();
  if (settings.InstallPath.empty()) return -1;
  const std::string program = DispatchProgramPath(settings);
  struct stat st;
  if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0)
    return -1;

  std::string listVar = "LUMISEND_SESSION_LIST=" + settings.SessionListPath;
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    // An inherited definition is left out so that the child sees just the one added below; 22 is
    // the length of the name with its '='.
    if (strncmp(*e, "LUMISEND_SESSION_LIST=", 22) != 0) env.push_back(*e);
  }
  // The array holds bare pointers, so listVar must stay alive and unchanged until posix_spawn has
  // returned.
  env.push_back(listVar.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int stdFd = 0; stdFd <= 2; ++stdFd)
    posix_spawn_file_actions_addopen(&actions, stdFd, "/dev/null", stdFd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  // Its own session, with default signal handling and nothing blocked, so it
  // lives on independently of Lumisend.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so anything but 0 means failure.
  if (rc != 0) return -1;
  DispatchChildren().push_back(pid);
  return pid;
}

void ReapDispatchChildren() {
  auto& children = DispatchChildren();
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](pid_t pid) {
                                  int status;
                                  pid_t r = waitpid(pid, &status, WNOHANG);
                                  // waitpid gives 0 for a child still running, which stays listed.
                                  // ECHILD means there is no such child left to wait for, so its
                                  // entry goes too.
                                  return r == pid || (r < 0 && errno == ECHILD);
                                }),
                 children.end());
}

bool DispatchChildrenLeft() {
  return !DispatchChildren().empty();
}

}  // namespace lumi
