// What only the TCP transport does: its address settings, the Peers list,
// and OBEX software from elsewhere reaching the receiving side.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "DriverHarness.h"
#include "lxdrv/DriverSettings.h"
#include "lxdrv/Net.h"

extern char** environ;

namespace lxtest {
namespace {

bool WriteText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return bool(out);
}

// Moves this (single-threaded, forked) process into a network namespace of
// its own with loopback up: as root directly, otherwise inside a user
// namespace that maps us to root.
bool EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  close(fd);
  return up;
}

Settings Tcp(std::string listen, std::string peers = "") {
  Settings s{{"Transport", "tcp"}, {"Listen", std::move(listen)}};
  if (!peers.empty()) s["Peers"] = std::move(peers);
  return s;
}

TEST(Tcp, OpenFailuresByCause) {
  std::string taken = Loopback(FreePort());
  Device a(Tcp(taken));
  Engine aRx(a);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  struct Case {
    Settings settings;
    uint32_t receiving, sending;
  };
  std::vector<Case> cases = {
      {Tcp(taken), 11, 0},              // the port is taken
      {Tcp("nonsense"), 42, 0},         // not an address
      {Tcp("127.0.0.1:99999"), 42, 0},  // no such port
      {Tcp(Loopback(FreePort()), "127.0.0.1:x"), 0, 42},
      {{{"Transport", "carrier-pigeon"}}, 42, 42},
  };
  for (const Case& c : cases) {
    Device d(c.settings);
    Engine rx(d), tx(d);
    EXPECT_EQ(rx.Do(IR_OPEN_SERVER), c.receiving);
    EXPECT_EQ(tx.Do(IR_OPEN_CLIENT), c.sending);
  }
}

// Nothing set: the receiving side is loopback port 6500, and an address
// alone takes that port. Checked by value, as another program may well be
// listening there on this machine.
TEST(Tcp, TheDefaultAddressIsLoopbackPort6500) {
  TempDir dir;
  const std::string ini = dir.Path() + "/lumisend.ini";
  std::ofstream(ini) << "[lxdrv]\nTransport=tcp\n";
  const lxdrv::DriverSettings s = lxdrv::ReadDriverSettings(ini);
  for (const std::string& text : {s.listen, std::string("127.0.0.1")}) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    ASSERT_TRUE(lxdrv::ParseAddress(text, lxdrv::DriverSettings::kDefaultPort, addr, len)) << text;
    EXPECT_EQ(lxdrv::AddressText(reinterpret_cast<const sockaddr*>(&addr)), "127.0.0.1:6500");
  }
}

