// The Bluetooth transport against a simulated Bluetooth daemon on a private
// bus: profile registration, connections handed over, the sending side's own
// connections (to stream sockets that stand for the devices, as there is no
// Bluetooth in the machines that run these tests), the choice of peer, and
// the daemon being away, refusing or restarting.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "DriverHarness.h"
#include "FakeBluez.h"

namespace lxtest {
namespace {

constexpr const char* kPhone = "AA:BB:CC:DD:EE:01";

// A socket of the test's own that the simulated daemon, or a sending side,
// connects to; what it accepts is the remote end of a Bluetooth link.
class UnixListener {
 public:
  explicit UnixListener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
  }
  ~UnixListener() { close(fd_); }
  // The next connection, or nullptr when none came while step ran.
  std::unique_ptr<RawPeer> Accept(const std::function<void()>& step) {
    int got = -1;
    Until(
        [&] {
          pollfd p{fd_, POLLIN, 0};
          if (poll(&p, 1, 0) == 1) got = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          return got >= 0;
        },
        step);
    return got >= 0 ? RawPeer::Adopt(got) : nullptr;
  }

 private:
  std::string path_;
  int fd_;
};

// Where the sending side's connections go: the stream socket named after
// the device's address in a folder of the test's.
std::string StandinFor(const std::string& dir, std::string address) {
  std::replace(address.begin(), address.end(), ':', '_');
  return dir + "/" + address;
}

class Bluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bluez_.Ok()) << "no simulated Bluetooth daemon";
    setenv("LUMISEND_BT_STANDIN", dir_.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("LUMISEND_BT_STANDIN"); }
  std::string Standin(const std::string& address) const { return StandinFor(dir_.Path(), address); }

  // Polls the engines until the simulated daemon's profiles satisfy want.
  bool ProfilesUntil(const std::function<bool(const std::vector<std::string>&)>& want,
                     std::vector<Engine*> engines) {
    // The list is read anew for each check, because registration is still under way when the open
    // request returns.
    return Until([&] { return want(bluez_.Profiles()); },
                 [&] {
                   for (Engine* e : engines) e->Poll();
                 });
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  // Fixture members outlive the devices, engines and listeners that a test creates as locals, so
  // these are gone before the daemon and the directory are.
  FakeBluez bluez_;
  TempDir dir_;
};

TEST_F(Bluetooth, ProfilesAreRegisteredWithTheChannelAndAuthenticationSettings) {
  struct Row {
    Settings extra;
    std::string server;  // what the server registration must show
  } rows[] = {
      {{}, "9 1 Lumisend Object Push"},
      {{{"BtChannel", "12"}, {"BtRequireAuth", "0"}}, "12 0 Lumisend Object Push"},
  };
  for (const Row& row : rows) {
    Settings s{{"Transport", "bluetooth"}};
    s.insert(row.extra.begin(), row.extra.end());
    Device dev(s);
    Engine rx(dev), tx(dev);
    ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
    ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
    // One registration, the server's: sending needs none.
    EXPECT_TRUE(ProfilesUntil(
        [&](const std::vector<std::string>& p) {
          return p.size() == 1 && std::any_of(p.begin(), p.end(), [&](const std::string& l) {
                   return l.rfind("server ", 0) == 0 && l.size() >= row.server.size() &&
                          l.compare(l.size() - row.server.size(), row.server.size(), row.server) ==
                              0;
                 });
        },
        {&rx}))
        << row.server;
    rx.Do(IR_CLOSE);
    tx.Do(IR_CLOSE);
    // Closing takes the profiles back.
    EXPECT_TRUE(ProfilesUntil([](const std::vector<std::string>& p) { return p.empty(); }, {&rx}));
  }
}

