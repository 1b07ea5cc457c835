/*
 * Tests RemoteControl by passing messages straight to Handle, with real shared objects on the
 * controller's side and a recording fake as the window. A typical test creates the blocks,
 * attaches, writes the control block, sends a message, then checks the result code, the fake host,
 * the RemoteState and what the controller reads back. Blocks must exist before an attach can
 * succeed, and the control block must be filled before the message that uses it. Status records
 * travel from RemoteState into the shared status blocks, where ReadStatus copies them out.
 */
#include "remote/RemoteControl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ControllerObjects.h"
#include "FakeRemoteHost.h"

using namespace lumi;
using namespace lumi::test;
namespace fs = std::filesystem;

namespace {

class RemoteControlTest : public ::testing::Test {
 protected:
  int64_t Send(uint32_t message, int64_t wParam = 0, int64_t lParam = 0) {
    return control.Handle(message, wParam, lParam);
  }
  // The two flags travel as 1 or 0 in wParam and lParam and say which events Lumisend is to open.
  int64_t Attach(bool clientEvent, bool serverEvent) {
    return Send(WM_REMOTE_ATTACH, clientEvent, serverEvent);
  }
  // A request that needs the control block, after writing it as a
  // controller does.
  int64_t SendWithPath(uint32_t message, const std::string& path) {
    objects.Control().setPath(path);
    return Send(message);
  }

  ControllerObjects objects;
  RemoteState remote;
  FakeRemoteHost host{remote};
  // Built last because it takes the host, the state and the names declared above it.
  RemoteControl control{host, remote, objects.Names()};
};

TEST_F(RemoteControlTest, AttachWhileASessionIsOpenIsRefusedAndChangesNothing) {
  objects.CreateBlocks();
  // Each direction is tried alone, since either open session has to block an attach.
  for (int* open : {&host.ui.m_sendOpen, &host.ui.m_receiveOpen}) {
    *open = 1;
    EXPECT_EQ(Attach(true, true), REMOTE_BUSY);
    EXPECT_FALSE(remote.RemoteAttached);
    EXPECT_EQ(remote.shared, nullptr);
    EXPECT_TRUE(host.windowEnabled);
    // Fails because nothing is attached, which shows that the refused attach kept no control block
    // open.
    EXPECT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_FAILED);
    *open = 0;
  }
}

TEST_F(RemoteControlTest, AttachWithOnlyTheControlBlockFailsAndLeavesTheWindowEnabled) {
  objects.CreateRaw(kControlObject, {ControlBlock::kSize});
  EXPECT_EQ(Attach(false, false), REMOTE_FAILED);
  EXPECT_FALSE(remote.RemoteAttached);
  EXPECT_EQ(Send(WM_REMOTE_QUERY), 0);
  EXPECT_TRUE(host.windowEnabled);
  // The control block opened first was closed again.
  EXPECT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_FAILED);
  EXPECT_FALSE(control.LastError().empty());
}

TEST_F(RemoteControlTest, AttachAndDetachSwitchRemoteModeAndTheWindow) {
  objects.CreateBlocks();
  ASSERT_EQ(Attach(false, false), REMOTE_OK);
  EXPECT_TRUE(remote.RemoteAttached);
  EXPECT_NE(remote.shared, nullptr);
  EXPECT_FALSE(host.windowEnabled);
  // The answer to a query is 1 for attached and 0 for not; it is no result code.
  EXPECT_EQ(Send(WM_REMOTE_QUERY), 1);

  host.ui.m_sendOpen = 1;
  EXPECT_EQ(Send(WM_REMOTE_DETACH), REMOTE_BUSY);
  EXPECT_TRUE(remote.RemoteAttached);
  host.ui.m_sendOpen = 0;

  EXPECT_EQ(Send(WM_REMOTE_DETACH), REMOTE_OK);
  EXPECT_FALSE(remote.RemoteAttached);
  EXPECT_EQ(remote.shared, nullptr);
  EXPECT_TRUE(host.windowEnabled);
  // These requests need the shared blocks, so after a detach each must fail instead of using a
  // mapping that is gone.
  for (uint32_t m :
       {WM_REMOTE_GET_OPTIONS, WM_REMOTE_SET_OPTIONS, WM_REMOTE_GET_INBOX, WM_REMOTE_SET_INBOX,
        WM_REMOTE_SEND_FILE, WM_REMOTE_GET_CLIENT_STATUS, WM_REMOTE_GET_SERVER_STATUS})
    EXPECT_EQ(Send(m), REMOTE_FAILED) << std::hex << m;
  // Detaching when nothing is attached also succeeds.
  EXPECT_EQ(Send(WM_REMOTE_DETACH), REMOTE_OK);
}

