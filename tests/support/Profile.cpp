/*
 * Builds a private directory tree and environment for one lumisend process, starts it and drives
 * it from outside. The constructor lays out the directories that Start's settings file, the log
 * and the socket need, and Start keeps its options so that Tool can run with a matching
 * environment. Control goes through Send, which Start's wait, Stop and Idle all use to put one
 * message on the window socket. Results come back through files in the profile directory and
 * through /proc, read afresh at each call, so a test that needs a certain state has to poll for
 * it.
 */
#include "Profile.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "EndToEnd.h"
#include "Loopback.h"
#include "control/WindowClient.h"
#include "control/WindowMessages.h"
#include "uicore/MessageTexts.h"

namespace lumi::test {

Profile::Profile(const fs::path& root, const std::string& name) : dir_(root / name), name_(name) {
  // Existing directories are accepted, so a second profile with the same root and name also finds
  // the old sessions.txt and its count.
  for (const char* sub : {"home", "config/lumisend", "data/lumisend/PROGRAM", "cache", "run"})
    fs::create_directories(dir_ / sub);
  // The XDG base directory rules ask for a runtime directory that only its owner can enter;
  // create_directories leaves the mode to the umask.
  chmod((dir_ / "run").c_str(), 0700);
  // The dispatch program runs once the receiving side's session is over (its
  // link down, every item in place); its line is how a test sees that end.
  const fs::path dispatch = dir_ / "data/lumisend/PROGRAM/DISPATCH";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // can be run. Each run appends one line, which is what SessionsEnded counts.
  std::ofstream(dispatch) << "#!/bin/sh\necho end >> '" << (dir_ / "sessions.txt").string()
                          << "'\n";
  chmod(dispatch.c_str(), 0755);
}

// Gives the process an orderly close while dir_ and child_ still exist; left to child_'s own
// destructor it would simply be killed.
Profile::~Profile() {
  if (child_.Running()) Stop();
}

// With listenPort 0 each call asks for a free port again, so two calls with the same options may
// differ in LXDRV_LISTEN.
std::vector<std::string> Profile::Environment(const Options& o) const {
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
  // Two profiles get the same room path only when the test passes one to both.
  env.push_back("LXDRV_ROOM=" + (o.room.empty() ? (dir_ / "room").string() : o.room));
  // A sender's receiving side gets a free port too, never a fixed one.
  env.push_back("LXDRV_LISTEN=127.0.0.1:" +
                std::to_string(o.listenPort ? o.listenPort : FreeLoopbackPort()));
  env.push_back("LXDRV_PEERS=" +
                (o.peerPort ? "127.0.0.1:" + std::to_string(o.peerPort) : std::string()));
  return env;
}

Child Profile::Spawn(const Options& o, const fs::path& cwd) const {
  SpawnOptions so;
  so.env = Environment(o);
  // Drops inherited variables that Environment does not set, such as XDG_CURRENT_DESKTOP, so that
  // the developer's session does not leak into the test.
  so.unsetPrefixes = {"XDG_", "LXDRV_"};
  so.cwd = cwd.empty() ? dir_.string() : cwd.string();
  so.output = (dir_ / "lumisend.log").string();
  so.fileSizeLimit = o.fileSizeLimit;
  so.ownSession = o.ownSession;
  // A launcher {"unshare", "-m"} gives the command line: unshare -m, the lumisend path, then args.
  std::vector<std::string> argv = o.launcher;
  argv.push_back(BinDir() + "/lumisend");
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  return Child(argv, so);
}

bool Profile::Start(const Options& o) {
  if (o.writeSettings) {
    // The stream lives in this block only, so the file is flushed and closed before the child
    // starts and reads it.
    std::ofstream ini(SettingsFile());
    ini << "[main]\nFirstTime=no\nTimerInterval=" << o.timerInterval
        << "\nPromptOnReplace=" << o.promptOnReplace << "\nPromptOnRcv=0\n";
    // These lines land in [main] because no other section has been opened.
    for (const std::string& line : o.extraMain) ini << line << "\n";
  }
  options_ = o;
  child_ = Spawn(o);
  return WaitUntil(
             [&] {
               // A child that has ended also stops the wait, so a failed start returns at once
               // instead of after 20 s; the Running check after the wait turns it into false.
               if (!child_.Running()) return true;
               return Send(WM_REMOTE_QUERY).has_value();
             },
             20s) &&
         child_.Running();
}

int Profile::Stop() {
  if (!child_.Running()) return child_.Wait(0ms).value_or(-1);
  Send(WM_CANCEL_SEND);
  Send(WM_CANCEL_RECEIVE);
  // An attached controller would keep its Lumisend from closing.
  Send(WM_REMOTE_DETACH);
  // Up to 100 rounds of at most 100 ms waiting each, about ten seconds of repeated closes. Send's
  // result is ignored because the process may go between the check and the connect.
  for (int i = 0; i < 100 && child_.Running(); ++i) {
    Send(WM_CLOSE);
    if (child_.Wait(100ms)) break;
  }
  if (std::optional<int> code = child_.Wait(10s)) return *code;
  child_.Kill(SIGKILL);
  child_.Wait(5s);
  // A forced kill reports -1, not the 137 (128 + 9) that Wait would give, so it cannot pass for an
  // exit status.
  return -1;
}

ToolRun Profile::Tool(const std::vector<std::string>& args) {
  SpawnOptions so;
  so.env = Environment(options_);
  so.unsetPrefixes = {"XDG_", "LXDRV_"};
  so.cwd = dir_.string();
  so.errorOutput = (dir_ / "tool-stderr.txt").string();
  std::vector<std::string> argv = {BinDir() + "/lumisend-remote"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, so);
  ToolRun run;
  // The pipe is drained before the wait: a tool that filled it would block in its write and never
  // exit.
  run.out = child.ReadAll(120s);
  run.exit = child.Wait(10s).value_or(-1);
  std::ifstream err(so.errorOutput, std::ios::binary);
  run.err = std::string(std::istreambuf_iterator<char>(err), {});
  return run;
}

void Profile::Kill(int sig) {
  child_.Kill(sig);
  child_.Wait(5s);
}

std::optional<int64_t> Profile::Send(uint32_t message, int64_t wParam, int64_t lParam) {
  WindowClient client;
  std::string why;
  if (!client.Connect(SocketPath().string(), &why)) return std::nullopt;
  return client.Send(message, wParam, lParam, &why);
}

bool Profile::Queue(const std::string& path) {
  WindowClient client;
  std::string why;
  if (!client.Connect(SocketPath().string(), &why)) return false;
  WindowFrame frame;
  frame.message = WM_QUEUE_FILE;
  frame.payload.assign(path.begin(), path.end());
  return client.Post(frame, &why);
}

// An unreachable process gives nullopt, which does not equal 0, so it counts as not idle.
bool Profile::Idle() {
  return Send(WM_REMOTE_DETACH) == 0;
}

bool Profile::WaitIdle(std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Idle(); }, limit);
}

