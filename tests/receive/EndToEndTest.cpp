// End to end over TCP: obexftp pushes files and a directory tree into the
// receiving engine, which runs in receive_host with the real driver loader
// and the lxdrv module. obexftp exits with 255 even after a successful last
// operation, so each file is judged by its own "done".
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "Loopback.h"
#include "TempHome.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace lumi::test {
namespace {

// Looks in fixed directories and not in PATH; the first executable match wins. An empty result
// makes SetUp skip the test.
std::string Which(const char* program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + program;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// Runs argv with extra environment entries; stdout and stderr go to one pipe
// whose reading end is returned.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& cwd, int& outFd) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the child. The copies made on descriptors 1
  // and 2 below do not inherit the flag and stay open there.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra entries go in front, so a HOME given here takes effect over the inherited one.
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first entry of a name wins
  // Pointers are taken once env is complete, because a growing vector would move its strings and
  // leave earlier pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While this process holds the writing end, the reader would not see the end of the output even
  // after the child has exited.
  close(fds[1]);
  // posix_spawn returns the error number itself, so any value other than 0 is a failure. The
  // caller's outFd stays untouched then.
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  outFd = fds[0];
  return pid;
}

// Reads until the text appears, the pipe closes or the time runs out.
std::string ReadUntil(int fd, const std::string& want, int timeoutMs) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The text may come back without the wanted part after a timeout or a closed pipe, so a caller
  // that depends on it has to search again.
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline even when the child prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    obexftp_ = Which("obexftp");
    if (obexftp_.empty()) GTEST_SKIP() << "obexftp is not installed";
    const char* host = getenv("RECEIVE_HOST");
    ASSERT_TRUE(host && getenv("LUMISEND_DRIVER")) << "run through ctest";
    port_ = FreeLoopbackPort();
    fs::create_directories(home.Root() / "home" / "share");
    int out = -1;
    // HOME and XDG_CONFIG_HOME point into the temporary tree, so the engine does not use the
    // settings of the user running the tests.
    hostPid_ = Spawn({host, home.settings.InboxDir, "100"},
                     {"HOME=" + (home.Root() / "home").string(),
                      "XDG_CONFIG_HOME=" + (home.Root() / "config").string(), "LXDRV_TRANSPORT=tcp",
                      "LXDRV_LISTEN=127.0.0.1:" + std::to_string(port_)},
                     "", out);
    ASSERT_GT(hostPid_, 0);
    hostOut_ = out;
    // obexftp must not start before the host accepts connections. The host prints this word when
    // it is ready, and it gets ten seconds to do so.
    ASSERT_NE(ReadUntil(hostOut_, "listening", 10000).find("listening"), std::string::npos);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skipped or failed SetUp, when the id is still -1.
    // Passed to kill, -1 would signal every process the user may signal.
    if (hostPid_ > 0) {
      kill(hostPid_, SIGTERM);
      int status = 0;
      waitpid(hostPid_, &status, 0);
      // A process killed by the signal would not count as exited, so the host has to catch SIGTERM
      // and end with status 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    if (hostOut_ >= 0) close(hostOut_);
  }
  // obexftp's output for the operations.
  std::string Obexftp(std::vector<std::string> ops, const fs::path& cwd) {
    std::vector<std::string> args = {obexftp_, "-n", "127.0.0.1:" + std::to_string(port_), "-U",
                                     "none"};
    args.insert(args.end(), ops.begin(), ops.end());
    int out = -1;
    pid_t pid = Spawn(args, {}, cwd.string(), out);
    // ASSERT_GT returns without a value and so cannot be used in a function that returns a string.
    EXPECT_GT(pid, 0);
    // The wanted text is one obexftp does not print, so this reads on until the pipe closes, for
    // 60 seconds at most.
    std::string text = ReadUntil(out, "\x01never", 60000);
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
  }
  // Looks for "done" in the rest of that file's own line, so the success of a later file is not
  // credited to this one. Without a line break, eol is npos and substr simply takes everything to
  // the end.
  static bool Done(const std::string& output, const std::string& file) {
    size_t at = output.find("Sending \"" + file + "\"...");
    if (at == std::string::npos) return false;
    size_t eol = output.find('\n', at);
    return output.substr(at, eol - at).find("done") != std::string::npos;
  }
  // The same seed gives the same bytes on every run. They include zero bytes and line breaks, so a
  // transfer that treats content as text would be noticed.
  static std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen());
    return s;
  }

  TempHome home;
  std::string obexftp_;
  uint16_t port_ = 0;
  pid_t hostPid_ = -1;
  int hostOut_ = -1;
};