TEST_F(RemoteControlTest, MissingClientEventIsNoErrorAndErrorsAreStillPublished) {
  objects.CreateBlocks();
  ASSERT_EQ(Attach(true, false), REMOTE_OK);
  EXPECT_FALSE(remote.shared->HasEvent(Side::Client));
  // Without an event the error still reaches the status block, where a controller that polls can
  // find it.
  ReportRemoteError(remote, Side::Client, RC_NO_PEER);
  StatusBlock view = objects.ReadStatus(Side::Client);
  EXPECT_EQ(view.state(), RS_ERROR);
  EXPECT_EQ(view.errorCode(), RC_NO_PEER);
  EXPECT_EQ(objects.ReadStatus(Side::Server).state(), RS_NONE);
}

TEST_F(RemoteControlTest, PublishingSetsTheOpenEventOnlyOnce) {
  objects.CreateBlocks();
  objects.CreateEvents(true, true);
  ASSERT_EQ(Attach(true, true), REMOTE_OK);
  ReportRemoteError(remote, Side::Client, RC_CANNOT_OPEN);
  // Reported twice before anyone waits, so the event must stay at 1 and not count up to 2;
  // otherwise the second Wait(0) below would succeed as well.
  ReportRemoteError(remote, Side::Client, RC_CANNOT_OPEN);
  EXPECT_EQ(objects.Event(Side::Client).Value(), 1);
  EXPECT_EQ(objects.Event(Side::Server).Value(), 0);
  EXPECT_TRUE(objects.Event(Side::Client).Wait(0));
  EXPECT_FALSE(objects.Event(Side::Client).Wait(0));

  remote.ServerStatus.setItemText("/home/u/Ir_Inbox/a.txt");
  remote.ServerStatus.setPeerName("peer");
  PublishDone(remote, Side::Server);
  EXPECT_TRUE(objects.Event(Side::Server).Wait(0));
  StatusBlock view = objects.ReadStatus(Side::Server);
  // Compares the whole block, so the full record must have arrived, not only the fields set here.
  EXPECT_EQ(0, std::memcmp(view.data(), remote.ServerStatus.data(), StatusBlock::kSize));
}

TEST_F(RemoteControlTest, SecondAttachWithoutClientEventClosesItAndKeepsTheBlocks) {
  objects.CreateBlocks();
  objects.CreateEvents(true, true);
  ASSERT_EQ(Attach(true, true), REMOTE_OK);
  ASSERT_TRUE(remote.shared->HasEvent(Side::Client));
  // The controller may remove the names once attached; what is mapped stays.
  objects.RemoveAll();

  // The names are gone by now, so this succeeds only if the blocks and the server event already
  // open are kept and not opened again by name.
  ASSERT_EQ(Attach(false, true), REMOTE_OK);
  EXPECT_TRUE(remote.RemoteAttached);
  EXPECT_FALSE(remote.shared->HasEvent(Side::Client));
  EXPECT_TRUE(remote.shared->HasEvent(Side::Server));
  EXPECT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_OK);
  EXPECT_EQ(Send(WM_REMOTE_GET_CLIENT_STATUS), REMOTE_OK);
}

// Result 1 means "not attached" to the controller, whether the attach was the
// first or came while attached: Lumisend is left exactly as a detach leaves
// it, and a later attach with sound objects works again.
TEST_F(RemoteControlTest, RefusedAttachLeavesLumisendDetachedWhetherAttachedBeforeOrNot) {
  for (bool attachedBefore : {false, true}) {
    SCOPED_TRACE(attachedBefore ? "second attach" : "first attach");
    objects.RemoveAll();
    objects.CreateBlocks();
    objects.CreateEvents(true, false);
    if (attachedBefore) {
      ASSERT_EQ(Attach(true, false), REMOTE_OK);
      ASSERT_TRUE(remote.shared->HasEvent(Side::Client));
    }
    // The client event is sound, the server event is not.
    objects.CreateRawEvent(kServerEventObject, 0666, 0);
    // One bad event undoes the whole attach, including the client event and blocks that were fine
    // and, in the second pass, already in use.
    EXPECT_EQ(Attach(true, true), REMOTE_FAILED);
    EXPECT_FALSE(remote.RemoteAttached);
    EXPECT_EQ(Send(WM_REMOTE_QUERY), 0);
    EXPECT_EQ(remote.shared, nullptr);
    EXPECT_TRUE(host.windowEnabled);
    for (uint32_t m : {WM_REMOTE_GET_OPTIONS, WM_REMOTE_GET_INBOX, WM_REMOTE_GET_CLIENT_STATUS,
                       WM_REMOTE_GET_SERVER_STATUS})
      EXPECT_EQ(Send(m), REMOTE_FAILED) << std::hex << m;
    EXPECT_FALSE(control.LastError().empty());

    sem_unlink(objects.Names().Of(kServerEventObject).c_str());
    ASSERT_EQ(Attach(true, false), REMOTE_OK);
    EXPECT_FALSE(host.windowEnabled);
    EXPECT_TRUE(remote.shared->HasEvent(Side::Client));
    EXPECT_FALSE(remote.shared->HasEvent(Side::Server));
    ASSERT_EQ(Send(WM_REMOTE_DETACH), REMOTE_OK);
  }
}