TEST_F(Bluetooth, IncomingConnectionCarriesPacketsAndEndsAtDisconnectRequest) {
  // 31 bytes of alias: the nickname is cut to 30 bytes, never inside "é".
  std::string alias = "Téléphone de Jérôme 12345é";
  std::string phone = bluez_.AddPeer(kPhone, alias, true, false);
  Device dev(Settings{{"Transport", "bluetooth"}});
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_TRUE(ProfilesUntil([](const auto& p) { return Has(p, "server "); }, {&rx}));

  UnixListener remote(dir_.Path() + "/remote.sock");
  ASSERT_TRUE(bluez_.Incoming(phone, dir_.Path() + "/remote.sock"));
  auto peer = remote.Accept([&] { rx.Poll(); });
  ASSERT_TRUE(peer);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  EXPECT_EQ(rx.PeerName(), "Téléphone de Jérôme 12345");
  EXPECT_GT(rx.block.linkSpeed(), 115200u);

  Bytes request = MakePacket(3000, 1);
  peer->Write(request);
  Bytes got;
  ASSERT_TRUE(rx.ReceivePacket(got));
  EXPECT_EQ(got, request);
  Bytes answer = MakePacket(700, 2);
  rx.Send(answer);
  EXPECT_EQ(peer->Read(answer.size()), answer);

  // A second connection while the link is up is turned away.
  UnixListener other(dir_.Path() + "/other.sock");
  ASSERT_TRUE(bluez_.Incoming(phone, dir_.Path() + "/other.sock"));
  auto second = other.Accept([&] { rx.Poll(); });
  ASSERT_TRUE(second);
  EXPECT_TRUE(Until([&] { return second->ClosedByPeer(0); }, [&] { rx.Poll(); }));

  bluez_.RequestDisconnection("server", phone);
  EXPECT_TRUE(rx.PollFor(IRF_LINK_DOWN));
  EXPECT_TRUE(peer->ClosedByPeer(3000));
}

TEST_F(Bluetooth, PeerClosingIsLinkDownAndAnUnknownDeviceIsNamedByItsAddress) {
  Device dev(Settings{{"Transport", "bluetooth"}});
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_TRUE(ProfilesUntil([](const auto& p) { return Has(p, "server "); }, {&rx}));
  UnixListener remote(dir_.Path() + "/remote.sock");
  // No peer was added under this path, so there is no alias. The expected name is the address at
  // the end of the path, with its underscores turned into colons.
  ASSERT_TRUE(
      bluez_.Incoming("/org/bluez/hci0/dev_12_34_56_78_9A_BC", dir_.Path() + "/remote.sock"));
  auto peer = remote.Accept([&] { rx.Poll(); });
  ASSERT_TRUE(peer);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  EXPECT_EQ(rx.PeerName(), "12:34:56:78:9A:BC");
  peer->Close();
  EXPECT_TRUE(rx.PollFor(IRF_LINK_DOWN));
}

