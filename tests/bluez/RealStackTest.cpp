// Lumisend's Bluetooth transport against the real stack: run inside the
// throw-away guest of rig.sh, where bluetoothd manages two paired virtual
// controllers (RIG_ADDR0 is hci0, RIG_ADDR1 hci1) on one virtual radio.
// obexd is the peer the desktop's own Bluetooth sharing uses: its Object
// Push client pushes into Lumisend, and its Object Push server takes what
// Lumisend sends. Each case prints its transfer figures as "figure:" lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Harness.h"

namespace lumi::interop {
namespace {

constexpr size_t k20MiB = 20u << 20;
const char* const kOddName = "Grüße 日本 ☃.txt";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string SourceDir() {
  return Env("LUMISEND_SOURCE_DIR");
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Figure(const std::string& what, size_t bytes, double seconds) {
  std::printf("figure: %s: %zu bytes in %.2f s, %.2f MB/s\n", what.c_str(), bytes, seconds,
              double(bytes) / seconds / 1e6);
  std::fflush(stdout);
}

// A program's whole output, run to its end.
std::string Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                std::chrono::milliseconds limit = 300s, int* exit = nullptr) {
  SpawnOptions so;
  so.env = env;
  Child c(argv, so);
  std::string out = c.ReadAll(limit);
  int code = c.Wait(10s).value_or(-1);
  if (exit) *exit = code;
  return out;
}

// obexd on a session bus of its own, storing what it receives in Root().
// server false: its Object Push server is not loaded, only its client.
class Obexd {
 public:
  Obexd(const fs::path& dir, bool server) : dir_(dir) {
    fs::create_directories(Root());
    const std::string socket = (dir_ / "session-bus").string();
    bus_ = Child({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                  "--address=unix:path=" + socket},
                 {});
    address_ = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket;
    if (!WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 20s)) return;
    SpawnOptions so;
    so.env = {address_};
    so.output = (dir_ / "obexd.log").string();
    std::vector<std::string> argv = {
        "/usr/libexec/bluetooth/obexd", "-n", "-a", "-d", "*", "-r", Root().string()};
    // Without its Object Push server (it needs some server to start at all:
    // its file transfer one stays), its client works as ever.
    if (!server) argv.push_back("--noplugin=opp");
    obexd_ = Child(argv, so);
    ready_ = WaitUntil(
        [&] {
          return Run({"/usr/bin/dbus-send", "--session", "--print-reply",
                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", "string:org.bluez.obex"},
                     {address_}, 10s)
                     .find("boolean true") != std::string::npos;
        },
        30s);
  }
  bool Ready() const { return ready_; }
  fs::path Root() const { return dir_ / "root"; }
  std::string Log() const { return ReadFile(dir_ / "obexd.log"); }

  // Pushes the files from hci0 to hci1 with the Object Push client, in one
  // session (on channel, when given, else as it chooses from the record).
  // One JSON line per file, or one for a session that could not be made.
  std::string Push(const std::vector<fs::path>& files, int channel = 0) {
    std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/tests/bluez/obex_push.py",
                                     Env("RIG_ADDR0"), Env("RIG_ADDR1")};
    if (channel) argv.insert(argv.end(), {"--channel", std::to_string(channel)});
    for (const fs::path& f : files) argv.push_back(f.string());
    return Run(argv, {address_});
  }

 private:
  fs::path dir_;
  Child bus_;
  Child obexd_;
  std::string address_;
  bool ready_ = false;
};

int CountOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The service records hci1 offers, as hci0 reads them over the air.
std::string RecordsOfHci1() {
  return Run({"/usr/bin/sdptool", "-i", "hci0", "browse", "--raw", Env("RIG_ADDR1")});
}

// The record holding name, up to the next record.
std::string RecordNamed(const std::string& records, const std::string& name) {
  size_t at = records.find("String " + name);
  if (at == std::string::npos) return {};
  size_t begin = records.rfind("Sequence\n\tAttribute 0x0000", at);
  size_t end = records.find("\nSequence\n", at);
  return records.substr(begin == std::string::npos ? 0 : begin,
                        end == std::string::npos ? std::string::npos : end - begin);
}

// Lumisend on the Bluetooth transport at the settings it writes back
// (TimerInterval=50), sending to hci1 when it sends.
Lumi::Options OnBluetooth() {
  Lumi::Options o;
  o.transport = "bluetooth";
  o.timerInterval = 50;
  o.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + Env("DBUS_SYSTEM_BUS_ADDRESS"),
           "LXDRV_PEERS=" + Env("RIG_ADDR1")};
  return o;
}

