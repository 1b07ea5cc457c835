// obexftp pushing to a real Lumisend over the TCP transport. Peer quirks:
// obexftp exits 255 even when its last operation succeeded, so each object is
// judged by its own "Sending ..." line ending in "done"; it sends no Time
// header, so only names and bytes are compared; "-c DIR" is a SETPATH that
// creates the folder and stays in it, so folders nest in command-line order.
#include <gtest/gtest.h>

#include "Harness.h"

namespace lumi::interop {
namespace {

struct PushCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;  // path below the source, bytes
  std::vector<std::string> ops;                            // obexftp operations
  std::vector<std::string> done;                           // objects reported done
  Tree expected;                                           // the inbox afterwards
};

std::vector<PushCase> Cases() {
  const std::string small = "Hello, Lumisend.\n";
  const std::string a = RandomBytes(1500, 1), b = RandomBytes(5000, 2), c = RandomBytes(10, 3);
  const std::string big = RandomBytes(300 * 1024, 4);
  const std::string x = RandomBytes(2100, 5), y = RandomBytes(700, 6), z = RandomBytes(3, 7);
  return {
      {"one file",
       {{"hello.txt", small}},
       {"-p", "hello.txt"},
       {"hello.txt"},
       {{"hello.txt", FileEntry(small)}}},
      {"three files",
       {{"a.bin", a}, {"b.bin", b}, {"c.txt", c}},
       {"-p", "a.bin", "b.bin", "c.txt"},
       {"a.bin", "b.bin", "c.txt"},
       {{"a.bin", FileEntry(a)}, {"b.bin", FileEntry(b)}, {"c.txt", FileEntry(c)}}},
      {"empty file", {{"empty", ""}}, {"-p", "empty"}, {"empty"}, {{"empty", FileEntry("")}}},
      {"300 KB", {{"big.bin", big}}, {"-p", "big.bin"}, {"big.bin"}, {{"big.bin", FileEntry(big)}}},
      {"non-ASCII name",
       {{"Grüße – 日本.txt", small}},
       {"-p", "Grüße – 日本.txt"},
       {"Grüße – 日本.txt"},
       {{"Grüße – 日本.txt", FileEntry(small)}}},
      {"folders made by the client",
       {{"top/x.bin", x}, {"top/Ünter/y.bin", y}, {"top/Ünter/tief/z", z}},
       {"-c", "top", "-p", "top/x.bin", "-c", "Ünter", "-p", "top/Ünter/y.bin", "-c", "tief", "-p",
        "top/Ünter/tief/z"},
       {"top", "top/x.bin", "Ünter", "top/Ünter/y.bin", "tief", "top/Ünter/tief/z"},
       {{"top", DirEntry()},
        {"top/x.bin", FileEntry(x)},
        {"top/Ünter", DirEntry()},
        {"top/Ünter/y.bin", FileEntry(y)},
        {"top/Ünter/tief", DirEntry()},
        {"top/Ünter/tief/z", FileEntry(z)}}},
  };
}

TEST(ObexftpPush, EachCaseArrivesWithItsNamesAndBytes) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  TempRoot tmp;
  Lumi lumi(tmp.path, "rx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  ASSERT_TRUE(lumi.Start(o)) << lumi.Log();

  int n = 0;
  for (const PushCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    const fs::path src = tmp.path / ("src" + std::to_string(n++));
    for (const auto& [rel, bytes] : c.files) {
      fs::create_directories((src / rel).parent_path());
      WriteFile(src / rel, bytes);
    }
    ObexftpRun run = Obexftp(o.listenPort, c.ops, src);
    for (const std::string& name : c.done)
      EXPECT_TRUE(run.Done(name)) << name << "\n" << run.output;
    // obexftp ends after its DISCONNECT was answered, and Lumisend answers
    // it only once every item is in place: the session is over, and the
    // dispatch program runs for it.
    EXPECT_TRUE(lumi.WaitSessionsEnded(n, 10s)) << lumi.SessionsEnded() << "\n" << run.output;
    EXPECT_EQ(Diff(c.expected, Snapshot(lumi.Inbox()), false), "");
    EXPECT_EQ(lumi.BoxIds(), std::vector<int>{});
    ClearDir(lumi.Inbox());
  }
  EXPECT_EQ(lumi.Stop(), 0);
}

}  // namespace
}  // namespace lumi::interop