// A packet socket (what the daemon hands over for an L2CAP link) is refused
// at once, never read as a stream; and a link whose peer leaves inside its
// first packet is given up at once. Either way the next push is taken at
// once, not after the idle time-out.
TEST_F(Bluetooth, ALinkThatFailsAtItsStartIsReleasedAtOnce) {
  std::string phone = bluez_.AddPeer(kPhone, "Phone", true, false);
  Device dev(Settings{{"Transport", "bluetooth"}, {"IdleTimeout", "600"}});
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_TRUE(ProfilesUntil([](const auto& p) { return Has(p, "server "); }, {&rx}));

  ASSERT_TRUE(bluez_.IncomingPacket(phone));
  EXPECT_TRUE(Until([&] { return bluez_.PacketClosed(); }, [&] { rx.Poll(); }));
  EXPECT_EQ(bluez_.Refusals(), 1);
  EXPECT_FALSE(rx.Flags() & IRF_INCOMING);

  UnixListener remote(dir_.Path() + "/first.sock");
  ASSERT_TRUE(bluez_.Incoming(phone, dir_.Path() + "/first.sock"));
  auto first = remote.Accept([&] { rx.Poll(); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  Bytes connect = MakePacket(300, 4);
  first->Write(Bytes(connect.begin(), connect.begin() + 40));
  first->Close();
  // The engine takes the 40 bytes, then hears the link is down.
  Bytes part;
  EXPECT_FALSE(rx.ReceivePacket(part));
  EXPECT_TRUE(rx.Flags() & IRF_LINK_DOWN);
  rx.Do(IR_DISCONNECT);

  ASSERT_TRUE(bluez_.Incoming(phone, dir_.Path() + "/first.sock"));
  auto next = remote.Accept([&] { rx.Poll(); });
  ASSERT_TRUE(next);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  next->Write(connect);
  Bytes got;
  ASSERT_TRUE(rx.ReceivePacket(got));
  EXPECT_EQ(got, connect);
}

// Which known device a connect goes to, by Peers: the sending side's own
// connection reaches that device's socket.
TEST_F(Bluetooth, ConnectPicksThePeerByPeersOrTheFirstPairedObjectPushDevice) {
  const std::string a = "AA:00:00:00:00:0A", b = "AA:00:00:00:00:0B", c = "AA:00:00:00:00:0C";
  bluez_.AddPeer(a, "Paired", true, false);
  bluez_.AddPeer(b, "Connected", true, true);
  bluez_.AddPeer(c, "Stranger", false, false);
  UnixListener la(Standin(a)), lb(Standin(b)), lc(Standin(c));
  std::map<std::string, UnixListener*> listeners = {{a, &la}, {b, &lb}, {c, &lc}};
  struct Row {
    std::string peers;
    std::string device;  // empty: no peer found
    std::string name;
  } rows[] = {
      {"", b, "Connected"},
      {"aa:00:00:00:00:0c,AA:00:00:00:00:0A", c, "Stranger"},
      {"11:22:33:44:55:66, AA:00:00:00:00:0A", a, "Paired"},
      {"127.0.0.1:6500,AA:00:00:00:00:0A", a, "Paired"},
      {"11:22:33:44:55:66", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peers);
    Device dev({{"Transport", "bluetooth"}, {"Peers", row.peers}});
    Engine tx(dev);
    ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
    if (row.device.empty()) {
      // The device list comes in the background; it holds no such device.
      for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(tx.Do(IR_CONNECT), 256u);
        tx.Poll();
        SleepMs(2);
      }
      tx.Do(IR_CLOSE);
      continue;
    }
    uint32_t status = 0;
    Until([&] { return (status = tx.Do(IR_CONNECT)) == 2u; }, [&] { tx.Poll(); });
    ASSERT_EQ(status, 2u);
    auto peer = listeners[row.device]->Accept([&] { tx.Poll(); });
    ASSERT_TRUE(peer);
    ASSERT_TRUE(tx.PollFor(IRF_CONNECTED));
    EXPECT_EQ(tx.PeerName(), row.name);
    Bytes put = MakePacket(500, 3);
    tx.Send(put);
    EXPECT_EQ(peer->Read(put.size()), put);
    tx.Do(IR_DISCONNECT);
    tx.Do(IR_CLOSE);
  }
}

TEST_F(Bluetooth, AConnectNobodyTakesIsLinkDownAndSaysWhy) {
  bluez_.AddPeer(kPhone, "Phone", true, true);  // no socket stands for it
  Device dev(Settings{{"Transport", "bluetooth"}});
  Engine tx(dev);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_TRUE(Until([&] { return tx.Do(IR_CONNECT) == 2u; }, [&] { tx.Poll(); }));
  EXPECT_TRUE(tx.PollFor(IRF_LINK_DOWN));
  tx.Poll();
  EXPECT_TRUE(tx.Flags() & IRF_LINK_DOWN) << "down holds until the engine disconnects";
  tx.Do(IR_DISCONNECT);
  // The device comes into reach: the next attempt gets through.
  UnixListener remote(Standin(kPhone));
  ASSERT_EQ(tx.Do(IR_CONNECT), 2u);
  auto peer = remote.Accept([&] { tx.Poll(); });
  EXPECT_TRUE(peer);
  EXPECT_TRUE(tx.PollFor(IRF_CONNECTED));
}

TEST_F(Bluetooth, ReleaseLosesTheListenerAndReopeningRegistersAgain) {
  Device dev(Settings{{"Transport", "bluetooth"}});
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_TRUE(ProfilesUntil([](const auto& p) { return Has(p, "server "); }, {&rx}));
  bluez_.ReleaseServer();
  uint32_t status = 0;
  // The condition does the polling itself, so the step is empty. 45 is how a poll reports that the
  // listener was lost.
  EXPECT_TRUE(Until([&] { return (status = rx.Poll()) == 45u; }, [] {}));
  // Opens again without an IR_CLOSE in between; the loss alone must leave the server side ready
  // for it.
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  EXPECT_TRUE(ProfilesUntil([](const auto& p) { return Has(p, "server "); }, {&rx}));
}

TEST_F(Bluetooth, DaemonRestartRegistersTheProfilesAgain) {
  Device dev(Settings{{"Transport", "bluetooth"}});
  Engine rx(dev), tx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_TRUE(ProfilesUntil([](const auto& p) { return p.size() == 1; }, {&rx}));
  bluez_.StopDaemon();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rx.Poll(), 0u);
  ASSERT_TRUE(bluez_.StartDaemon());
  EXPECT_TRUE(
      ProfilesUntil([](const auto& p) { return p.size() == 1 && Has(p, "server "); }, {&rx, &tx}));
}

