// A real Lumisend sends one set of items over TCP to each OBEX server of
// openobex-apps, moved to a loopback port by the port shim; what each server
// stores in its directory is compared with what was sent.
//
// Quirks of the peers:
// - Both store an empty file as nothing ("a PUT without a body").
// - Both ignore the Time header, so stored files carry the time of writing.
// - obex_test answers SETPATH with success but does not change folder: a tree
//   arrives flat and Lumisend shows nothing.
// - obex_tcp refuses SETPATH, so Lumisend shows "Transfer of last item
//   failed." once for each folder step (into and out of every folder) and
//   goes on; the files of the tree still arrive, flat.
// - Both keep only the low byte of each UTF-16 unit of a name, so a name
//   arrives in Latin-1 ("Grüße" as the bytes 47 72 FC DF 65).
// - obex_tcp serves one connection and then ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Harness.h"

namespace lumi::interop {
namespace {

struct Peer {
  const char* program;
  int setpathFailures;  // 3043 boxes for the tree's folder steps
};

class SendToObexServer : public ::testing::TestWithParam<Peer> {};

TEST_P(SendToObexServer, StoresWhatItCan) {
  const Peer& peer = GetParam();
  if (Which(peer.program).empty()) GTEST_SKIP() << "openobex-apps is not installed";
  ASSERT_EQ(access((BinDir() + "/portshim.so").c_str(), R_OK), 0);
  TempRoot tmp;
  const fs::path src = tmp.path / "src", store = tmp.path / "store";
  fs::create_directories(src / "tree" / "sub" / "hollow");
  fs::create_directories(store);
  const std::string hello = "Hello, peer.\n", a = RandomBytes(1500, 1), b = RandomBytes(5000, 2),
                    c = RandomBytes(9, 3), big = RandomBytes(300 * 1024, 4),
                    umlaut = RandomBytes(1100, 5), inner = RandomBytes(2048, 6),
                    deep = RandomBytes(4000, 7);
  WriteFile(src / "hello.txt", hello);
  WriteFile(src / "a.bin", a);
  WriteFile(src / "b.bin", b);
  WriteFile(src / "c.txt", c);
  WriteFile(src / "empty.txt", "");
  WriteFile(src / "big.bin", big);
  WriteFile(src / "Grüße.txt", umlaut);
  WriteFile(src / "tree" / "inner.txt", inner);
  WriteFile(src / "tree" / "sub" / "deep.bin", deep);

  ObexServer server(peer.program, store, FreeLoopbackPort());
  ASSERT_TRUE(server.Ready()) << server.Log();
  Lumi lumi(tmp.path, "tx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  o.peerPort = server.Port();
  for (const char* name :
       {"hello.txt", "a.bin", "b.bin", "c.txt", "empty.txt", "big.bin", "Grüße.txt", "tree"})
    o.args.push_back((src / name).string());
  ASSERT_TRUE(lumi.Start(o)) << lumi.Log();
  ASSERT_TRUE(lumi.WaitIdle(60s));

  const Tree expected = {{"hello.txt", FileEntry(hello)},
                         {"a.bin", FileEntry(a)},
                         {"b.bin", FileEntry(b)},
                         {"c.txt", FileEntry(c)},
                         {"big.bin", FileEntry(big)},
                         {"Gr\xFC\xDF"
                          "e.txt",
                          FileEntry(umlaut)},
                         {"inner.txt", FileEntry(inner)},
                         {"deep.bin", FileEntry(deep)}};
  EXPECT_EQ(Diff(expected, Snapshot(store), false), "") << server.Log();
  EXPECT_EQ(lumi.BoxIds(), std::vector<int>(size_t(peer.setpathFailures), 3043));

  // Lumisend goes on serving: a file pushed to it after all this arrives.
  if (!Which("obexftp").empty()) {
    WriteFile(tmp.path / "after.txt", hello);
    EXPECT_TRUE(Obexftp(o.listenPort, {"-p", "after.txt"}, tmp.path).Done("after.txt"));
    EXPECT_EQ(ReadFile(lumi.Inbox() / "after.txt"), hello);
  }
  EXPECT_EQ(lumi.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, SendToObexServer,
                         ::testing::Values(Peer{"obex_test", 0}, Peer{"obex_tcp", 6}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace lumi::interop
