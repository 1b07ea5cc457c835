// Lumisend's Bluetooth transport against the real stack: run inside the
// throw-away guest of rig.sh, where bluetoothd manages two paired virtual
// controllers (RIG_ADDR0 is hci0, RIG_ADDR1 hci1) on one virtual radio.
// obexd is the peer the desktop's own Bluetooth sharing uses: its Object
// Push client pushes into Lumisend, and its Object Push server takes what
// Lumisend sends. Transfer figures are printed as "figure:" lines, each
// 20 MiB file timed in a session of its own, connection included.
#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <bluetooth/rfcomm.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include "Harness.h"
#include "SdpUnstick.h"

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

// One transfer's figure; with a reference time of the same run, also its
// speed as a share of the reference's.
void Figure(const std::string& what, size_t bytes, double seconds, double reference = 0) {
  std::printf("figure: %s: %zu bytes in %.3f s, %.2f MB/s", what.c_str(), bytes, seconds,
              double(bytes) / seconds / 1e6);
  if (reference > 0) std::printf(", %.2f of obexd -> obexd's", reference / seconds);
  std::printf("\n");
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

// The service records hci1 offers, as hci0 reads them over the air. Pushes
// to a named channel come after one, as a phone's do (see SdpUnstick.h for
// the daemon that needs it).
std::string RecordsOfHci1() {
  return Run({"/usr/bin/sdptool", "-i", "hci0", "browse", "--raw", Env("RIG_ADDR1")});
}

// obexd on a session bus of its own, storing what it receives in Root().
// server false: its Object Push server is not loaded, only its client.
// debug false: it logs as a desktop runs it (its debug log slows it down).
class Obexd {
 public:
  Obexd(const fs::path& dir, bool server, bool debug = true) : dir_(dir) {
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
    std::vector<std::string> argv = {"/usr/libexec/bluetooth/obexd", "-n", "-a", "-r",
                                     Root().string()};
    if (debug) argv.insert(argv.end(), {"-d", "*"});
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
  // Ended as a desktop ends it, with SIGTERM: obexd takes its profiles back
  // from bluetoothd itself, and nothing of it is left for the next case.
  ~Obexd() {
    obexd_.Kill(SIGTERM);
    obexd_.Wait(20s);
  }
  Obexd(const Obexd&) = delete;
  Obexd& operator=(const Obexd&) = delete;
  bool Ready() const { return ready_; }
  fs::path Root() const { return dir_ / "root"; }
  std::string Log() const { return ReadFile(dir_ / "obexd.log"); }

  // Pushes the files from hci0 to hci1 with the Object Push client, in one
  // session (on channel, when given, else as it chooses from the record).
  // One JSON line per file, or one for a session that could not be made.
  std::string Push(const std::vector<fs::path>& files, int channel = 0) {
    std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/tests/bluez/obex_push.py",
                                     Env("RIG_ADDR0"), Env("RIG_ADDR1")};
    if (channel) {
      argv.insert(argv.end(), {"--channel", std::to_string(channel)});
      RecordsOfHci1();  // see there
    }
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

// The record holding name, up to the next record.
std::string RecordNamed(const std::string& records, const std::string& name) {
  size_t at = records.find("String " + name);
  if (at == std::string::npos) return {};
  size_t begin = records.rfind("Sequence\n\tAttribute 0x0000", at);
  size_t end = records.find("\nSequence\n", at);
  return records.substr(begin == std::string::npos ? 0 : begin,
                        end == std::string::npos ? std::string::npos : end - begin);
}

// The seconds of the push helper's whole session, -1 when it has none.
double SessionSeconds(const std::string& run) {
  const std::string mark = "\"session\": \"done\", \"seconds\": ";
  const size_t at = run.find(mark);
  return at == std::string::npos ? -1 : std::stod(run.substr(at + mark.size()));
}

// Lumisend on the Bluetooth transport at the settings it writes back
// (TimerInterval=50) unless told otherwise, sending to hci1 when it sends.
Lumi::Options OnBluetooth(int timerInterval = 50) {
  Lumi::Options o;
  o.transport = "bluetooth";
  o.timerInterval = timerInterval;
  o.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + Env("DBUS_SYSTEM_BUS_ADDRESS"),
           "LXDRV_PEERS=" + Env("RIG_ADDR1")};
  return o;
}

bool ToBdaddr(const std::string& text, bdaddr_t* out) {
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out->b[5 - i] = uint8_t(b[i]);
  return true;
}

// A connection of the test's own from hci0 to hci1, as any peer may make
// one: RFCOMM to a channel, or L2CAP (a packet socket) to a PSM; -1 when it
// cannot be made.
template <typename Address>
int ConnectToHci1(int type, int protocol, Address here, Address there) {
  const int fd = socket(AF_BLUETOOTH, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int RfcommToHci1(int channel) {
  sockaddr_rc here{}, there{};
  here.rc_family = there.rc_family = AF_BLUETOOTH;
  if (!ToBdaddr(Env("RIG_ADDR0"), &here.rc_bdaddr) || !ToBdaddr(Env("RIG_ADDR1"), &there.rc_bdaddr))
    return -1;
  there.rc_channel = uint8_t(channel);
  return ConnectToHci1(SOCK_STREAM, BTPROTO_RFCOMM, here, there);
}

int L2capToHci1(int psm) {
  sockaddr_l2 here{}, there{};
  here.l2_family = there.l2_family = AF_BLUETOOTH;
  if (!ToBdaddr(Env("RIG_ADDR0"), &here.l2_bdaddr) || !ToBdaddr(Env("RIG_ADDR1"), &there.l2_bdaddr))
    return -1;
  there.l2_psm = htobs(uint16_t(psm));
  return ConnectToHci1(SOCK_SEQPACKET, BTPROTO_L2CAP, here, there);
}

// The L2CAP PSMs hci1 listens on now, from the kernel's list (debugfs, which
// guest-stack.sh mounts): "src (type) dst (type) state psm ...", state 4
// being a listener.
std::set<int> ListeningPsmsOfHci1() {
  std::string mine = Env("RIG_ADDR1");
  std::transform(mine.begin(), mine.end(), mine.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::set<int> out;
  std::istringstream in(ReadFile("/sys/kernel/debug/bluetooth/l2cap"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string src, srcType, dst, dstType;
    int state = 0, psm = 0;
    if (f >> src >> srcType >> dst >> dstType >> state >> psm && src == mine && state == 4)
      out.insert(psm);
  }
  return out;
}

// The GOEP L2CAP PSMs (attribute 0x0200) the records name.
std::set<int> PsmsInRecords(const std::string& records) {
  std::set<int> out;
  for (size_t at = records.find("Attribute 0x0200"); at != std::string::npos;
       at = records.find("Attribute 0x0200", at + 1)) {
    const size_t value = records.find("UINT16 0x", at);
    if (value != std::string::npos)
      out.insert(int(std::strtol(records.c_str() + value + 9, nullptr, 16)));
  }
  return out;
}

// True once the peer has closed fd (or it failed), within limit; false when
// it is still open then. Anything it sends first counts against it.
bool ClosedByPeer(int fd, std::chrono::milliseconds limit, std::string& got) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 100};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno != EAGAIN;
    got.append(buf, size_t(n));
  }
  return false;
}

fs::path SmallFiles(const fs::path& dir, std::string& small, std::string& odd) {
  fs::create_directories(dir);
  small = RandomBytes(1000, 1);
  odd = "Hallo, Grüße aus dem Gast.\n";
  WriteFile(dir / "small.bin", small);
  WriteFile(dir / kOddName, odd);
  SetMtime(dir / "small.bin", 1500000000);
  SetMtime(dir / kOddName, 1600000000);
  return dir;
}

int64_t MtimeOf(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : -1;
}

bool HasWhole(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && size_t(st.st_size) == k20MiB;
}

class RealStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("RIG_ADDR0").empty()) GTEST_SKIP() << "runs inside the Bluetooth guest (rig.sh)";
    unstick_.emplace(Env("RIG_ADDR1"));
  }
  void TearDown() override {
    if (unstick_ && unstick_->Searches())
      std::printf("rig: %d searches freed bluetoothd from accept()\n", unstick_->Searches());
    unstick_.reset();
  }
  TempRoot tmp_;
  std::optional<SdpUnstick> unstick_;
};