TEST_F(Bluetooth, RefusedServerProfileIsSaidOnceAndSendingStillWorks) {
  bluez_.RefuseServer(true);
  UnixListener remote(Standin(kPhone));
  bluez_.AddPeer(kPhone, "Phone", true, true);
  Device dev(Settings{{"Transport", "bluetooth"}});
  Engine rx(dev), tx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  uint32_t status = 0;
  ASSERT_TRUE(Until([&] { return (status = rx.Poll()) == 45u; }, [&] { tx.Poll(); }));
  EXPECT_EQ(rx.Do(IR_OPEN_SERVER), 11u);
  ASSERT_TRUE(Until([&] { return tx.Do(IR_CONNECT) == 2u; }, [&] { tx.Poll(); }));
  auto peer = remote.Accept([&] { tx.Poll(); });
  ASSERT_TRUE(peer);
  EXPECT_TRUE(tx.PollFor(IRF_CONNECTED));
}

// Standard error of this process while the object lives, kept in a file.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) : path_(path) {
    // Text still buffered belongs to the old target and has to leave before the switch.
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    // Closes only the extra descriptor; descriptor 2 is its own reference to the open file and
    // keeps working.
    std::fclose(f);
  }
  // Reads the file from its start through a separate stream, so it can be called while the capture
  // goes on and returns everything written so far.
  std::string Text() {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    // Descriptor 2 goes back to its saved target first; only then is the saved copy no longer
    // needed.
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  std::string path_;
  int saved_;
};

// The lines the Bluetooth transport wrote. Beside TCP, the network search
// reports a missing Avahi daemon from a thread of its own, at a moment of its
// own, so a captured text may hold that line too, before or after these.
std::vector<std::string> BluetoothLines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("lxdrv: bluetooth:", 0) == 0) found.push_back(line);
  return found;
}

TEST_F(Bluetooth, RefusedServerProfileAmongOthersIsOneLineAndTheOthersReceive) {
  bluez_.RefuseServer(true);
  CapturedStderr err(dir_.Path() + "/stderr");
  uint16_t port = FreePort();
  Device dev({{"Transport", "tcp,bluetooth"}, {"Listen", Loopback(port)}});
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  // The refusal loses the side once; opened again, it goes on without
  // Bluetooth, and says so on one line.
  ASSERT_TRUE(Until([&] { return rx.Poll() == 45u; }, [] {}));
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(rx.Poll(), 0u);
  rx.Do(IR_CLOSE);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  auto peer = RawPeer::ToTcp(port);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(rx.PollFor(IRF_INCOMING));
  const std::string text = err.Text();
  const std::vector<std::string> lines = BluetoothLines(text);
  ASSERT_EQ(lines.size(), 1u) << text;
  EXPECT_EQ(lines[0].rfind("lxdrv: bluetooth: Bluetooth Object Push is served by another program "
                           "on this computer: turn off its Bluetooth file sharing to receive here",
                           0),
            0u)
      << text;
}

