// Real Lumisend processes on the Bluetooth transport, against a simulated
// Bluetooth daemon on a private bus that hands the connections over: two
// Lumisends beam a tree to each other (the sender's own connection, to a
// stream socket that stands for the receiver, handed to the receiver's server
// profile), obexftp pushes into Lumisend, and Lumisend sends to an OBEX
// server of openobex-apps. There is no Bluetooth in the machines that run
// these; tests/bluez runs the real stack in a guest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "FakeBluez.h"
#include "Harness.h"

namespace lumi::interop {
namespace {

constexpr const char* kPeerAddress = "AA:BB:CC:DD:EE:02";

// Sending sides reach a device through the stream socket named after its
// address in standins.
Lumi::Options OnBluetooth(const lxtest::FakeBluez& bluez, const fs::path& standins) {
  Lumi::Options o;
  o.transport = "bluetooth";
  o.env = {bluez.Env(), "LUMISEND_BT_STANDIN=" + standins.string()};
  return o;
}

fs::path StandinOf(const fs::path& standins, std::string address) {
  std::replace(address.begin(), address.end(), ':', '_');
  return standins / address;
}

// Until the simulated daemon holds n profile registrations.
bool Registered(lxtest::FakeBluez& bluez, size_t n) {
  return WaitUntil([&] { return bluez.Profiles().size() >= n; }, 30s);
}

TEST(BluetoothE2e, TwoLumisendsBeamATreeWithNonAsciiNames) {
  lxtest::FakeBluez bluez;
  ASSERT_TRUE(bluez.Ok());
  TempRoot tmp;
  const fs::path src = tmp.path / "out" / "tree";
  MakeTestTree(src, 40, 19);
  const std::string single = RandomBytes(70000, 3);
  WriteFile(tmp.path / "out" / "Überblick – 概要.bin", single);
  Tree sent = Snapshot(src);
  std::erase_if(sent, [](const auto& e) { return e.first.rfind(".hidden", 0) == 0; });

  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  ASSERT_TRUE(rx.Start(OnBluetooth(bluez, tmp.path))) << rx.Log();
  ASSERT_TRUE(Registered(bluez, 1));
  // The receiver as the sender's daemon sees it: a paired Object Push
  // device, whose connections reach the receiver's profile.
  bluez.AddPeer(kPeerAddress, "Receiver", true, true);
  ASSERT_TRUE(bluez.ListenUnix("/org/bluez/hci0/dev_00_11_22_33_44_55",
                               StandinOf(tmp.path, kPeerAddress).string()));
  Lumi::Options to = OnBluetooth(bluez, tmp.path);
  to.args = {src.string(), (tmp.path / "out" / "Überblick – 概要.bin").string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();

  const fs::path arrived = rx.Inbox() / "tree";
  WaitUntil([&] { return rx.SessionsEnded() >= 1 && tx.Idle() && Snapshot(arrived) == sent; }, 60s);
  EXPECT_EQ(Diff(sent, Snapshot(arrived), true), "") << tx.Log() << rx.Log();
  EXPECT_TRUE(ReadFile(rx.Inbox() / "Überblick – 概要.bin") == single);
  // One daemon serves Object Push to one program: the receiver holds it, so
  // the sender cannot receive and says why, once: in its box's detail text
  // and on standard error.
  const std::string box = "Infrared COM port is in use elsewhere or unavailable.";
  const std::string why =
      "bluetooth: Bluetooth Object Push is served by another program on this computer: turn off "
      "its Bluetooth file sharing to receive here";
  EXPECT_EQ(tx.Answers(), std::vector<std::string>{"box\t3048\t" + box + "\t" + why});
  EXPECT_NE(tx.Log().find("lumisend: " + box + " (" + why + ")"), std::string::npos) << tx.Log();
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

TEST(BluetoothE2e, APeerPushesAFileAndATreeOverTheHandedConnection) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  lxtest::FakeBluez bluez;
  ASSERT_TRUE(bluez.Ok());
  TempRoot tmp;
  Lumi rx(tmp.path, "rx");
  ASSERT_TRUE(rx.Start(OnBluetooth(bluez, tmp.path))) << rx.Log();
  ASSERT_TRUE(Registered(bluez, 1));
  const int port = FreeLoopbackPort();
  ASSERT_TRUE(bluez.ListenTcp("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_03", uint16_t(port)));

  const fs::path src = tmp.path / "src";
  const std::string hello = "Hello over Bluetooth.\n", x = RandomBytes(9000, 4),
                    y = RandomBytes(600, 5);
  fs::create_directories(src / "top" / "Ünter");
  WriteFile(src / "hello.txt", hello);
  WriteFile(src / "top" / "x.bin", x);
  WriteFile(src / "top" / "Ünter" / "y.bin", y);
  ObexftpRun run = Obexftp(
      port,
      {"-p", "hello.txt", "-c", "top", "-p", "top/x.bin", "-c", "Ünter", "-p", "top/Ünter/y.bin"},
      src);
  EXPECT_EQ(run.CountDone(), 5) << run.output << rx.Log();
  EXPECT_EQ(ReadFile(rx.Inbox() / "hello.txt"), hello);
  EXPECT_TRUE(ReadFile(rx.Inbox() / "top" / "x.bin") == x);
  EXPECT_TRUE(ReadFile(rx.Inbox() / "top" / "Ünter" / "y.bin") == y);
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rx.Stop(), 0);
}

TEST(BluetoothE2e, LumisendSendsATreeToAnObexServer) {
  if (Which("obex_test").empty()) GTEST_SKIP() << "openobex-apps is not installed";
  ASSERT_EQ(access((BinDir() + "/portshim.so").c_str(), R_OK), 0);
  lxtest::FakeBluez bluez;
  ASSERT_TRUE(bluez.Ok());
  TempRoot tmp;
  const fs::path src = tmp.path / "src", store = tmp.path / "store";
  fs::create_directories(store);
  fs::create_directories(src / "tree" / "sub");
  const std::string a = RandomBytes(40000, 6), b = RandomBytes(1200, 7);
  WriteFile(src / "tree" / "a.bin", a);
  WriteFile(src / "tree" / "sub" / "b.bin", b);

  ObexServer server("obex_test", store, FreeLoopbackPort());
  ASSERT_TRUE(server.Ready()) << server.Log();
  bluez.AddPeer(kPeerAddress, "Server", true, false);
  ASSERT_TRUE(bluez.RelayUnix(StandinOf(tmp.path, kPeerAddress).string(), uint16_t(server.Port())));
  Lumi tx(tmp.path, "tx");
  Lumi::Options o = OnBluetooth(bluez, tmp.path);
  o.args = {(src / "tree").string()};
  ASSERT_TRUE(tx.Start(o)) << tx.Log();
  // obex_test answers SETPATH without changing folder: the tree arrives flat.
  const Tree expected = {{"a.bin", FileEntry(a)}, {"b.bin", FileEntry(b)}};
  // Stored files carry the time of writing: only names and bytes count.
  EXPECT_TRUE(
      WaitUntil([&] { return tx.Idle() && Diff(expected, Snapshot(store), false).empty(); }, 60s))
      << Diff(expected, Snapshot(store), false) << server.Log() << tx.Log();
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::interop
