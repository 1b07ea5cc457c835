/*
 * Runs a program as a child process with a chosen environment and redirected standard streams,
 * gathers what it prints and turns its end into one exit number. The constructor forks; Output,
 * Wait and ReadAll then move text from the pipe into output_. Running and Wait both collect the
 * exit status through Reap, after which pid_ no longer names a process.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

extern char** environ;

namespace lumi::test {

using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& args, const SpawnOptions& options) {
  std::vector<std::string> env(options.env);
  std::set<std::string> names;
  // A variable given in options.env replaces the inherited one: with "A=1" there, an inherited
  // "A=2" is dropped. The prefixes filter inherited variables only.
  for (const std::string& e : env) names.insert(e.substr(0, e.find('=')));
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool unset = names.count(v.substr(0, v.find('='))) > 0;
    for (const std::string& prefix : options.unsetPrefixes)
      unset = unset || v.rfind(prefix, 0) == 0;
    if (!unset) env.push_back(v);
  }
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (options.stdinPipe && pipe2(in, O_CLOEXEC) != 0) return;
  int outFd = -1;
  if (options.output.empty()) {
    if (pipe2(out, O_CLOEXEC) != 0) return;
    outFd = out[1];
  } else {
    outFd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  const int errFd =
      options.errorOutput.empty()
          ? outFd
          : open(options.errorOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
  // The argument and environment arrays are built before the fork, so the child need not allocate
  // memory before execve.
  pid_ = fork();
  if (pid_ == 0) {
    if (options.ownSession) setsid();
    dup2(options.stdinPipe ? in[0] : nullFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // 126 tells a failed chdir from a failed execve, which gives 127.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(nullFd);
  if (errFd != outFd) close(errFd);
  if (options.output.empty()) {
    // While the parent held this write end, ReadAll would never see the end of the output.
    close(out[1]);
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  } else {
    close(outFd);
  }
  if (options.stdinPipe) {
    close(in[0]);
    in_ = in[1];
  }
}

Child::~Child() {
  // Waiting after the kill reaps the child, so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(5s);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

Child::Child(Child&& o) noexcept {
  *this = std::move(o);
}

// Swapping hands the old child to o, whose destructor kills it.
Child& Child::operator=(Child&& o) noexcept {
  std::swap(pid_, o.pid_);
  std::swap(exited_, o.exited_);
  std::swap(status_, o.status_);
  std::swap(in_, o.in_);
  std::swap(out_, o.out_);
  std::swap(output_, o.output_);
  return *this;
}

void Child::Reap(int status) {
  pid_ = -1;
  exited_ = true;
  // Death by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
  return pid_ > 0;
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      Reap(status);
      break;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    // Draining the pipe keeps a talkative child from blocking on a full one and never exiting.
    Output();
    std::this_thread::sleep_for(10ms);
  }
  if (!exited_) return std::nullopt;
  return status_;
}

void Child::Kill(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

bool Child::Write(const std::string& text) {
  return in_ >= 0 && write(in_, text.data(), text.size()) == ssize_t(text.size());
}

const std::string& Child::Output() {
  if (out_ < 0) return output_;
  char buf[4096];
  for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) output_.append(buf, size_t(n));
  return output_;
}

std::string Child::ReadAll(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out_ >= 0 && std::chrono::steady_clock::now() < end) {
    pollfd p{out_, POLLIN, 0};
    // Waits of at most 50 ms let the loop check the limit even when the child is silent.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, size_t(n));
    } else if (n == 0) {
      close(out_);
      out_ = -1;
    }
  }
  return output_;
}

}  // namespace lumi::test