TEST_F(EndToEndTest, FilesAndATreeArriveByteForByte) {
  const fs::path src = home.Root() / "src";
  fs::create_directories(src / "tree" / "deeper");
  // An OBEX packet length has 16 bits, so 300000 bytes cannot travel in fewer than five packets.
  TempHome::Write(src / "big.bin", RandomBytes(300000, 1));  // several packets
  TempHome::Write(src / "a.txt", "hello\n");
  TempHome::Write(src / "empty.bin", "");
  TempHome::Write(src / "tree" / "inner.txt", "inner\n");
  TempHome::Write(src / "tree" / "deeper" / "x.bin", RandomBytes(5000, 2));

  // Each -C changes the receiver's current directory and builds on the one before, so "deeper" is
  // meant inside "tree". The local paths stay relative to src, and the file arrives under its last
  // component.
  std::string out = Obexftp({"-p", "a.txt", "-p", "big.bin", "-p", "empty.bin", "-C", "tree", "-p",
                             "tree/inner.txt", "-C", "deeper", "-p", "tree/deeper/x.bin"},
                            src);
  for (const char* f : {"a.txt", "big.bin", "empty.bin", "tree/inner.txt", "tree/deeper/x.bin"})
    EXPECT_TRUE(Done(out, f)) << f << "\n" << out;

  const fs::path in = home.Inbox();
  // The listing names directories as well as files, so leftovers of any kind in the inbox would
  // break the match.
  EXPECT_EQ(TempHome::Tree(in),
            (std::vector<std::string>{"a.txt", "big.bin", "empty.bin", "tree", "tree/deeper",
                                      "tree/deeper/x.bin", "tree/inner.txt"}));
  for (const char* f : {"a.txt", "big.bin", "empty.bin"})
    EXPECT_EQ(TempHome::Read(in / f), TempHome::Read(src / f)) << f;
  EXPECT_EQ(TempHome::Read(in / "tree" / "inner.txt"), TempHome::Read(src / "tree" / "inner.txt"));
  EXPECT_EQ(TempHome::Read(in / "tree" / "deeper" / "x.bin"),
            TempHome::Read(src / "tree" / "deeper" / "x.bin"));
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
}

TEST_F(EndToEndTest, ASecondPushReplacesTheFileAtomically) {
  const fs::path src = home.Root() / "src";
  fs::create_directories(src);
  TempHome::Write(src / "same.txt", "first version\n");
  EXPECT_TRUE(Done(Obexftp({"-p", "same.txt"}, src), "same.txt"));
  // The second version differs in size and content and is too large for one packet.
  TempHome::Write(src / "same.txt", RandomBytes(70000, 3));
  EXPECT_TRUE(Done(Obexftp({"-p", "same.txt"}, src), "same.txt"));
  // A single entry shows that the second push neither left a temporary file nor stored the new
  // version under another name.
  EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"same.txt"});
  EXPECT_EQ(TempHome::Read(home.Inbox() / "same.txt"), TempHome::Read(src / "same.txt"));
  // The session list holds the last connection's one record.
  EXPECT_EQ(TempHome::Read(home.Root() / "home" / "share" / "session.lst"),
            home.settings.InboxPrefix + "same.txt,," + std::string(1, '\0'));
}

TEST_F(EndToEndTest, AnyGetFetchesTheIndexFile) {
  fs::create_directories(home.Inbox());
  TempHome::Write(home.Inbox() / "index.txt", RandomBytes(200000, 4));
  const fs::path dst = home.Root() / "fetched";
  fs::create_directories(dst);
  // The inbox holds no listing.txt. The engine answers with index.txt, and obexftp stores it in
  // its working directory under the name that was asked for.
  std::string out = Obexftp({"-g", "listing.txt"}, dst);
  EXPECT_NE(out.find("Receiving \"listing.txt\"..."), std::string::npos) << out;
  EXPECT_EQ(TempHome::Read(dst / "listing.txt"), TempHome::Read(home.Inbox() / "index.txt"));
}

}  // namespace
}  // namespace lumi::test