TEST_F(RemoteControlTest, SetOptionsTakesTheThreeBitsAndGetOptionsReadsThemBack) {
  objects.CreateBlocks();
  ASSERT_EQ(Attach(false, false), REMOTE_OK);
  // A ControlBlock is a view of the mapped memory, so this one variable both writes requests and
  // sees the answers.
  ControlBlock block = objects.Control();

  block.setOptions(RO_ONTOP | RO_PROMPT_REPLACE);
  ASSERT_EQ(Send(WM_REMOTE_SET_OPTIONS), REMOTE_OK);
  EXPECT_EQ(host.prefs.onTop, 1);
  EXPECT_EQ(host.prefs.promptOnRcv, 0);
  EXPECT_EQ(host.prefs.promptOnReplace, 1);
  // A marker that the get request must overwrite; the 0x5 then comes from the preferences and not
  // from the earlier write.
  block.setOptions(0xDEADBEEF);
  ASSERT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_OK);
  EXPECT_EQ(block.options(), 0x5u);

  // Unknown bits are ignored.
  block.setOptions(0xFFFFFFF0u | RO_PROMPT_RCV);
  ASSERT_EQ(Send(WM_REMOTE_SET_OPTIONS), REMOTE_OK);
  ASSERT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_OK);
  EXPECT_EQ(block.options(), uint32_t(RO_PROMPT_RCV));

  host.ui.m_receiveOpen = 1;
  block.setOptions(0x7);
  EXPECT_EQ(Send(WM_REMOTE_SET_OPTIONS), REMOTE_BUSY);
  // Still 0 from the request before; 0x7 would have made it 1 had the refused request been
  // applied.
  EXPECT_EQ(host.prefs.onTop, 0);
  // Reading is allowed while receiving.
  EXPECT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_OK);
}

TEST_F(RemoteControlTest, GetInboxCutsALongPathToTheField) {
  objects.CreateBlocks();
  ASSERT_EQ(Attach(false, false), REMOTE_OK);
  // Old text is put in the field first, to show that the answer replaces it entirely.
  ASSERT_EQ(SendWithPath(WM_REMOTE_GET_INBOX, "stale text"), REMOTE_OK);
  EXPECT_EQ(objects.Control().path(), "/home/u/Ir_Inbox");
  // 301 characters in all, of which the field takes the first 259.
  host.settings.InboxDir = "/" + std::string(300, 'd');
  ASSERT_EQ(Send(WM_REMOTE_GET_INBOX), REMOTE_OK);
  EXPECT_EQ(objects.Control().path(), host.settings.InboxDir.substr(0, 259));
}

