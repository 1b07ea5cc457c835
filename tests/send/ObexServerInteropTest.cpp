// Real files sent through the TCP transport of the link driver to the OBEX
// server of openobex-apps (obex_test), which stores what it receives in its
// current directory. The server listens on port 650 only; the port shim moves
// it to loopback and a free port. It stores an empty file as nothing and
// ignores SETPATH, so a tree arrives flat.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "EndToEnd.h"
#include "Loopback.h"
#include "SendFixtures.h"
#include "link/LinkDriver.h"

extern char** environ;

namespace lumi::test {
namespace {

bool HaveProgram(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// obex_test in server mode in its own directory, ended with the test.
class ObexTestServer {
 public:
  ObexTestServer(const std::string& dir, int port) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("LD_PRELOAD=" + BinDir() + "/portshim.so");
    env.push_back("LUMISEND_SHIM_PORT=" + std::to_string(port));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char prog[] = "/usr/bin/obex_test";
    char opt[] = "-i";
    char* argv[] = {prog, opt, nullptr};
    if (posix_spawn(&pid_, prog, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    stdin_ = fds[1];
    // "s" puts the interactive program into server mode.
    if (::write(stdin_, "s\n", 2) != 2) Stop();
  }
  ~ObexTestServer() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST(SendToObexServer, FilesAndATreeArriveByteForByte) {
  if (!HaveProgram("/usr/bin/obex_test")) GTEST_SKIP() << "openobex-apps is not installed";
  ASSERT_EQ(::access((BinDir() + "/lxdrv.so").c_str(), R_OK), 0);
  ASSERT_EQ(::access((BinDir() + "/portshim.so").c_str(), R_OK), 0);

  TempDir src, inbox, config;
  WriteFile(src / "hello.txt", Ascii("Hello, peer.\n"));
  const Bytes big = Pattern(70000);
  WriteFile(src / "big.bin", big);
  const Bytes exact = Pattern(1018 * 4);  // four whole pieces of a 1024-byte packet
  WriteFile(src / "exact.bin", exact);
  WriteFile(src / "empty.txt", {});
  MakeDir(src / "tree");
  WriteFile(src / "tree/inner.txt", Ascii("inside"));
  MakeDir(src / "tree/sub");
  const Bytes deep = Pattern(3000);
  WriteFile(src / "tree/sub/deep.bin", deep);

  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  ObexTestServer server(inbox.path(), port);
  ASSERT_TRUE(server.Started());
  for (int i = 0; i < 500 && !Listening(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Listening(port));

  ::setenv("LUMISEND_DRIVER", (BinDir() + "/lxdrv.so").c_str(), 1);
  ::setenv("LXDRV_TRANSPORT", "tcp", 1);
  ::setenv("LXDRV_PEERS", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  EngineRig rig;
  LinkDriver driver(rig.display, {BinDir(), config / "lumisend.ini"});
  ASSERT_EQ(driver.LoadLinkDriver(), 1);
  rig.ctx.device = &driver;
  ASSERT_EQ(rig.client.Open(), 0);

  for (const char* name : {"hello.txt", "big.bin", "exact.bin", "empty.txt", "tree"})
    rig.Queue(src / name);
  rig.client.Start();
  for (int i = 0; i < 20000 && (!rig.client.IsIdle() || rig.client.m_startPending); ++i) {
    rig.client.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(rig.client.IsIdle());
  EXPECT_EQ(rig.client.m_maxPacket, 1024u);  // what the server announces

  EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rig.display.CallsOf(RecordingDisplay::Kind::Beep).size(), 1u);  // completed
  EXPECT_BYTES_EQ(ReadBytes(inbox / "hello.txt"), Ascii("Hello, peer.\n"));
  EXPECT_BYTES_EQ(ReadBytes(inbox / "big.bin"), big);
  EXPECT_BYTES_EQ(ReadBytes(inbox / "exact.bin"), exact);
  EXPECT_BYTES_EQ(ReadBytes(inbox / "inner.txt"), Ascii("inside"));
  EXPECT_BYTES_EQ(ReadBytes(inbox / "deep.bin"), deep);

  rig.client.Shutdown();
  driver.UnloadLinkDriver();
}

}  // namespace
}  // namespace lumi::test
