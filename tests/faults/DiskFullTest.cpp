// The disk fills while Lumisend receives: the receiving process runs with
// RLIMIT_FSIZE, so a write past the limit fails (Lumisend ignores SIGXFSZ,
// which would otherwise end it). The item is refused with "unable to write
// out data", the partial file is deleted, a file it was replacing stays as
// it was, and the next transfer is served.
#include <gtest/gtest.h>

#include "FaultKit.h"

namespace lumi::faults {
namespace {

TEST(DiskFull, WriteErrorKeepsTheOldFileAndTheProgram) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  TempRoot tmp;
  Lumi rx(tmp.path, "rx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  o.fileSizeLimit = 64 * 1024;
  const std::string old = RandomBytes(5000, 1), big = RandomBytes(200 * 1024, 2);
  fs::create_directories(rx.Inbox());
  WriteFile(rx.Inbox() / "kept.bin", old);
  ASSERT_TRUE(rx.Start(o)) << rx.Log();

  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "kept.bin", big);  // replaces the old one
  WriteFile(src / "new.bin", big);   // a new name
  for (const char* name : {"kept.bin", "new.bin"}) {
    SCOPED_TRACE(name);
    ObexftpRun run = Obexftp(o.listenPort, {"-p", name}, src);
    EXPECT_FALSE(run.Done(name)) << run.output;
    ASSERT_TRUE(rx.WaitIdle(20s));
    EXPECT_TRUE(rx.Running()) << rx.Log();
    EXPECT_EQ(ReadFile(rx.Inbox() / "kept.bin"), old);
    EXPECT_EQ(InboxNames(rx), "kept.bin");
  }
  EXPECT_EQ(rx.BoxIds(), (std::vector<int>{3059, 3059}));
  EXPECT_TRUE(ServesAPush(rx, o.listenPort, tmp.path / "after"));
  EXPECT_EQ(rx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::faults
