// A real Lumisend sends to a push server as strict as the stacks built on
// the Java OBEX API, which drop the connection at any header they do not
// know (lumi_strict_obex_server, beside the tests). With Single Response
// Mode left on:
// - over TCP the server is only an address, is offered nothing, and gets
//   everything;
// - on the local medium it passes for a Lumisend, is offered the mode once,
//   drops the link at the offer, and gets that file again without it, the
//   folders it had entered first; it is offered nothing more.
// LXDRV_SINGLERESPONSE=0 in the sender's environment offers nothing at all.
// The server ignores the Time header, so only names and bytes are compared.
#include <gtest/gtest.h>

#include <sstream>

#include "Harness.h"

namespace lumi::interop {
namespace {

class StrictServer {
 public:
  StrictServer(const fs::path& root, std::vector<std::string> env)
      : store_(root / "store"), log_(root / "strict.log") {
    fs::create_directories(store_);
    SpawnOptions so;
    env.push_back("LUMISEND_DRIVER=" + BinDir() + "/lxdrv.so");
    env.push_back("LXDRV_NICKNAME=strict");
    so.env = env;
    so.unsetPrefixes = {"XDG_", "LXDRV_", "LUMISEND_"};
    so.output = log_.string();
    child_ = Child({BinDir() + "/lumi_strict_obex_server", store_.string()}, so);
    ready_ = WaitUntil([&] { return Lines("ready") == 1; }, 10s);
  }
  bool Ready() const { return ready_; }
  const fs::path& Store() const { return store_; }
  std::string Log() const { return ReadFile(log_); }
  // Lines of the log that begin with prefix.
  int Lines(const std::string& prefix) const {
    std::istringstream in(Log());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // Requests that carried an SRM header (0x97).
  int Offers() const {
    std::istringstream in(Log());
    int n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.rfind("request ", 0) == 0 && (line + " ").find(" 97 ") != std::string::npos;
    return n;
  }

 private:
  fs::path store_, log_;
  Child child_;
  bool ready_ = false;
};

struct Sent {
  std::vector<std::string> args;
  Tree expected;
};

Sent MakeItems(const fs::path& src) {
  const std::string hello = "Hello, strict peer.\n", big = RandomBytes(300 * 1024, 1),
                    inner = RandomBytes(2048, 2), deep = RandomBytes(40000, 3);
  fs::create_directories(src / "tree" / "sub");
  WriteFile(src / "tree" / "inner.txt", inner);
  WriteFile(src / "tree" / "sub" / "deep.bin", deep);
  WriteFile(src / "big.bin", big);
  WriteFile(src / "hello.txt", hello);
  WriteFile(src / "empty.txt", "");
  Sent s;
  for (const char* name : {"tree", "big.bin", "hello.txt", "empty.txt"})
    s.args.push_back((src / name).string());
  s.expected = {{"tree", DirEntry()},        {"tree/inner.txt", FileEntry(inner)},
                {"tree/sub", DirEntry()},    {"tree/sub/deep.bin", FileEntry(deep)},
                {"big.bin", FileEntry(big)}, {"hello.txt", FileEntry(hello)},
                {"empty.txt", FileEntry("")}};
  return s;
}

TEST(StrictPeer, OverTcpItIsOfferedNothingAndGetsEverything) {
  TempRoot tmp;
  const Sent items = MakeItems(tmp.path / "src");
  const int port = FreeLoopbackPort();
  StrictServer server(tmp.path,
                      {"LXDRV_TRANSPORT=tcp", "LXDRV_LISTEN=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(server.Ready()) << server.Log();
  Lumi tx(tmp.path, "tx");
  Lumi::Options o;
  o.peerPort = port;
  o.args = items.args;
  ASSERT_TRUE(tx.Start(o)) << tx.Log();
  ASSERT_TRUE(tx.WaitIdle(60s));
  EXPECT_EQ(Diff(items.expected, Snapshot(server.Store()), false), "") << server.Log();
  EXPECT_EQ(server.Offers(), 0) << server.Log();
  EXPECT_EQ(server.Lines("dropped"), 0);
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx.Stop(), 0);
}

TEST(StrictPeer, OnTheLocalMediumTheOfferCostsOneLinkOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> env;  // the sender's
    int offers;
  } cases[] = {
      {"SRM on", {}, 1},
      {"LXDRV_SINGLERESPONSE=0", {"LXDRV_SINGLERESPONSE=0"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot tmp;
    const Sent items = MakeItems(tmp.path / "src");
    const fs::path room = tmp.path / "room";
    StrictServer server(tmp.path, {"LXDRV_TRANSPORT=local", "LXDRV_ROOM=" + room.string()});
    ASSERT_TRUE(server.Ready()) << server.Log();
    Lumi tx(tmp.path, "tx");
    Lumi::Options o;
    o.transport = "local";
    o.room = room.string();
    o.env = c.env;
    o.args = items.args;
    ASSERT_TRUE(tx.Start(o)) << tx.Log();
    ASSERT_TRUE(tx.WaitIdle(60s));
    EXPECT_EQ(Diff(items.expected, Snapshot(server.Store()), false), "") << server.Log();
    EXPECT_EQ(server.Offers(), c.offers) << server.Log();
    EXPECT_EQ(server.Lines("dropped"), c.offers);
    EXPECT_EQ(tx.BoxIds(), std::vector<int>{});

    // Remembered: the next transfer to it offers nothing.
    WriteFile(tmp.path / "later.bin", RandomBytes(90000, 4));
    ASSERT_TRUE(tx.Queue((tmp.path / "later.bin").string()));
    ASSERT_TRUE(WaitUntil([&] { return server.Lines("stored later.bin") == 1; }, 60s))
        << server.Log();
    EXPECT_TRUE(tx.WaitIdle(60s));
    EXPECT_EQ(ReadFile(server.Store() / "later.bin"), ReadFile(tmp.path / "later.bin"));
    EXPECT_EQ(server.Offers(), c.offers) << server.Log();
    EXPECT_EQ(tx.BoxIds(), std::vector<int>{});
    EXPECT_EQ(tx.Stop(), 0);
  }
}

}  // namespace
}  // namespace lumi::interop
