// A peer in another process, loaded through the program's driver loader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "DriverHarness.h"

// Sets a driver in this process against a peer host program spawned as a second process. The
// fixture turns the medium, a shared room or TCP, into settings for this side and LXDRV_ variables
// for the host, so both tests run on either. The host reports over its stdout, and a test takes
// those lines in the order printed. Where this side is the receiver, it polls its own engine while
// it waits for a line.
extern char** environ;

namespace lxtest {
namespace {

// The peer host with its own LXDRV_* variables and its stdout on a pipe.
class Host {
 public:
  Host(const char* mode, const std::vector<std::string>& vars) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy on descriptor 1 has no close-on-exec flag, so the host keeps its stdout while both
    // original pipe ends close at the exec.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "LXDRV_", 6) != 0) env.push_back(*e);
    env.insert(env.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    // These pointers go into the strings of env, which must not change or grow from here until the
    // spawn.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = PEERHOST_PATH;
    char* argv[] = {path.data(), const_cast<char*>(mode), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // While this process held the write end too, Line would never see end of file after the host
    // exits.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Host() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // The next line, calling tick while waiting; empty after timeoutMs.
  std::string Line(
      const std::function<void()>& tick = [] {}, int timeoutMs = 10000) {
    // A round waits at most 1 ms in poll, so timeoutMs counts rounds; a slow tick makes the real
    // wait longer.
    for (int waited = 0; waited < timeoutMs; ++waited) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 1) == 1) {
        char c[256];
        ssize_t n = read(out_, c, sizeof c);
        // End of file gives an empty line just as a time-out does; an unfinished last line stays
        // in buf_.
        if (n <= 0) return {};
        buf_.append(c, size_t(n));
      }
      tick();
    }
    return {};
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The destructor must not signal a process already reaped, as its number may belong to another
    // by then.
    pid_ = 0;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    // A host ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string buf_;
};

class CrossProcessTest : public ::testing::TestWithParam<Medium> {
 protected:
  std::vector<std::string> HostVars(const char* nick) {
    if (GetParam() == Medium::Local)
      return {"LXDRV_ROOM=" + room_, std::string("LXDRV_NICKNAME=") + nick};
    return {"LXDRV_TRANSPORT=tcp", "LXDRV_LISTEN=" + hostAddress_};
  }
  Settings Ours(const char* nick) {
    if (GetParam() == Medium::Local) return {{"Room", room_}, {"Nickname", nick}};
    return {{"Transport", "tcp"}, {"Listen", ourAddress_}, {"Peers", hostAddress_}};
  }
  TempDir tmp_;
  // Reads tmp_, so it must stay declared after it.
  std::string room_ = tmp_.Path() + "/room";
  std::string hostAddress_ = Loopback(FreePort());
  std::string ourAddress_ = Loopback(FreePort());
};

TEST_P(CrossProcessTest, PacketsGoThereAndBackExactly) {
  Host host("echo", HostVars("host"));
  ASSERT_EQ(host.Line(), "ready");
  Device dev(Ours("tester"));
  Engine tx(dev);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(tx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(tx.PollFor(IRF_CONNECTED));
  EXPECT_EQ(tx.PeerName(), GetParam() == Medium::Local ? "host" : hostAddress_);
  std::string incoming = host.Line();
  if (GetParam() == Medium::Local) {
    EXPECT_EQ(incoming, "incoming tester");
  } else {
    EXPECT_EQ(incoming.rfind("incoming 127.0.0.1:", 0), 0u) << incoming;
  }
  // The 7-byte packet comes after the longest one, so a length or count left over from that would
  // show.
  for (size_t n : {3u, 4u, 255u, 2048u, 2049u, 30000u, 57259u, 57260u, 7u}) {
    Bytes sent = MakePacket(n, uint8_t(n)), got;
    ASSERT_LE(tx.Send(sent), 2u);
    ASSERT_TRUE(tx.ReceivePacket(got)) << n;
    ASSERT_EQ(got, sent) << n;
  }
  tx.Do(IR_DISCONNECT);
  EXPECT_EQ(host.Line(), "down");
  EXPECT_EQ(host.Wait(), 0);
}

TEST_P(CrossProcessTest, KilledPeerLeavesNoLinkBehind) {
  Device a(Ours("alpha"));
  Engine aRx(a);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  if (GetParam() == Medium::Tcp) {
    // The host's sending side needs our address as its peer.
    Host holder("hold", {"LXDRV_TRANSPORT=tcp", "LXDRV_PEERS=" + ourAddress_});
    bool incoming = false;
    std::string line = holder.Line([&] {
      aRx.Poll();
      // The flag is remembered from whichever poll shows it, in case it is gone again when the
      // host's line arrives.
      incoming |= (aRx.Flags() & IRF_INCOMING) != 0;
    });
    EXPECT_EQ(line, "connected " + ourAddress_);
    EXPECT_TRUE(incoming || aRx.PollFor(IRF_INCOMING));
    holder.Kill();
    EXPECT_TRUE(aRx.PollFor(IRF_LINK_DOWN));
    return;
  }
  Host holder("hold", HostVars("holder"));
  bool incoming = false;
  std::string line = holder.Line([&] {
    aRx.Poll();
    incoming |= (aRx.Flags() & IRF_INCOMING) != 0;
  });
  ASSERT_EQ(line, "connected alpha lumisend");  // the room holds only Lumisends
  EXPECT_TRUE(incoming || aRx.PollFor(IRF_INCOMING));
  EXPECT_EQ(aRx.PeerName(), "holder");

  Device c(Ours("gamma"));
  Engine cTx(c);
  ASSERT_EQ(cTx.Do(IR_OPEN_CLIENT), 0u);
  EXPECT_EQ(cTx.Do(IR_CONNECT), 23u) << "the holder's link keeps the room busy";
  holder.Kill();
  // The connect below may succeed only after the kill, so this side first hears that the holder's
  // link is down.
  EXPECT_TRUE(aRx.PollFor(IRF_LINK_DOWN));
  EXPECT_EQ(cTx.Do(IR_CONNECT), 2u) << "the dead holder still marks a link";
  // aRx is the other end of this link and lives in this process, so it is polled along with cTx.
  EXPECT_TRUE(cTx.PollFor(IRF_CONNECTED, {&aRx}));
}

INSTANTIATE_TEST_SUITE_P(Media, CrossProcessTest, ::testing::Values(Medium::Local, Medium::Tcp),
                         [](const auto& info) { return MediumName(info.param); });

}  // namespace
}  // namespace lxtest
