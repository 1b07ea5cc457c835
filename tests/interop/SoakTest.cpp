// Many sessions in a row: Lumisend sending to another Lumisend (a file and a
// small tree in turn), then obexftp pushing to Lumisend (the same in turn).
// Every object must arrive identical, and after the run no descriptor,
// memory or temporary file may be left behind. LUMISEND_SOAK_SESSIONS sets
// the count (default 200; for example 1000 on demand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Harness.h"

namespace lumi::interop {
namespace {

int Sessions() {
  const char* n = std::getenv("LUMISEND_SOAK_SESSIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 200;
}

// Resident memory may settle a little as the heap finds its shape; a leak
// of even a few hundred bytes per session shows well above this.
constexpr long kRssSlackKb = 3 * 1024;
constexpr int kWarmUp = 5;

struct Usage {
  int fds;
  long rssKb;
};

// Connections at a local TCP port other than the listener that some process
// still holds (a socket no descriptor refers to has inode 0).
int HeldTcpConnections(int port) {
  int n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || state == "0A" || inode == "0") continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) ++n;
    }
  }
  return n;
}

// Taken once the process has closed its side of every connection: the
// window connections of our own idle checks and, given a port, the last
// peer's link (closed after the peer has gone).
Usage Measure(const Lumi& lumi, int port = 0) {
  EXPECT_TRUE(WaitUntil(
      [&] { return lumi.WindowConnections() == 0 && (!port || HeldTcpConnections(port) == 0); },
      10s));
  return {lumi.FdCount(), lumi.RssKb()};
}

std::string Leftovers(const fs::path& dir) {
  std::string names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names += it->path().string() + " ";
  return names;
}

Lumi::Options WithTmp(Lumi& lumi, Lumi::Options o) {
  fs::create_directories(lumi.Dir() / "tmp");
  o.env.push_back("TMPDIR=" + (lumi.Dir() / "tmp").string());
  return o;
}

TEST(Soak, SendingSessionsBetweenTwoLumisends) {
  const int sessions = Sessions();
  TempRoot tmp;
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "file.bin", RandomBytes(30000, 1));
  fs::create_directories(src / "tree" / "sub" / "empty");
  WriteFile(src / "tree" / "a.txt", RandomBytes(100, 2));
  WriteFile(src / "tree" / ".dot", RandomBytes(10, 3));
  WriteFile(src / "tree" / "sub" / "Grüße.bin", RandomBytes(5000, 4));
  WriteFile(src / "tree" / "sub" / "zero", "");
  const Tree file = {{"file.bin", Snapshot(src)["file.bin"]}};
  Tree tree;
  for (const auto& [rel, e] : Snapshot(src))
    if (rel.rfind("tree", 0) == 0) tree[rel] = e;

  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options o;
  o.transport = "local";
  o.room = (tmp.path / "room").string();
  ASSERT_TRUE(rx.Start(WithTmp(rx, o))) << rx.Log();
  ASSERT_TRUE(tx.Start(WithTmp(tx, o))) << tx.Log();
  fs::create_directories(rx.Inbox());

  Usage txStart{}, rxStart{};
  for (int i = 0; i < sessions + kWarmUp; ++i) {
    if (i == kWarmUp) {
      txStart = Measure(tx);
      rxStart = Measure(rx);
    }
    const bool isTree = i % 2 == 1;
    const Tree& want = isTree ? tree : file;
    ASSERT_TRUE(tx.Queue((src / (isTree ? "tree" : "file.bin")).string()));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return rx.SessionsEnded() > i && tx.Idle() &&
                 Diff(want, Snapshot(rx.Inbox()), true).empty();
        },
        30s))
        << "session " << i << "\n"
        << Diff(want, Snapshot(rx.Inbox()), true) << tx.Log() << rx.Log();
    ClearDir(rx.Inbox());
  }
  const Usage txEnd = Measure(tx), rxEnd = Measure(rx);
  EXPECT_EQ(txEnd.fds, txStart.fds);
  EXPECT_EQ(rxEnd.fds, rxStart.fds);
  EXPECT_LT(txEnd.rssKb - txStart.rssKb, kRssSlackKb);
  EXPECT_LT(rxEnd.rssKb - rxStart.rssKb, kRssSlackKb);
  std::cerr << "tx fds " << txStart.fds << " -> " << txEnd.fds << ", rss " << txStart.rssKb
            << " -> " << txEnd.rssKb << " kB; rx fds " << rxStart.fds << " -> " << rxEnd.fds
            << ", rss " << rxStart.rssKb << " -> " << rxEnd.rssKb << " kB\n";
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(Leftovers(tx.Dir() / "tmp") + Leftovers(rx.Dir() / "tmp"), "");
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

TEST(Soak, ReceivingSessionsFromObexftp) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  const int sessions = Sessions();
  TempRoot tmp;
  const fs::path src = tmp.path / "src";
  fs::create_directories(src / "d");
  const std::string one = RandomBytes(30000, 1), two = RandomBytes(2000, 2);
  WriteFile(src / "file.bin", one);
  WriteFile(src / "d" / "two.bin", two);
  WriteFile(src / "d" / "zero", "");
  const Tree wantFile = {{"file.bin", FileEntry(one)}};
  const Tree wantTree = {
      {"d", DirEntry()}, {"d/two.bin", FileEntry(two)}, {"d/zero", FileEntry("")}};

  Lumi rx(tmp.path, "rx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  ASSERT_TRUE(rx.Start(WithTmp(rx, o))) << rx.Log();
  fs::create_directories(rx.Inbox());

  Usage start{};
  for (int i = 0; i < sessions + kWarmUp; ++i) {
    if (i == kWarmUp) start = Measure(rx, o.listenPort);
    const bool isTree = i % 2 == 1;
    const std::vector<std::string> ops =
        isTree ? std::vector<std::string>{"-c", "d", "-p", "d/two.bin", "d/zero"}
               : std::vector<std::string>{"-p", "file.bin"};
    const ObexftpRun run = Obexftp(o.listenPort, ops, src);
    const Tree& want = isTree ? wantTree : wantFile;
    // obexftp sends no Time header: names and bytes only. It ends after its
    // DISCONNECT was answered, which comes after every item is in place.
    ASSERT_EQ(Diff(want, Snapshot(rx.Inbox()), false), "") << "session " << i << "\n" << run.output;
    ClearDir(rx.Inbox());
  }
  const Usage end = Measure(rx, o.listenPort);
  EXPECT_EQ(end.fds, start.fds);
  EXPECT_LT(end.rssKb - start.rssKb, kRssSlackKb);
  std::cerr << "rx fds " << start.fds << " -> " << end.fds << ", rss " << start.rssKb << " -> "
            << end.rssKb << " kB\n";
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(Leftovers(rx.Dir() / "tmp"), "");
  EXPECT_EQ(rx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::interop