class SetInboxTest : public RemoteControlTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and a leftover directory
    // with the same id is removed first.
    dir = fs::temp_directory_path() / ("lumi-remote-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    objects.CreateBlocks();
    ASSERT_EQ(Attach(false, false), REMOTE_OK);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(SetInboxTest, TrailingSlashIsRemovedAndMissingLevelsAreMade) {
  std::string inbox = (dir / "new" / "deep").string();
  // The slash is cut from InboxDir and put back once in InboxPrefix, so a path gives the same pair
  // with or without it.
  ASSERT_EQ(SendWithPath(WM_REMOTE_SET_INBOX, inbox + "/"), REMOTE_OK);
  EXPECT_EQ(host.settings.InboxDir, inbox);
  EXPECT_EQ(host.settings.InboxPrefix, inbox + "/");
  EXPECT_TRUE(fs::is_directory(inbox));
  // An existing directory is simply taken.
  ASSERT_EQ(SendWithPath(WM_REMOTE_SET_INBOX, dir.string()), REMOTE_OK);
  EXPECT_EQ(host.settings.InboxPrefix, dir.string() + "/");
}

TEST_F(SetInboxTest, TheRootKeepsItsOneSlash) {
  // Cutting trailing slashes must stop at the last one here, and the prefix, elsewhere the
  // directory plus a slash, must not become "//".
  for (const char* root : {"/", "//"}) {
    ASSERT_EQ(SendWithPath(WM_REMOTE_SET_INBOX, root), REMOTE_OK) << root;
    EXPECT_EQ(host.settings.InboxDir, "/");
    EXPECT_EQ(host.settings.InboxPrefix, "/");
  }
}

TEST_F(SetInboxTest, RelativeOrEmptyPathIsRefusedAndChangesNothing) {
  // The tilde is not expanded, so "~/x" counts as relative.
  for (const char* path : {"Incoming", "Incoming/", "./x", "~/x", ""}) {
    EXPECT_EQ(SendWithPath(WM_REMOTE_SET_INBOX, path), REMOTE_FAILED) << path;
    EXPECT_EQ(host.settings.InboxDir, "/home/u/Ir_Inbox");
    EXPECT_EQ(host.settings.InboxPrefix, "/home/u/Ir_Inbox/");
  }
  // Refused before anything was tried: no error is shown or recorded, unlike with an unusable
  // absolute directory.
  EXPECT_TRUE(host.display.calls().empty());
  EXPECT_EQ(remote.ServerStatus.state(), RS_NONE);
}

TEST_F(SetInboxTest, UnusableDirectoryReportsCodeSixAndKeepsTheNewValue) {
  std::ofstream(dir / "file") << "x";
  // A directory everyone can write could be redirected by another user.
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all);
  // A plain file, a path below a plain file that cannot be created, and a directory with mode
  // 0777.
  const std::string cases[] = {(dir / "file").string(), (dir / "file" / "below").string(),
                               (dir / "shared").string()};
  for (const std::string& path : cases) {
    remote.ServerStatus.Clear();
    EXPECT_EQ(SendWithPath(WM_REMOTE_SET_INBOX, path), REMOTE_FAILED) << path;
    EXPECT_EQ(host.settings.InboxDir, path);
    // Raised outside a step: it lands in the side that stepped last.
    EXPECT_EQ(remote.ServerStatus.state(), RS_ERROR);
    EXPECT_EQ(remote.ServerStatus.errorCode(), RC_INBOX);
    EXPECT_EQ(objects.ReadStatus(Side::Server).errorCode(), RC_INBOX);
  }
  // While attached, the error goes to the status block and no message box is opened.
  EXPECT_TRUE(host.display.CallsOf(RecordingDisplay::Kind::Box).empty());
}

TEST_F(SetInboxTest, RefusedWhileReceiving) {
  host.ui.m_receiveOpen = 1;
  EXPECT_EQ(SendWithPath(WM_REMOTE_SET_INBOX, dir.string()), REMOTE_BUSY);
  EXPECT_EQ(host.settings.InboxDir, "/home/u/Ir_Inbox");
}

TEST_F(RemoteControlTest, FirstStatusRequestAfterAPublicationKeepsTheSnapshot) {
  objects.CreateBlocks();
  ASSERT_EQ(Attach(false, false), REMOTE_OK);
  for (Side side : {Side::Client, Side::Server}) {
    uint32_t request =
        side == Side::Client ? WM_REMOTE_GET_CLIENT_STATUS : WM_REMOTE_GET_SERVER_STATUS;
    StatusBlock& record = remote.Record(side);
    record.setItemText("a.txt");
    record.setItemSize(100);
    record.setItemBytes(100);
    // Copies the record to the shared block as done and marks the side as published.
    PublishDone(remote, side);
    // The engine moves on before the controller asks.
    record.Clear();
    record.setState(RS_ITEM);
    record.setItemText("b.txt");
    record.setItemBytes(10);

    // The first request clears that mark and leaves the block alone, so the controller still sees
    // a.txt as done. The second copies the live record, with b.txt and 10 bytes.
    ASSERT_EQ(Send(request), REMOTE_OK);
    StatusBlock first = objects.ReadStatus(side);
    EXPECT_EQ(first.state(), RS_DONE);
    EXPECT_EQ(first.itemText(), "a.txt");
    EXPECT_FALSE(remote.Published(side));

    ASSERT_EQ(Send(request), REMOTE_OK);
    StatusBlock second = objects.ReadStatus(side);
    EXPECT_EQ(second.state(), RS_ITEM);
    EXPECT_EQ(second.itemText(), "b.txt");
    EXPECT_EQ(second.itemBytes(), 10u);
  }
}