// obexd pushes into Lumisend as it chooses from Lumisend's record, then on
// RFCOMM channel 9 named, each push right after the one before; a link that
// ends inside its first packet is given up at once, and the next push is
// taken.
TEST_F(RealStack, ObexdPushesIntoLumisend) {
  Obexd obexd(tmp_.path / "obexd", false);
  ASSERT_TRUE(obexd.Ready()) << obexd.Log();
  const std::set<int> psmsBefore = ListeningPsmsOfHci1();
  Lumi rx(tmp_.path, "rx");
  Lumi::Options o = OnBluetooth();
  // Far longer than any wait here: a link held until its idle time-out
  // would keep the push after it out.
  o.env.push_back("LXDRV_IDLETIMEOUT=600");
  ASSERT_TRUE(rx.Start(o)) << rx.Log();
  ASSERT_TRUE(WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Lumisend").empty(); }, 60s));
  // Only RFCOMM is offered: no GOEP L2CAP PSM (attribute 0x0200).
  const std::string record = RecordNamed(RecordsOfHci1(), "Lumisend");
  EXPECT_EQ(record.find("Attribute 0x0200"), std::string::npos) << record;

  // bluetoothd listens on an L2CAP PSM for the profile all the same. A peer
  // that comes that way (one that kept an older record, say) is handed over
  // as a packet socket, which Lumisend refuses at once, reading nothing.
  // obexd's own profiles may still be coming up meanwhile: their PSMs are
  // in their records.
  std::set<int> psms = ListeningPsmsOfHci1();
  for (int p : psmsBefore) psms.erase(p);
  for (int p : PsmsInRecords(RecordsOfHci1())) psms.erase(p);
  ASSERT_EQ(psms.size(), 1u) << "PSMs bluetoothd began to listen on for Lumisend";
  RecordsOfHci1();  // a search first, as for any connection to a named channel
  const int packets = L2capToHci1(*psms.begin());
  ASSERT_GE(packets, 0) << std::strerror(errno);
  const char connect[] = {'\x80', '\x00', '\x07', '\x10', '\x00', '\x20', '\x00'};
  ASSERT_EQ(send(packets, connect, sizeof connect, 0), ssize_t(sizeof connect));
  std::string answer;
  EXPECT_TRUE(ClosedByPeer(packets, 60s, answer)) << BluetoothdWaits();
  EXPECT_EQ(answer, "");
  close(packets);
  EXPECT_NE(rx.Log().find("lxdrv: bluetooth: refused a link from " + Env("RIG_ADDR0") +
                          ": not an RFCOMM stream"),
            std::string::npos)
      << rx.Log();

  std::string small, odd;
  const fs::path src = SmallFiles(tmp_.path / "src", small, odd);
  for (int channel : {0, 9}) {
    SCOPED_TRACE(channel ? "on channel 9" : "as obexd chooses");
    ClearDir(rx.Inbox());
    const auto began = std::chrono::system_clock::now();
    const std::string run = obexd.Push({src / "small.bin", src / kOddName}, channel);
    EXPECT_EQ(CountOf(run, "\"complete\""), 2) << run << rx.Log() << obexd.Log();
    EXPECT_TRUE(ReadFile(rx.Inbox() / "small.bin") == small);
    EXPECT_EQ(ReadFile(rx.Inbox() / kOddName), odd);
    // obexd sends no file times: each file has the time it arrived (the
    // sources' are years before).
    const int64_t from = std::chrono::system_clock::to_time_t(began);
    const int64_t to = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    for (const char* name : {"small.bin", kOddName}) {
      EXPECT_GE(MtimeOf(rx.Inbox() / name), from) << name;
      EXPECT_LE(MtimeOf(rx.Inbox() / name), to) << name;
    }
  }

  // A peer of our own leaves inside its first packet: 40 bytes of a
  // 300-byte CONNECT, then gone.
  ClearDir(rx.Inbox());
  const int before = rx.FdCount();
  RecordsOfHci1();  // a search first, as for any push to a named channel
  const int peer = RfcommToHci1(9);
  ASSERT_GE(peer, 0) << std::strerror(errno);
  std::string part = {'\x80', '\x01', '\x2c', '\x10', '\x00', '\x20', '\x00'};
  part.resize(40, 'x');
  ASSERT_EQ(write(peer, part.data(), part.size()), ssize_t(part.size()));
  // Lumisend holds the handed link, and lets it go once the peer is gone.
  EXPECT_TRUE(WaitUntil([&] { return rx.FdCount() > before; }, 60s))
      << BluetoothdWaits() << rx.Log();
  close(peer);
  EXPECT_TRUE(WaitUntil([&] { return rx.FdCount() == before; }, 60s)) << rx.FdCount();
  const std::string after = obexd.Push({src / "small.bin"}, 9);
  EXPECT_EQ(CountOf(after, "\"complete\""), 1) << after << rx.Log() << obexd.Log();
  EXPECT_TRUE(ReadFile(rx.Inbox() / "small.bin") == small);

  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rx.Stop(), 0);
}

