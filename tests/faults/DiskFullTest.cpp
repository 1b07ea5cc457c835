// The disk fills while Lumisend receives: the receiving process runs with
// RLIMIT_FSIZE, so a write past the limit fails (Lumisend ignores SIGXFSZ,
// which would otherwise end it). The item is refused with "unable to write
// out data", the partial file is deleted, a file it was replacing stays as
// it was, and the next transfer is served.
#include <gtest/gtest.h>
#include <unistd.h>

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

// A file system that is really full: the inbox is a small tmpfs of the
// receiving process's own (a mount namespace). An object whose Length cannot
// fit is refused at its first packet, and one without a Length that fills
// the disk gets Database Full before the link ends, not a dropped link.
TEST(DiskFull, AFullFileSystemIsAnsweredBeforeTheLinkEnds) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  const std::string unshare = Which("unshare");
  const std::string own = geteuid() == 0 ? "-m" : "-Urm";
  if (unshare.empty() ||
      Child({unshare, own, "/bin/sh", "-c", "mount -t tmpfs none /mnt"}, {}).Wait(10s) != 0)
    GTEST_SKIP() << "no mount namespace of our own here";
  TempRoot tmp;
  Lumi rx(tmp.path, "rx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  fs::create_directories(rx.Inbox());
  o.launcher = {unshare,
                own,
                "/bin/sh",
                "-c",
                "mount -t tmpfs -o size=1m,mode=0755 lumi-full \"$0\" && exec \"$@\"",
                rx.Inbox().string()};
  ASSERT_TRUE(rx.Start(o)) << rx.Log();
  const fs::path inbox =
      fs::path("/proc/" + std::to_string(rx.Pid()) + "/root") / rx.Inbox().relative_path();

  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "big.bin", RandomBytes(2 << 20, 1));
  ObexftpRun run = Obexftp(o.listenPort, {"-p", "big.bin"}, src);
  EXPECT_FALSE(run.Done("big.bin")) << run.output;
  EXPECT_NE(run.output.find("return code 96"), std::string::npos) << run.output;  // 0xE0
  ASSERT_TRUE(rx.WaitIdle(20s));

  RawPeer peer;
  ASSERT_TRUE(peer.Connect(o.listenPort));
  ASSERT_TRUE(peer.Write(ConnectRequest(0xFFFF)));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
  ASSERT_TRUE(peer.Write(ObexPacket(0x02, NameHeader("filler.bin"))));
  uint8_t answer = uint8_t(peer.ReadPacket(5s)[0]);
  for (int i = 0; i < 64 && answer == 0x90; ++i) {
    ASSERT_TRUE(peer.Write(ObexPacket(0x02, BodyHeader(0x48, RandomBytes(50000, unsigned(i))))));
    const std::string p = peer.ReadPacket(5s);
    ASSERT_FALSE(p.empty()) << "the link ended without an answer";
    answer = uint8_t(p[0]);
  }
  EXPECT_EQ(answer, 0xE0);
  EXPECT_TRUE(peer.Closed(5s));
  ASSERT_TRUE(rx.WaitIdle(20s));
  EXPECT_EQ(rx.BoxIds(), (std::vector<int>{3059, 3059}));
  // The box keeps its text and says in its detail which file did not fit
  // and that the disk is full, one refused at once for its Length, one when
  // the disk filled; standard error says the same.
  const std::vector<std::string> boxes = rx.Answers();
  const std::string full = "No space left on device";
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("/big.bin: " + full + " (2097152 bytes announced"), std::string::npos)
      << boxes[0];
  EXPECT_NE(boxes[1].find("/filler.bin: " + full), std::string::npos) << boxes[1];
  EXPECT_NE(rx.Log().find("lumisend: Lumisend is unable to write out data for this item. "
                          "Transfer terminated. ("),
            std::string::npos)
      << rx.Log();

  // Nothing is left of either, and a file that fits still comes in.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(inbox, ec)) << ec.message();
  WriteFile(src / "small.bin", "fits");
  EXPECT_TRUE(Obexftp(o.listenPort, {"-p", "small.bin"}, src).Done("small.bin"));
  EXPECT_EQ(ReadFile(inbox / "small.bin"), "fits");
  EXPECT_EQ(rx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::faults
