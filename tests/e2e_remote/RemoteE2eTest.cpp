/*
 * Drives running Lumisend processes from outside and checks that the tool's exit codes and output,
 * the shared status blocks and the auto-answer lines tell the same story. Commands go through the
 * command-line tool or, where the tool would interfere, as frames sent straight to the process.
 * Sends in tests that do not call StartBeta find no peer, so they search for a while and then
 * fail. Option and inbox commands need an attach first, and waiting for a result needs the
 * matching event to have been part of that attach.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "RemoteFixture.h"
#include "control/ObjectNames.h"
#include "control/RemoteShared.h"

using namespace lumi;
using lumi::test::Profile;
using lumi::test::ToolRun;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::Field;
using test::RemoteE2e;
using test::WaitUntil;

// No peer is started, so the queued file keeps the sender searching. WaitBusy comes first because
// the refusals, exit 4 from the tool, are expected only while that search runs.
TEST_F(RemoteE2e, AttachAndCloseAreRefusedWhileASendIsSearching) {
  ASSERT_TRUE(alpha->Queue(file));
  ASSERT_TRUE(WaitBusy(*alpha));

  ToolRun attach = alpha->Tool({"attach", "--client-event"});
  EXPECT_EQ(attach.exit, 4) << attach.err;
  EXPECT_EQ(alpha->Tool({"query"}).out, "detached\n");
  ToolRun close = alpha->Tool({"close"});
  EXPECT_EQ(close.exit, 4);
  EXPECT_NE(close.err.find("in progress"), std::string::npos) << close.err;
  EXPECT_TRUE(alpha->Running());

  EXPECT_EQ(alpha->Tool({"cancel-send"}).exit, 0);
  // The close is asked for again only after the cancelled send has wound down; asked earlier, it
  // could meet the same refusal as above.
  ASSERT_TRUE(WaitIdle(*alpha));
  EXPECT_EQ(alpha->Tool({"close"}).exit, 0);
  EXPECT_EQ(alpha->WaitExit(15s), std::optional<int>(0));
}

TEST_F(RemoteE2e, UnsafeOrIncompleteBlocksAreRefused) {
  using test::ControllerObjects;
  // Each setup spoils one thing. The first makes the control block and no status blocks; the
  // others make the full set and then redo one object with mode 0666, with owner 4242, or one byte
  // short.
  const std::function<void()> setups[] = {
      [&] { objects.CreateRaw(kControlObject, {ControlBlock::kSize}); },
      [&] {
        objects.CreateBlocks();
        objects.CreateRaw(kControlObject, {ControlBlock::kSize, 0666});
      },
      [&] {
        objects.CreateBlocks();
        objects.CreateRaw(kServerStatusObject, {StatusBlock::kSize, 0600, 4242});
      },
      [&] {
        objects.CreateBlocks();
        objects.CreateRaw(kClientStatusObject, {StatusBlock::kSize - 1});
      },
  };
  int i = 0;
  for (const auto& setup : setups) {
    // Starts each case from nothing, so an object left by the case before cannot complete or spoil
    // the set.
    objects.RemoveAll();
    setup();
    // Straight to Lumisend: the tool would refuse these objects itself.
    EXPECT_EQ(alpha->Send(WM_REMOTE_ATTACH, 1, 1), 1) << "case " << i;
    EXPECT_EQ(alpha->Tool({"query"}).out, "detached\n") << "case " << i;
    // --no-create makes the tool judge the objects as they stand; a plain attach would make the
    // missing ones itself.
    ToolRun attach = alpha->Tool({"--no-create", "attach"});
    EXPECT_EQ(attach.exit, 3) << "case " << i << ": " << attach.err;
    ++i;
  }
  // Nor does the tool take over a stranger's object when it creates the rest.
  setups[2]();
  ToolRun attach = alpha->Tool({"attach"});
  EXPECT_EQ(attach.exit, 3);
  EXPECT_NE(attach.err.find("another user"), std::string::npos) << attach.err;
  EXPECT_EQ(alpha->Tool({"query"}).out, "detached\n");
}

TEST_F(RemoteE2e, FailedSendWithoutClientEventIsStillPublished) {
  objects.CreateBlocks();
  // The last argument asks for the client event: 0 attaches without it, where the refused attaches
  // above passed 1.
  ASSERT_EQ(alpha->Send(WM_REMOTE_ATTACH, 1, 0), 0);
  EXPECT_EQ(alpha->Tool({"query"}).out, "attached\n");
  ToolRun send = alpha->Tool({"--no-create", "send", file});
  ASSERT_EQ(send.exit, 0) << send.err;
  // No event to wait on: watch the view.
  ASSERT_TRUE(WaitUntil([&] { return objects.ReadStatus(Side::Client).state() == RS_ERROR; }, 40s));
  EXPECT_EQ(objects.ReadStatus(Side::Client).errorCode(), RC_NO_PEER);
  EXPECT_TRUE(alpha->Answers().empty());

  // The first request shows the publication, the next the engine's record,
  // which the end of the session has zeroed.
  ToolRun first = alpha->Tool({"--no-create", "status", "client"});
  // The tool prints the numbers behind the names: state 1 is the RS_ERROR awaited above, and
  // errorCode 2 is RC_NO_PEER.
  EXPECT_EQ(Field(first.out, "state"), "1") << first.out << first.err << first.exit;
  EXPECT_EQ(Field(first.out, "errorCode"), "2");
  ToolRun second = alpha->Tool({"--no-create", "status", "client"});
  EXPECT_EQ(Field(second.out, "state"), "0") << second.out << second.err << second.exit;
  EXPECT_EQ(Field(second.out, "itemText"), "\"\"");
}

// Another user makes objects at every name that could be guessed (the bases
// with our user id, with or without a suffix from an earlier start) before
// the controller runs. Lumisend's names carry random bits of this start that
// only the owner of its runtime directory can read, so the controller still
// attaches; the next start picks new ones.
TEST_F(RemoteE2e, AStrangerCannotTakeTheObjectNamesFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make objects of another user";
  // Taken before the restart, both to occupy the old names and to compare them with the new ones
  // at the end.
  const ObjectNames before = objects.Names();
  std::vector<std::string> squatted;
  for (const char* base : {kControlObject, kClientStatusObject, kServerStatusObject}) {
    squatted.push_back(std::string(base) + "." + std::to_string(geteuid()));
    squatted.push_back(before.Of(base));  // as if it had leaked from the last start
  }
  ASSERT_EQ(alpha->Stop(), 0);
  for (const std::string& name : squatted) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchown(fd, 4242, gid_t(-1)), 0);
    close(fd);
  }
  ASSERT_TRUE(Start(*alpha)) << alpha->Log();
  // Points the fixture at the names of the new start. Without this it would still hold the old
  // ones, and the comparison below would set them against themselves.
  objects.UseNamesIn(alpha->SocketDir().string());
  struct stat st {};
  ASSERT_EQ(stat((alpha->SocketDir() / "objects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* base : {kControlObject, kClientStatusObject, kServerStatusObject,
                           kClientEventObject, kServerEventObject})
    EXPECT_NE(objects.Names().Of(base), before.Of(base)) << base;

  ToolRun attach = alpha->Tool({"attach"});
  EXPECT_EQ(attach.exit, 0) << attach.err;
  EXPECT_EQ(alpha->Tool({"query"}).out, "attached\n");
  // Shows that the attach really took hold, since get-options fails with exit 1 on a detached
  // instance.
  EXPECT_EQ(alpha->Tool({"get-options"}).exit, 0);
  EXPECT_EQ(alpha->Tool({"detach"}).exit, 0);
  // POSIX shared memory outlives the process that made it, so the names have to be removed by
  // hand.
  for (const std::string& name : squatted) shm_unlink(name.c_str());
}

TEST_F(RemoteE2e, FailedSendWakesAWaitingControllerWithCodeTwo) {
  ASSERT_EQ(alpha->Tool({"attach"}).exit, 0);
  ToolRun send = alpha->Tool({"send", file, "--wait", "--timeout", "60"});
  EXPECT_EQ(send.exit, 5) << send.err;
  // The tool prints other text ahead of the record, so the fields are looked up from the first
  // brace on.
  std::string record = send.out.substr(send.out.find('{'));
  EXPECT_EQ(Field(record, "state"), "1") << send.out;
  EXPECT_EQ(Field(record, "errorCode"), "2");
  // The message is evaluated only when the check fails, so front() is reached only with a line to
  // show.
  EXPECT_TRUE(alpha->Answers().empty()) << alpha->Answers().front();
}

TEST_F(RemoteE2e, SecondAttachWithoutClientEventKeepsTheBlocks) {
  ASSERT_EQ(alpha->Tool({"attach"}).exit, 0);
  // The value is a marker: had the second attach made the blocks anew, 0x5 would not be read back.
  ASSERT_EQ(alpha->Tool({"set-options", "0x5"}).exit, 0);
  ASSERT_EQ(alpha->Tool({"attach", "--no-client-event"}).exit, 0);
  EXPECT_EQ(alpha->Tool({"get-options"}).out, "0x5\n");
  ASSERT_EQ(alpha->Tool({"send", file}).exit, 0);
  ASSERT_TRUE(WaitUntil([&] { return objects.ReadStatus(Side::Client).state() == RS_ERROR; }, 40s));
  // Published, but the event was closed by the second attach.
  EXPECT_EQ(objects.Event(Side::Client).Value(), 0);
}

TEST_F(RemoteE2e, InboxAndOptions) {
  ASSERT_EQ(alpha->Tool({"attach", "--no-server-event"}).exit, 0);
  // Neither new nor inbox exists yet, so set-inbox has to make both levels; the trailing slash it
  // is given does not come back from get-inbox.
  std::string inbox = root + "/new/inbox";
  ToolRun set = alpha->Tool({"set-inbox", inbox + "/"});
  ASSERT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(alpha->Tool({"get-inbox"}).out, inbox + "\n");
  EXPECT_TRUE(fs::is_directory(inbox));

  ToolRun relative = alpha->Tool({"set-inbox", "Incoming"});
  EXPECT_EQ(relative.exit, 1);
  EXPECT_NE(relative.err.find("absolute"), std::string::npos) << relative.err;
  EXPECT_EQ(alpha->Tool({"get-inbox"}).out, inbox + "\n");

  ASSERT_EQ(alpha->Tool({"set-options", "0x5"}).exit, 0);
  EXPECT_EQ(alpha->Tool({"get-options"}).out, "0x5\n");
  // Options are replaced, not merged: 2 after 0x5 reads back as 0x2, where merging would give 0x7.
  // Input may be decimal, output is hexadecimal.
  ASSERT_EQ(alpha->Tool({"set-options", "2"}).exit, 0);
  EXPECT_EQ(alpha->Tool({"get-options"}).out, "0x2\n");

  // Attached without the server event: nothing will wake the wait.
  ToolRun wait = alpha->Tool({"wait-receive", "--timeout", "0.3"});
  EXPECT_EQ(wait.exit, 6);
  EXPECT_NE(wait.err.find("timed out after 0.3 s"), std::string::npos) << wait.err;
  EXPECT_NE(wait.err.find("server event only while attached with it"), std::string::npos)
      << wait.err;

  EXPECT_EQ(alpha->Tool({"detach"}).exit, 0);
  EXPECT_EQ(alpha->Tool({"get-options"}).exit, 1);
}

// The same seed gives the same bytes, each the low byte of one generator value; size 0 leaves an
// empty file.
void WriteFile(const fs::path& path, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(char(rng()));
}

// Relative paths and contents of everything below dir.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      // The trailing slash keeps a directory apart from an empty file of the same name and makes
      // empty directories count: sub/empty appears as "sub/empty/" with no contents.
      tree[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

TEST_F(RemoteE2e, DirectoryReachesASecondProfileWhole) {
  StartBeta();
  fs::path src = fs::path(root) / "outbox" / "tree";
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directories(src / "sub" / "empty");
  WriteFile(src / "a.txt", 0, 1);
  WriteFile(src / "sub" / "big.bin", 200000, 2);
  WriteFile(src / "sub" / "deeper" / "c.txt", 4096, 3);
  WriteFile(src / ".dotfile", 10, 4);

  // A plain attach gives send --wait the event it waits for.
  ASSERT_EQ(alpha->Tool({"attach"}).exit, 0);
  ToolRun send = alpha->Tool({"send", src.string(), "--wait", "--timeout", "120"});
  ASSERT_EQ(send.exit, 0) << send.out << send.err << "\nbeta log:\n" << beta->Log();
  std::string record = send.out.substr(send.out.find('{'));
  EXPECT_EQ(Field(record, "state"), "5") << record;

  fs::path arrived = beta->Inbox() / "tree";
  auto expected = Tree(src);
  // The sender's success may be reported before the receiver's files are all in place, hence the
  // wait. The exists check goes first because the directory iterator throws on a missing path.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(arrived) && Tree(arrived) == expected; }, 10s))
      << "beta log:\n"
      << beta->Log();
  EXPECT_TRUE(alpha->Answers().empty());
}

}  // namespace

namespace {

// beta attaches before alpha queues the file, so the server event is there when the item arrives.
// The record then describes the received copy: its full path in beta's inbox, its 8 bytes and the
// sender's name.
TEST_F(RemoteE2e, WaitReceiveReportsTheItemThatArrived) {
  StartBeta();
  ASSERT_EQ(beta->Tool({"attach"}).exit, 0);
  ASSERT_TRUE(alpha->Queue(file));
  ToolRun wait = beta->Tool({"wait-receive", "--timeout", "60"});
  ASSERT_EQ(wait.exit, 0) << wait.out << wait.err << "\nbeta log:\n" << beta->Log();
  EXPECT_EQ(Field(wait.out, "state"), "5") << wait.out;
  EXPECT_EQ(Field(wait.out, "itemText"), "\"" + (beta->Inbox() / "report.txt").string() + "\"");
  EXPECT_EQ(Field(wait.out, "itemSize"), "8");
  EXPECT_EQ(Field(wait.out, "peerName"), "\"alpha\"");
  // Received in remote mode: nothing was asked or shown.
  EXPECT_TRUE(beta->Answers().empty());
}

}  // namespace