TEST_F(RemoteControlTest, CloseIsRefusedDuringASessionAndPostedOtherwise) {
  host.ui.m_receiveOpen = 1;
  EXPECT_EQ(Send(WM_REMOTE_CLOSE), REMOTE_BUSY);
  EXPECT_EQ(host.closesPosted, 0);
  host.ui.m_receiveOpen = 0;
  // Closing needs no attachment.
  EXPECT_EQ(Send(WM_REMOTE_CLOSE), REMOTE_OK);
  EXPECT_EQ(host.closesPosted, 1);
}

TEST_F(RemoteControlTest, CancelsReachTheEnginesAttachedOrNot) {
  // Nothing is attached in this test, yet both cancels get through.
  EXPECT_EQ(Send(WM_REMOTE_CANCEL_SEND), REMOTE_OK);
  EXPECT_EQ(Send(WM_REMOTE_CANCEL_RECEIVE), REMOTE_OK);
  EXPECT_EQ(host.sendCancels, 1);
  EXPECT_EQ(host.receiveCancels, 1);
  // One past the close message is no known request and gives -1.
  EXPECT_EQ(Send(WM_REMOTE_CLOSE + 1), -1);
}

TEST_F(RemoteControlTest, ABlockShrunkAfterAttachIsTreatedAsNotThere) {
  objects.CreateBlocks();
  ASSERT_EQ(Attach(false, false), REMOTE_OK);
  for (const char* base : {kControlObject, kClientStatusObject}) {
    int fd = shm_open(objects.Names().Of(base).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The mappings stay in place, but the object behind them has no pages left.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
  }
  // Touching the lost pages would end the process with SIGBUS.
  EXPECT_EQ(Send(WM_REMOTE_GET_OPTIONS), REMOTE_FAILED);
  // Sent without SendWithPath, which would go through the control block just shrunk.
  EXPECT_EQ(Send(WM_REMOTE_SET_INBOX), REMOTE_FAILED);
  // The publication must skip the lost client block without touching it.
  ReportRemoteError(remote, Side::Client, RC_NO_PEER);
  EXPECT_EQ(Send(WM_REMOTE_GET_CLIENT_STATUS), REMOTE_FAILED);
  // The server block kept its size, so it is still served.
  EXPECT_EQ(Send(WM_REMOTE_GET_SERVER_STATUS), REMOTE_OK);
}

}  // namespace

namespace {

TEST_F(RemoteControlTest, SendFileQueuesTheMeasuredItemAndStartsTheEngine) {
  ASSERT_EQ(Send(WM_REMOTE_SEND_FILE), REMOTE_FAILED);  // not attached
  EXPECT_TRUE(host.queue.IsEmpty());
  objects.CreateBlocks();
  ASSERT_EQ(Attach(false, false), REMOTE_OK);

  fs::path file = fs::temp_directory_path() / ("lumi-send-" + std::to_string(getpid()));
  std::ofstream(file) << "twelve bytes";
  ASSERT_EQ(SendWithPath(WM_REMOTE_SEND_FILE, file.string()), REMOTE_OK);
  // A missing file is queued too; it fails when its turn comes.
  ASSERT_EQ(SendWithPath(WM_REMOTE_SEND_FILE, file.string() + ".missing"), REMOTE_OK);
  fs::remove(file);

  ASSERT_EQ(host.queue.GetCount(), 2u);
  EXPECT_EQ(host.starts, 2);
  auto it = host.queue.begin();
  EXPECT_EQ((*it)->GetPath(), file.string());
  // Measured when the request came in, since the file is already deleted here.
  EXPECT_EQ((*it)->GetSize(), 12);
  ++it;
  EXPECT_EQ((*it)->GetSize(), 0);
  // Queued while a session runs: no busy check.
  host.ui.m_sendOpen = 1;
  EXPECT_EQ(SendWithPath(WM_REMOTE_SEND_FILE, "/nowhere"), REMOTE_OK);
  EXPECT_EQ(host.queue.GetCount(), 3u);
}

}  // namespace