int Profile::SessionsEnded() const {
  std::ifstream in(dir_ / "sessions.txt");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The count is the total in the file, not the number since this call: to wait for a second
// session, pass 2.
bool Profile::WaitSessionsEnded(int count, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return SessionsEnded() >= count; }, limit);
}

std::vector<std::string> Profile::Answers() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "answers.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<int> Profile::BoxIds() const {
  std::vector<int> ids;
  for (const std::string& l : Answers()) {
    if (l.rfind("box\t", 0) != 0 && l.rfind("question\t", 0) != 0) continue;
    const size_t tab = l.find('\t');
    // In "box\t3059\t..." the first tab is at 3 and atoi stops at the next one, giving 3059. In
    // "box\t-\ttext" the ready text starts at 3 + 3 = 6.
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
      // The answer file holds one entry a line, so line breaks are compared in their escaped form.
      // The loop ends because the replacement contains no real line break.
      for (size_t at; (at = known.find('\n')) != std::string::npos;) known.replace(at, 1, "\\n");
      // Texts under 12 characters are passed over, as a short one could match the start of an
      // unrelated text.
      if (known.size() >= 12 && text.rfind(known, 0) == 0) id = candidate;
    }
    ids.push_back(id);
  }
  return ids;
}

std::string Profile::Log() const {
  std::ifstream in(dir_ / "lumisend.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Profile::WindowConnections() const {
  // Accepted connections carry the listener's path; state 03 is connected.
  std::ifstream in("/proc/net/unix");
  // Appended, not " " + string: gcc 12 at -O3 reports that as an overlap.
  std::string tail(1, ' ');
  tail += SocketPath().string();
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    // The leading space in tail makes the whole path column match; without it a longer path with
    // the same ending would count too.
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

int Profile::FdCount() const {
  int n = 0;
  std::error_code ec;
  // An error while opening or stepping ends the loop, so a process that has gone gives 0 or a
  // partial count instead of an exception.
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(Pid()) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

long Profile::RssKb() const {
  std::ifstream in("/proc/" + std::to_string(Pid()) + "/status");
  // From "VmRSS:    12345 kB" atol skips the blanks and stops before the unit, giving 12345. An
  // ended process has no such line and gives -1.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace lumi::test
