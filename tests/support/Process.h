#pragma once
// Child processes for the tests that run real programs: an environment of
// their own on top of ours, output to a pipe or a file, killed when the
// object goes.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumi::test {

struct SpawnOptions {
  std::vector<std::string> env;  // added to (and taking precedence over) ours
  // Names of ours left out when they begin with one of these.
  std::vector<std::string> unsetPrefixes;
  std::string errorOutput;  // file for stderr alone; empty: with stdout
  std::string cwd;
  std::string output;      // file for stdout and stderr; empty: a pipe
  bool stdinPipe = false;  // else stdin is /dev/null
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // A session of its own, for a child the test stops (SIGSTOP): the kernel
  // hangs up on the stopped members of a process group that loses its last
  // parent elsewhere in its session, as the suite's group does when the
  // shell that started a run in the background exits.
  bool ownSession = false;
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

}  // namespace lumi::test
