#include "Harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "control/WindowClient.h"
#include "control/WindowMessages.h"
#include "uicore/MessageTexts.h"

extern char** environ;

namespace lumi::interop {

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/lumi-interop-XXXXXX";
  if (mkdtemp(tmpl)) path = tmpl;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

void ClearDir(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    fs::remove_all(it->path(), ec);
}

std::string Which(const char* program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + program;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// ---- Child ----

Child::Child(const std::vector<std::string>& args, const SpawnOptions& options) {
  std::vector<std::string> env(options.env);
  std::set<std::string> names;
  for (const std::string& e : env) names.insert(e.substr(0, e.find('=')));
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!names.count(v.substr(0, v.find('=')))) env.push_back(v);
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
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
  pid_ = fork();
  if (pid_ == 0) {
    dup2(options.stdinPipe ? in[0] : nullFd, 0);
    dup2(outFd, 1);
    dup2(outFd, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(nullFd);
  if (options.output.empty()) {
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

// ---- Lumi ----

Lumi::Lumi(const fs::path& root, const std::string& name) : dir_(root / name), name_(name) {
  for (const char* sub : {"home", "config/lumisend", "data/lumisend/PROGRAM", "cache", "run"})
    fs::create_directories(dir_ / sub);
  chmod((dir_ / "run").c_str(), 0700);
  // The dispatch program runs once the receiving side's session is over (its
  // link down, every item in place); its line is how a test sees that end.
  const fs::path dispatch = dir_ / "data/lumisend/PROGRAM/DISPATCH";
  WriteFile(dispatch, "#!/bin/sh\necho end >> '" + (dir_ / "sessions.txt").string() + "'\n");
  chmod(dispatch.c_str(), 0755);
}

Lumi::~Lumi() {
  if (child_.Running()) Stop();
}

std::vector<std::string> Lumi::Environment(const Options& o) const {
  std::vector<std::string> env = o.env;
  env.push_back("HOME=" + Home().string());
  env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
  env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("LUMISEND_AUTOANSWER=" + (dir_ / "answers.txt").string());
  env.push_back("LUMISEND_DRIVER=" + BinDir() + "/lxdrv.so");
  env.push_back("LXDRV_TRANSPORT=" + o.transport);
  env.push_back("LXDRV_NICKNAME=" + name_);
  env.push_back("LXDRV_ROOM=" + (o.room.empty() ? (dir_ / "room").string() : o.room));
  // A sender's receiving side gets a free port too, never a fixed one.
  env.push_back("LXDRV_LISTEN=127.0.0.1:" +
                std::to_string(o.listenPort ? o.listenPort : FreeLoopbackPort()));
  env.push_back("LXDRV_PEERS=" +
                (o.peerPort ? "127.0.0.1:" + std::to_string(o.peerPort) : std::string()));
  return env;
}

bool Lumi::Start(const Options& o) {
  if (o.writeSettings) {
    std::ofstream ini(SettingsFile());
    ini << "[main]\nFirstTime=no\nTimerInterval=" << o.timerInterval
        << "\nPromptOnReplace=" << o.promptOnReplace << "\nPromptOnRcv=0\n";
    for (const std::string& line : o.extraMain) ini << line << "\n";
  }
  SpawnOptions so;
  so.env = Environment(o);
  so.cwd = dir_.string();
  so.output = (dir_ / "lumisend.log").string();
  so.fileSizeLimit = o.fileSizeLimit;
  std::vector<std::string> argv = {BinDir() + "/lumisend"};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  child_ = Child(argv, so);
  return WaitUntil(
             [&] {
               if (!child_.Running()) return true;
               return Send(WM_REMOTE_QUERY).has_value();
             },
             20s) &&
         child_.Running();
}

int Lumi::Stop() {
  if (!child_.Running()) return child_.Wait(0ms).value_or(-1);
  Send(WM_CANCEL_SEND);
  Send(WM_CANCEL_RECEIVE);
  for (int i = 0; i < 100 && child_.Running(); ++i) {
    Send(WM_CLOSE);
    if (child_.Wait(100ms)) break;
  }
  if (std::optional<int> code = child_.Wait(10s)) return *code;
  child_.Kill(SIGKILL);
  child_.Wait(5s);
  return -1;
}

void Lumi::Kill(int sig) {
  child_.Kill(sig);
  child_.Wait(5s);
}

std::optional<int64_t> Lumi::Send(uint32_t message, int64_t wParam, int64_t lParam) {
  WindowClient client;
  std::string why;
  if (!client.Connect(SocketPath().string(), &why)) return std::nullopt;
  return client.Send(message, wParam, lParam, &why);
}

bool Lumi::Queue(const std::string& path) {
  WindowClient client;
  std::string why;
  if (!client.Connect(SocketPath().string(), &why)) return false;
  WindowFrame frame;
  frame.message = WM_QUEUE_FILE;
  frame.payload.assign(path.begin(), path.end());
  return client.Post(frame, &why);
}

bool Lumi::Idle() {
  return Send(WM_REMOTE_DETACH) == 0;
}

bool Lumi::WaitIdle(std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Idle(); }, limit);
}

int Lumi::SessionsEnded() const {
  std::ifstream in(dir_ / "sessions.txt");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

bool Lumi::WaitSessionsEnded(int count, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return SessionsEnded() >= count; }, limit);
}

std::vector<std::string> Lumi::Answers() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "answers.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<int> Lumi::BoxIds() const {
  std::vector<int> ids;
  for (const std::string& l : Answers()) {
    if (l.rfind("box\t", 0) != 0 && l.rfind("question\t", 0) != 0) continue;
    const size_t tab = l.find('\t');
    if (l.compare(tab, 3, "\t-\t") != 0) {
      ids.push_back(std::atoi(l.c_str() + tab + 1));
      continue;
    }
    // A ready text that starts with a message text (3067 and its path):
    // counted as that message.
    const std::string text = l.substr(tab + 3);
    int id = 0;
    for (int candidate = 3000; candidate < 3100 && !id; ++candidate) {
      std::string known = MessageText(candidate);
      for (size_t at; (at = known.find('\n')) != std::string::npos;) known.replace(at, 1, "\\n");
      if (known.size() >= 12 && text.rfind(known, 0) == 0) id = candidate;
    }
    ids.push_back(id);
  }
  return ids;
}

std::string Lumi::Log() const {
  return ReadFile(dir_ / "lumisend.log");
}

int Lumi::WindowConnections() const {
  // Accepted connections carry the listener's path; state 03 is connected.
  std::ifstream in("/proc/net/unix");
  const std::string tail = " " + SocketPath().string();
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    std::istringstream fields(line);
    std::string num, ref, protocol, flags, type, state;
    fields >> num >> ref >> protocol >> flags >> type >> state;
    if (state == "03") ++n;
  }
  return n;
}