// With obexd's Object Push server registered (a desktop with Bluetooth
// sharing on), Lumisend says why it cannot receive, in its box's detail and
// on standard error, and still sends a file and a tree to that server.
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
  const std::string why =
      "bluetooth: Bluetooth Object Push is served by another program on this computer: turn off "
      "its Bluetooth file sharing to receive here";
  const std::string box = "Infrared COM port is in use elsewhere or unavailable.";
  // The one box of the receiving side, with its cause; then one for each
  // folder the server refused.
  const std::vector<std::string> answers = tx.Answers();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0], "box\t3048\t" + box + "\t" + why);
  for (size_t i = 1; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], "box\t3043\tTransfer of last item failed.") << i;
  EXPECT_NE(tx.Log().find("lumisend: " + box + " (" + why + ")"), std::string::npos) << tx.Log();
  EXPECT_EQ(tx.Stop(), 0);
}

// The 20 MiB figures, each file in a session of its own and timed to its
// whole arrival (the sender's session, connection included, or the file
// complete at the receiver; nothing else asks the programs anything
// meanwhile): obexd to its own server (as it chooses, which is L2CAP, and on
// RFCOMM as Lumisend connects), then Lumisend to that server and obexd to
// Lumisend, both at the TimerInterval Lumisend writes back and at 0. obexd
// runs without its debug log here, as desktops run it.
TEST_F(RealStack, TwentyMiBBothWaysBesideObexdToObexd) {
  const fs::path big = tmp_.path / "big.bin";
  WriteFile(big, RandomBytes(k20MiB, 5));
  const std::string bytes = ReadFile(big);
  double reference = 0;
  {
    Obexd obexd(tmp_.path / "obexd-server", true, false);
    ASSERT_TRUE(obexd.Ready()) << obexd.Log();
    ASSERT_TRUE(
        WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Object Push").empty(); }, 60s));
    // Its record offers L2CAP (a GOEP L2CAP PSM, attribute 0x0200) beside
    // RFCOMM channel 9.
    const std::string record = RecordNamed(RecordsOfHci1(), "Object Push");
    EXPECT_NE(record.find("Attribute 0x0200"), std::string::npos) << record;
    for (int channel : {0, 9}) {
      ClearDir(obexd.Root());
      const std::string run = obexd.Push({big}, channel);
      ASSERT_EQ(CountOf(run, "\"complete\""), 1) << run << obexd.Log();
      EXPECT_TRUE(ReadFile(obexd.Root() / "big.bin") == bytes);
      Figure(std::string("obexd -> obexd, 20 MiB, ") + (channel ? "RFCOMM" : "its choice"), k20MiB,
             SessionSeconds(run), reference);
      if (!channel) reference = SessionSeconds(run);
    }
    for (int interval : {50, 0}) {
      SCOPED_TRACE(interval);
      ClearDir(obexd.Root());
      Lumi tx(tmp_.path, "tx" + std::to_string(interval));
      ASSERT_TRUE(tx.Start(OnBluetooth(interval))) << tx.Log();
      const auto began = std::chrono::steady_clock::now();
      ASSERT_TRUE(tx.Queue(big.string()));
      // The file's first bytes tell the connection's part from the transfer's.
      EXPECT_TRUE(WaitUntil([&] { return fs::exists(obexd.Root() / "big.bin"); }, 300s));
      const double connected = Seconds(began);
      EXPECT_TRUE(WaitUntil([&] { return HasWhole(obexd.Root() / "big.bin"); }, 300s))
          << tx.Log() << obexd.Log();
      Figure("Lumisend -> obexd, 20 MiB, TimerInterval=" + std::to_string(interval), k20MiB,
             Seconds(began), reference);
      std::printf("figure: (its first bytes after %.3f s)\n", connected);
      EXPECT_TRUE(tx.WaitIdle());
      EXPECT_TRUE(ReadFile(obexd.Root() / "big.bin") == bytes);
      EXPECT_EQ(tx.Stop(), 0);
    }
  }
  // obexd's server is gone with it, and so is its record: Lumisend receives.
  ASSERT_TRUE(WaitUntil([] { return RecordNamed(RecordsOfHci1(), "Object Push").empty(); }, 60s));
  Obexd obexd(tmp_.path / "obexd-client", false, false);
  ASSERT_TRUE(obexd.Ready()) << obexd.Log();
  for (int interval : {50, 0}) {
    SCOPED_TRACE(interval);
    Lumi rx(tmp_.path, "rx" + std::to_string(interval));
    ASSERT_TRUE(rx.Start(OnBluetooth(interval))) << rx.Log();
    ASSERT_TRUE(WaitUntil([] { return !RecordNamed(RecordsOfHci1(), "Lumisend").empty(); }, 60s));
    const std::string run = obexd.Push({big}, 9);
    ASSERT_EQ(CountOf(run, "\"complete\""), 1) << run << rx.Log() << obexd.Log();
    EXPECT_TRUE(ReadFile(rx.Inbox() / "big.bin") == bytes);
    Figure("obexd -> Lumisend, 20 MiB, TimerInterval=" + std::to_string(interval), k20MiB,
           SessionSeconds(run), reference);
    EXPECT_EQ(rx.Stop(), 0);
  }
}

// Two Lumisends on one bluetoothd: the first receives, the second (whose
// receiving side finds Object Push taken by the first) sends it a tree with
// non-ASCII names and file times.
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
  // The receiver gives the file its name once it is whole.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(rx.Inbox() / "big.bin"); }, 300s))
      << tx.Log() << rx.Log();
  Figure("Lumisend -> Lumisend, 20 MiB, TimerInterval=50", k20MiB, Seconds(began));
  EXPECT_TRUE(tx.WaitIdle());
  EXPECT_TRUE(ReadFile(rx.Inbox() / "big.bin") == ReadFile(tmp_.path / "big.bin"));
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{3048});
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::interop
