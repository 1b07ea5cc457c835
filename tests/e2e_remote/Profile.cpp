/*
 * Runs a lumisend process in a private directory tree and talks to it through its window socket or
 * through the lumisend-remote tool. Start spawns the process and polls the socket until it
 * answers; Stop asks it to close and falls back to SIGKILL. Both programs get the same
 * environment, so the tool finds the socket of this profile. pid_ is the shared state: it is
 * positive while a child is still to be reaped, and whichever of Running or WaitExit reaps it sets
 * it to -1.
 */
#include "Profile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/WindowClient.h"
#include "control/WindowMessages.h"

extern char** environ;

namespace lumi::e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Profile::Profile(const std::string& root, const std::string& name, const std::string& room)
    : dir_(root + "/" + name), name_(name), room_(room) {
  for (const char* sub : {"home", "config", "data", "cache", "run"})
    fs::create_directories(dir_ + "/" + sub);
  // XDG_RUNTIME_DIR has to be accessible to its owner alone, whatever the umask made of it.
  chmod((dir_ + "/run").c_str(), 0700);
}

Profile::~Profile() {
  if (pid_ > 0) Stop();
}

std::vector<std::string> Profile::Environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // rfind with position 0 can match only at the start, so this is a prefix test. The caller's
    // own settings are dropped, so they neither leak in nor stand beside the values added below.
    if (v.rfind("XDG_", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("LXDRV_", 0) == 0 ||
        v.rfind("LUMISEND_AUTOANSWER=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + Home());
  env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
  env.push_back("XDG_DATA_HOME=" + dir_ + "/data");
  env.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
  env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("LUMISEND_AUTOANSWER=" + dir_ + "/answers.txt");
  env.push_back("LXDRV_TRANSPORT=local");
  env.push_back("LXDRV_ROOM=" + room_);
  env.push_back("LXDRV_NICKNAME=" + name_);
  return env;
}

namespace {

// Runs program with args and env; stdout and stderr go to the given fds.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int outFd, int errFd) {
  // The arrays are built before fork, which leaves the child with nothing but system calls to
  // make. They point into the caller's strings, which outlive the call.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // dup2 clears close-on-exec on the copies, so 1 and 2 survive execve while the O_CLOEXEC
    // originals close.
    dup2(outFd, 1);
    dup2(errFd, 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent sees status 127.
    _exit(127);
  }
  return pid;
}

}  // namespace

bool Profile::Start(const std::vector<std::string>& args) {
  int log = open((dir_ + "/lumisend.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = Spawn(BinDir() + "/lumisend", args, Environment(), log, log);
  close(log);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    // An early exit fails at once instead of using up the 20 s. After a timeout the process is
    // still running and pid_ is kept, so Stop can end it.
    if (!Running()) return false;
    if (Send(WM_REMOTE_QUERY)) return true;
  }
  return false;
}

bool Profile::Running() {
  if (pid_ <= 0) return false;
  int status;
  // This reaps the child and drops its status: a WaitExit after Running has returned false gives
  // nullopt, not the exit code.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> Profile::WaitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Death by a signal is reported as in a shell: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

int Profile::Stop() {
  if (pid_ <= 0) return -1;
  // Transfers are cancelled and the controller detached first, since a close during a session is
  // answered with 4 (busy). The close is repeated for about 5 s while that answer comes; any other
  // reply, or none, ends the loop.
  Send(WM_REMOTE_CANCEL_SEND);
  Send(WM_REMOTE_CANCEL_RECEIVE);
  Send(WM_REMOTE_DETACH);
  for (int i = 0; i < 50 && Send(WM_REMOTE_CLOSE) == 4; ++i) std::this_thread::sleep_for(100ms);
  if (std::optional<int> code = WaitExit(10000)) return *code;
  // pid_ is still set here, as WaitExit timed out without reaping. The second wait collects the
  // killed child.
  kill(pid_, SIGKILL);
  WaitExit(5000);
  return -1;
}

ToolRun Profile::Tool(const std::vector<std::string>& args) {
  int out[2], err[2];
  ToolRun run;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  pid_t pid = Spawn(BinDir() + "/lumisend-remote", args, Environment(), out[1], err[1]);
  // The parent must give up its write ends, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buf[4096];
  // Both pipes are drained together, so the tool cannot stall on a full stderr while stdout is
  // being read. There is no time limit here: a tool that hangs holds the caller.
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A pipe closed with no data left may report POLLHUP alone; the read then returns 0 and
      // retires it. poll skips entries whose fd is negative.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::optional<int64_t> Profile::Send(uint32_t message, int64_t wParam, int64_t lParam) {
  WindowClient client;
  std::string why;
  // Each call makes its own connection, so nothing has to be reset when the process restarts.
  if (!client.Connect(SocketPath(), &why)) return std::nullopt;
  return client.Send(message, wParam, lParam, &why);
}

bool Profile::PostQueueFile(const std::string& path) {
  WindowClient client;
  std::string why;
  if (!client.Connect(SocketPath(), &why)) return false;
  WindowFrame frame;
  frame.message = WM_QUEUE_FILE;
  // The payload is the bare bytes of the path, with no terminating zero.
  frame.payload.assign(path.begin(), path.end());
  return client.Post(frame, &why);
}

std::vector<std::string> Profile::Answers() const {
  std::vector<std::string> lines;
  // If the file does not exist, the stream fails to open and the list is empty, the same as when
  // nothing was answered.
  std::ifstream in(dir_ + "/answers.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Profile::Log() const {
  std::ifstream in(dir_ + "/lumisend.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace lumi::e2e