fs::path SmallFiles(const fs::path& dir, std::string& small, std::string& odd) {
  fs::create_directories(dir);
  small = RandomBytes(1000, 1);
  odd = "Hallo, Grüße aus dem Gast.\n";
  WriteFile(dir / "small.bin", small);
  WriteFile(dir / kOddName, odd);
  WriteFile(dir / "big.bin", RandomBytes(k20MiB, 2));
  return dir;
}

class RealStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("RIG_ADDR0").empty()) GTEST_SKIP() << "runs inside the Bluetooth guest (rig.sh)";
  }
  TempRoot tmp_;
};

// obexd pushes into Lumisend as it chooses from Lumisend's record, then on
// RFCOMM channel 9 named, each push right after the one before.
TEST_F(RealStack, ObexdPushesIntoLumisend) {
  Lumi rx(tmp_.path, "rx");
  ASSERT_TRUE(rx.Start(OnBluetooth())) << rx.Log();
  Obexd obexd(tmp_.path / "obexd", false);
  ASSERT_TRUE(obexd.Ready()) << obexd.Log();
  ASSERT_TRUE(WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Lumisend").empty(); }, 60s));
  // Only RFCOMM is offered: no GOEP L2CAP PSM (attribute 0x0200).
  const std::string record = RecordNamed(RecordsOfHci1(), "Lumisend");
  EXPECT_EQ(record.find("Attribute 0x0200"), std::string::npos) << record;

  std::string small, odd;
  const fs::path src = SmallFiles(tmp_.path / "src", small, odd);
  for (int channel : {0, 9}) {
    SCOPED_TRACE(channel ? "on channel 9" : "as obexd chooses");
    ClearDir(rx.Inbox());
    auto began = std::chrono::steady_clock::now();
    const std::string run =
        obexd.Push({src / "small.bin", src / kOddName, src / "big.bin"}, channel);
    const double seconds = Seconds(began);
    EXPECT_EQ(CountOf(run, "\"complete\""), 3) << run << rx.Log() << obexd.Log();
    EXPECT_TRUE(ReadFile(rx.Inbox() / "small.bin") == small);
    EXPECT_EQ(ReadFile(rx.Inbox() / kOddName), odd);
    EXPECT_TRUE(ReadFile(rx.Inbox() / "big.bin") == ReadFile(src / "big.bin"));
    const size_t at = run.find("big.bin\", \"status\": \"complete\", \"seconds\": ");
    if (at != std::string::npos)
      Figure(std::string("obexd -> Lumisend, 20 MiB, ") + (channel ? "channel 9" : "its choice"),
             k20MiB, std::stod(run.substr(run.find("seconds\": ", at) + 11)));
    std::printf("figure: obexd -> Lumisend, three files with the session: %.2f s\n", seconds);
  }
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rx.Stop(), 0);
}