int Lumi::FdCount() const {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(Pid()) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

long Lumi::RssKb() const {
  std::ifstream in("/proc/" + std::to_string(Pid()) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// ---- trees ----

namespace {

// Entries that vanish between the listing and the reading (a temporary file
// renamed into place, a tree being cleared) are left out; those that appear
// meanwhile may or may not be in.
void Walk(const fs::path& root, const std::string& prefix, Tree& tree) {
  DIR* dir = opendir(root.c_str());
  if (!dir) return;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = root / name;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry entry;
    if (S_ISDIR(st.st_mode)) {
      entry.dir = true;
      tree[rel] = entry;
      Walk(path, rel, tree);
      continue;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) entry.bytes.append(buf, size_t(n));
    const bool whole = n == 0 && fstat(fd, &st) == 0;
    close(fd);
    if (!whole) continue;
    entry.mtime = st.st_mtime;
    tree[rel] = std::move(entry);
  }
  closedir(dir);
}

}  // namespace

Tree Snapshot(const fs::path& root) {
  Tree tree;
  Walk(root, "", tree);
  return tree;
}

std::string Diff(const Tree& want, const Tree& got, bool withTimes) {
  std::ostringstream out;
  int shown = 0;
  auto note = [&](const std::string& text) {
    if (shown++ < 20) out << text << "\n";
  };
  for (const auto& [path, e] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      note("missing: " + path);
    } else if (it->second.dir != e.dir || it->second.bytes != e.bytes) {
      note("different: " + path + " (" + std::to_string(e.bytes.size()) + " vs " +
           std::to_string(it->second.bytes.size()) + " bytes)");
    } else if (withTimes && !e.dir && it->second.mtime != e.mtime) {
      note("mtime: " + path + " " + std::to_string(e.mtime) + " vs " +
           std::to_string(it->second.mtime));
    }
  }
  for (const auto& [path, e] : got)
    if (!want.count(path)) note("extra: " + path);
  if (shown > 20) out << "... " << shown - 20 << " more\n";
  return out.str();
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void SetMtime(const fs::path& path, int64_t seconds) {
  timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeTestTree(const fs::path& root, int files, unsigned seed) {
  const fs::path dirs[] = {root,
                           root / "docs",
                           root / "docs" / "Übersicht",
                           root / "docs" / "Übersicht" / "深い",
                           root / ".hidden",
                           root / "media" / "pics" / "raw"};
  for (const fs::path& d : dirs) fs::create_directories(d);
  fs::create_directories(root / "docs" / "empty");
  std::mt19937 gen(seed);
  const char* stems[] = {"note", ".dot", "Grüße", "日本語", "data", "report v2", "x"};
  const int64_t base = 1500000000;
  for (int i = 0; i < files; ++i) {
    const fs::path& dir = dirs[size_t(i) % std::size(dirs)];
    const std::string name =
        std::string(stems[size_t(i) % std::size(stems)]) + "-" + std::to_string(i) + ".bin";
    // Mostly small, some empty, some of several packets.
    size_t size = gen() % 3000;
    if (i % 17 == 0) size = 0;
    if (i % 23 == 0) size = 20000 + gen() % 50000;
    WriteFile(dir / name, RandomBytes(size, seed * 1000 + unsigned(i)));
    SetMtime(dir / name, base + int64_t(i) * 3607);
  }
}

// ---- obexftp ----

bool ObexftpRun::Done(const std::string& name) const {
  const size_t at = output.find("Sending \"" + name + "\"...");
  if (at == std::string::npos) return false;
  const size_t eol = output.find('\n', at);
  return output.substr(at, eol - at).find("done") != std::string::npos;
}

int ObexftpRun::CountDone() const {
  int n = 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Sending \"", 0) == 0 && line.find("done") != std::string::npos) ++n;
  return n;
}

ObexftpRun Obexftp(int port, const std::vector<std::string>& ops, const fs::path& cwd,
                   std::chrono::milliseconds limit) {
  std::vector<std::string> args = {Which("obexftp"), "-n", "127.0.0.1:" + std::to_string(port),
                                   "-U", "none"};
  args.insert(args.end(), ops.begin(), ops.end());
  SpawnOptions so;
  so.cwd = cwd.string();
  Child child(args, so);
  ObexftpRun run;
  run.output = child.ReadAll(limit);
  run.exit = child.Wait(5s).value_or(-1);
  return run;
}

// ---- openobex-apps servers ----

ObexServer::ObexServer(const std::string& program, const fs::path& dir, int port) : port_(port) {
  SpawnOptions so;
  so.cwd = dir.string();
  // A file, not a pipe: the servers talk a lot and would block on a full pipe.
  log_ = dir.parent_path() / (program + ".log");
  so.output = log_.string();
  so.stdinPipe = program == "obex_test";
  so.env = {"LD_PRELOAD=" + BinDir() + "/portshim.so",
            "LUMISEND_SHIM_PORT=" + std::to_string(port)};
  std::vector<std::string> args = {"/usr/bin/" + program};
  if (so.stdinPipe) args.push_back("-i");
  child_ = Child(args, so);
  if (so.stdinPipe && !child_.Write("s\n")) return;
  ready_ = WaitUntil([&] { return Listening(port); }, 5s);
}

}  // namespace lumi::interop
