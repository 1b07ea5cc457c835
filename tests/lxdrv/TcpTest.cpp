// What only the TCP transport does: its address settings, the Peers list,
// and OBEX software from elsewhere reaching the receiving side.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "DriverHarness.h"

extern char** environ;

namespace lxtest {
namespace {

Settings Tcp(std::string listen, std::string peers = "") {
  Settings s{{"Transport", "tcp"}, {"Listen", std::move(listen)}};
  if (!peers.empty()) s["Peers"] = std::move(peers);
  return s;
}

TEST(Tcp, OpenFailuresByCause) {
  std::string taken = Loopback(FreePort());
  Device a(Tcp(taken));
  Engine aRx(a);
  ASSERT_EQ(aRx.Do(lumi::IR_OPEN_SERVER), 0u);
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
    EXPECT_EQ(rx.Do(lumi::IR_OPEN_SERVER), c.receiving);
    EXPECT_EQ(tx.Do(lumi::IR_OPEN_CLIENT), c.sending);
  }
  // The default address is loopback on port 6500.
  Device d(Settings{{"Transport", "tcp"}});
  Engine rx(d);
  ASSERT_EQ(rx.Do(lumi::IR_OPEN_SERVER), 0u);
  EXPECT_TRUE(RawPeer::ToTcp(6500)) << "nothing listens on 127.0.0.1:6500";
}

TEST(Tcp, PeersAreTriedInOrder) {
  std::string there = Loopback(FreePort()), nobody = Loopback(FreePort());
  Device a(Tcp(there));
  Device b(Tcp(Loopback(FreePort()), nobody + ", " + there));
  Engine aRx(a), bTx(b);
  ASSERT_EQ(aRx.Do(lumi::IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(lumi::IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(lumi::IR_CONNECT), 2u);
  ASSERT_TRUE(bTx.PollFor(lumi::IRF_CONNECTED, {&aRx}));
  EXPECT_EQ(bTx.PeerName(), there);
}

TEST(Tcp, NoPeerReachable) {
  std::string one = Loopback(FreePort()), two = Loopback(FreePort());
  for (const std::string& peers : {std::string(), one, one + "," + two}) {
    Device b(Tcp(Loopback(FreePort()), peers));
    Engine bTx(b);
    ASSERT_EQ(bTx.Do(lumi::IR_OPEN_CLIENT), 0u);
    uint32_t s = bTx.Do(lumi::IR_CONNECT);
    // A refusal may come at once or at a later poll.
    if (s == 2) {
      EXPECT_TRUE(bTx.PollFor(lumi::IRF_LINK_DOWN)) << peers;
      EXPECT_EQ(bTx.Flags() & lumi::IRF_CONNECTED, 0u);
    } else {
      EXPECT_EQ(s, 256u) << peers;
    }
  }
}

TEST(Tcp, ObexftpReachesTheReceivingSide) {
  std::string address = Loopback(FreePort());
  Device a(Tcp(address));
  Engine rx(a);
  ASSERT_EQ(rx.Do(lumi::IR_OPEN_SERVER), 0u);
  const char* argv[] = {"obexftp", "-n", address.c_str(), "-U", "none", "-c", "/", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "obexftp", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ASSERT_TRUE(rx.PollFor(lumi::IRF_INCOMING, {}, 10000));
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