// With obexd's Object Push server registered (a desktop with Bluetooth
// sharing on), Lumisend says why it cannot receive and still sends a file,
// a tree and 20 MiB to that server.
TEST_F(RealStack, LumisendSendsBesideAndToObexdsServer) {
  Obexd obexd(tmp_.path / "obexd", true);
  ASSERT_TRUE(obexd.Ready()) << obexd.Log();
  ASSERT_TRUE(WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Object Push").empty(); }, 60s))
      << obexd.Log();
  std::string small, odd;
  const fs::path src = SmallFiles(tmp_.path / "src", small, odd);
  fs::create_directories(src / "tree" / "Ünter");
  const std::string a = RandomBytes(40000, 3), b = RandomBytes(1200, 4);
  WriteFile(src / "tree" / "a.bin", a);
  WriteFile(src / "tree" / "Ünter" / "b.bin", b);

  Lumi tx(tmp_.path, "tx");
  Lumi::Options o = OnBluetooth();
  o.args = {(src / "small.bin").string(), (src / kOddName).string(), (src / "tree").string()};
  ASSERT_TRUE(tx.Start(o)) << tx.Log();
  const fs::path store = obexd.Root();
  auto file = [](const std::string& bytes) {
    Entry e;
    e.bytes = bytes;
    return e;
  };
  // Object Push keeps no folders: the tree's files arrive beside the others.
  const Tree expected = {
      {"small.bin", file(small)}, {kOddName, file(odd)}, {"a.bin", file(a)}, {"b.bin", file(b)}};
  EXPECT_TRUE(
      WaitUntil([&] { return tx.Idle() && Diff(expected, Snapshot(store), false).empty(); }, 180s))
      << Diff(expected, Snapshot(store), false) << tx.Log() << obexd.Log();
  EXPECT_NE(tx.Log().find("Bluetooth Object Push is served by another program on this computer: "
                          "turn off its Bluetooth file sharing to receive here"),
            std::string::npos)
      << tx.Log();

  // 20 MiB, handed to the running Lumisend as a second start would.
  ClearDir(store);
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(tx.Queue((src / "big.bin").string()));
  EXPECT_TRUE(WaitUntil(
      [&] {
        struct stat st {};
        return tx.Idle() && stat((store / "big.bin").c_str(), &st) == 0 &&
               size_t(st.st_size) == k20MiB;
      },
      300s))
      << tx.Log() << obexd.Log();
  Figure("Lumisend -> obexd, 20 MiB, TimerInterval=50", k20MiB, Seconds(began));
  EXPECT_TRUE(ReadFile(store / "big.bin") == ReadFile(src / "big.bin"));
  EXPECT_EQ(tx.Stop(), 0);
}

// The reference on the same virtual radio: obexd pushing to its own server.
TEST_F(RealStack, ObexdToObexdReference) {
  Obexd obexd(tmp_.path / "obexd", true);
  ASSERT_TRUE(obexd.Ready()) << obexd.Log();
  ASSERT_TRUE(WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Object Push").empty(); }, 60s));
  const fs::path src = tmp_.path / "src";
  fs::create_directories(src);
  WriteFile(src / "big.bin", RandomBytes(k20MiB, 5));
  const std::string run = obexd.Push({src / "big.bin"});
  ASSERT_EQ(CountOf(run, "\"complete\""), 1) << run << obexd.Log();
  EXPECT_TRUE(ReadFile(obexd.Root() / "big.bin") == ReadFile(src / "big.bin"));
  const size_t at = run.find("seconds\": ");
  Figure("obexd -> obexd, 20 MiB", k20MiB, std::stod(run.substr(at + 10)));
}

// Two Lumisends on one bluetoothd: the first receives, the second (whose
// receiving side finds Object Push taken by the first) sends it a tree with
// non-ASCII names and file times, and 20 MiB.
TEST_F(RealStack, TwoLumisendsOnOneDaemon) {
  Lumi rx(tmp_.path, "rx"), tx(tmp_.path, "tx");
  ASSERT_TRUE(rx.Start(OnBluetooth())) << rx.Log();
  ASSERT_TRUE(WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Lumisend").empty(); }, 60s));
  const fs::path src = tmp_.path / "out" / "tree";
  MakeTestTree(src, 30, 7);
  WriteFile(tmp_.path / "out" / kOddName, "☃\n");
  SetMtime(tmp_.path / "out" / kOddName, 1600000000);
  Tree sent = Snapshot(src);
  std::erase_if(sent, [](const auto& e) { return e.first.rfind(".hidden", 0) == 0; });
  Lumi::Options o = OnBluetooth();
  o.args = {src.string(), (tmp_.path / "out" / kOddName).string()};
  ASSERT_TRUE(tx.Start(o)) << tx.Log();
  const fs::path arrived = rx.Inbox() / "tree";
  EXPECT_TRUE(WaitUntil([&] { return tx.Idle() && Snapshot(arrived) == sent; }, 240s))
      << Diff(sent, Snapshot(arrived), true) << tx.Log() << rx.Log();
  EXPECT_EQ(Diff(sent, Snapshot(arrived), true), "");
  Tree one = Snapshot(rx.Inbox());
  EXPECT_EQ(one[kOddName].bytes, "☃\n");
  EXPECT_EQ(one[kOddName].mtime, 1600000000);

  WriteFile(tmp_.path / "big.bin", RandomBytes(k20MiB, 6));
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(tx.Queue((tmp_.path / "big.bin").string()));
  EXPECT_TRUE(WaitUntil(
      [&] {
        struct stat st {};
        return tx.Idle() && stat((rx.Inbox() / "big.bin").c_str(), &st) == 0 &&
               size_t(st.st_size) == k20MiB;
      },
      300s))
      << tx.Log() << rx.Log();
  Figure("Lumisend -> Lumisend, 20 MiB, TimerInterval=50", k20MiB, Seconds(began));
  EXPECT_TRUE(ReadFile(rx.Inbox() / "big.bin") == ReadFile(tmp_.path / "big.bin"));
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{3048});
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::interop