TEST(BluetoothAway, WithoutTheDaemonAloneFailsAndListedWithOthersIsLeftOut) {
  TempDir dir;
  for (bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "a bus without org.bluez" : "no bus at all");
    std::unique_ptr<FakeBluez> only;
    if (bus) {
      only = std::make_unique<FakeBluez>(false);
      ASSERT_TRUE(only->Ok());
    } else {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.Path() + "/none").c_str(), 1);
    }
    {
      Device dev(Settings{{"Transport", "bluetooth"}});
      Engine rx(dev), tx(dev);
      EXPECT_EQ(rx.Do(IR_OPEN_SERVER), 11u);
      EXPECT_EQ(tx.Do(IR_OPEN_CLIENT), 11u);
    }
    CapturedStderr err(dir.Path() + "/stderr");
    uint16_t port = FreePort();
    Device dev({{"Transport", "tcp,bluetooth"}, {"Listen", Loopback(port)}});
    Engine rx(dev), tx(dev);
    EXPECT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
    EXPECT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
    auto peer = RawPeer::ToTcp(port);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(rx.PollFor(IRF_INCOMING));
    const std::string text = err.Text();
    EXPECT_EQ(BluetoothLines(text).size(), 1u) << text;
    if (bus) {
      // The daemon coming later is found without opening again.
      ASSERT_TRUE(only->StartDaemon());
      EXPECT_TRUE(Until([&] { return only->Profiles().size() == 1; },
                        [&] {
                          rx.Poll();
                          tx.Poll();
                        }));
    }
    if (!bus) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

TEST_F(Bluetooth, SeveralTransportsReceiveOnAllAndSendInTheListedOrder) {
  UnixListener remote(Standin(kPhone));
  std::string phone = bluez_.AddPeer(kPhone, "Phone", true, true);
  uint16_t port = FreePort();
  uint16_t nobody = FreePort();
  Device dev({{"Transport", "tcp,bluetooth"},
              {"Listen", Loopback(port)},
              {"Peers", Loopback(nobody) + "," + kPhone}});
  Engine rx(dev), tx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_TRUE(ProfilesUntil([](const auto& p) { return p.size() == 1; }, {&rx}));

  // Receiving: a TCP peer, then a Bluetooth one.
  auto tcpPeer = RawPeer::ToTcp(port);
  ASSERT_TRUE(tcpPeer);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  EXPECT_EQ(rx.PeerName().rfind("127.0.0.1:", 0), 0u) << rx.PeerName();
  tcpPeer->Close();
  ASSERT_TRUE(rx.PollFor(IRF_LINK_DOWN));
  rx.Do(IR_DISCONNECT);
  UnixListener incoming(dir_.Path() + "/in.sock");
  ASSERT_TRUE(bluez_.Incoming(phone, dir_.Path() + "/in.sock"));
  auto btPeer = incoming.Accept([&] { rx.Poll(); });
  ASSERT_TRUE(btPeer);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  EXPECT_EQ(rx.PeerName(), "Phone");

  // Sending: the TCP peer is away, so the Bluetooth one is next.
  ASSERT_TRUE(Until([&] { return tx.Do(IR_CONNECT) == 2u; }, [&] { tx.Poll(); }));
  auto out = remote.Accept([&] { tx.Poll(); });
  ASSERT_TRUE(out);
  ASSERT_TRUE(tx.PollFor(IRF_CONNECTED));
  EXPECT_EQ(tx.PeerName(), "Phone");
}

}  // namespace
}  // namespace lxtest