// Only an address some interface other than loopback holds is announced, on
// that interface; a wildcard address on all of them.
TEST(Tcp, TheInterfaceToAnnounceOn) {
  struct Case {
    const char* listen;
    int index;
  };
  const Case cases[] = {
      {"127.0.0.1:6500", -1}, {"127.1.2.3:6500", -1},  {"[::1]:6500", -1}, {"0.0.0.0:6500", 0},
      {"[::]:6500", 0},       {"192.0.2.77:6500", -1}, {"nonsense", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(lxdrv::InterfaceFor(c.listen), c.index) << c.listen;
}

// The module itself binds the default address; in a network namespace of
// our own, so that port 6500 of this machine is never needed.
TEST(Tcp, WithNothingSetTheModuleListensOnTheDefaultAddress) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!EnterPrivateNetwork()) _exit(77);
    int code;
    {
      Device d(Settings{{"Transport", "tcp"}});
      Engine rx(d);
      code = rx.Do(IR_OPEN_SERVER) != 0 ? 1 : RawPeer::ToTcp(6500) ? 0 : 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the open failed, 2: nothing listened on port 6500";
}

TEST(Tcp, PeersAreTriedInOrder) {
  std::string there = Loopback(FreePort()), nobody = Loopback(FreePort());
  Device a(Tcp(there));
  Device b(Tcp(Loopback(FreePort()), nobody + ", " + there));
  Engine aRx(a), bTx(b);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(bTx.PollFor(IRF_CONNECTED, {&aRx}));
  EXPECT_EQ(bTx.PeerName(), there);
}

TEST(Tcp, AddressesWhereNoOneListensAreNoPeerFoundYet) {
  std::string one = Loopback(FreePort()), two = Loopback(FreePort());
  for (const std::string& peers : {std::string(), one, one + "," + two}) {
    Device b(Tcp(Loopback(FreePort()), peers));
    Engine bTx(b);
    ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
    // Every try finds no peer, as the engine asks again and again; a refusal
    // that shows only at a later poll is no link going down either.
    for (int attempt = 0; attempt < 3; ++attempt) {
      uint32_t s = bTx.Do(IR_CONNECT);
      if (s == 2) {
        for (int i = 0; i < 50; ++i) {
          EXPECT_EQ(bTx.Poll(), 0u);
          EXPECT_EQ(bTx.Flags(), 0u) << peers;
          SleepMs(1);
        }
      } else {
        EXPECT_EQ(s, 256u) << peers;
      }
    }
  }
}

TEST(Tcp, APeerThatTookTheLinkAndLeftTakesItDown) {
  std::string address = Loopback(FreePort());
  auto a = std::make_unique<Device>(Tcp(address));
  Device b(Tcp(Loopback(FreePort()), address));
  Engine aRx(*a), bTx(b);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(bTx.PollFor(IRF_CONNECTED));
  ASSERT_TRUE(aRx.PollFor(IRF_INCOMING));
  a.reset();
  EXPECT_TRUE(bTx.PollFor(IRF_LINK_DOWN));
}

// A Peers entry at the address of a known peer is held to that peer's key:
// a listener with another key gets no byte of OBEX, and the engine hears why.
TEST(Tcp, APeerWithAnotherKeyThanTheKnownOneGetsNothing) {
  const uint16_t port = FreePort();
  Device a(Tcp(Loopback(port)));
  Device b(Tcp(Loopback(FreePort()), Loopback(port)));
  b.Know(std::string(64, 'e'), Loopback(port), "alpha");
  Engine rx(a), tx(b);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(tx.Do(IR_CONNECT), 2u);
  uint32_t status = 0;
  for (int i = 0; i < 5000 && status == 0; ++i) {
    rx.Poll();
    status = tx.Poll();
    EXPECT_EQ(tx.Flags() & IRF_CONNECTED, 0u);
    SleepMs(1);
  }
  EXPECT_EQ(status, uint32_t(LXDRV_ST_PEER_MISMATCH));
  for (int i = 0; i < 50; ++i) {
    rx.Poll();
    EXPECT_EQ(rx.Flags() & IRF_DATA, 0u);
    SleepMs(1);
  }
}

TEST(Tcp, ObexftpReachesTheReceivingSide) {
  std::string address = Loopback(FreePort());
  Device a(Tcp(address));
  Engine rx(a);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  const char* argv[] = {"obexftp", "-n", address.c_str(), "-U", "none", "-c", "/", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "obexftp", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING, {}, 10000));
  EXPECT_EQ(rx.PeerName().rfind("127.0.0.1:", 0), 0u);
  Bytes connect;
  ASSERT_TRUE(rx.ReceivePacket(connect));
  ASSERT_GE(connect.size(), 7u);
  EXPECT_EQ(connect[0], 0x80) << "CONNECT";
  EXPECT_EQ(connect.size(), size_t(connect[1]) << 8 | connect[2]);
  EXPECT_EQ(connect[3], 0x10) << "OBEX 1.0";
  ASSERT_LE(rx.Send({0xA0, 0x00, 0x07, 0x10, 0x00, 0xDF, 0xAC}), 2u);
  // Whatever it asks next (SETPATH, DISCONNECT) is answered with success
  // until it hangs up.
  std::vector<uint8_t> opcodes;
  for (int i = 0; i < 10; ++i) {
    Bytes req;
    if (!rx.ReceivePacket(req)) break;
    opcodes.push_back(req[0]);
    rx.Send({0xA0, 0x00, 0x03});
  }
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x85, 0x81})) << "SETPATH to /, then DISCONNECT";
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) SleepMs(10);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "obexftp did not finish";
  }
  // Its exit status is not looked at: this version ends with 255 even after
  // an exchange that it reports as done.
}

}  // namespace
}  // namespace lxtest
