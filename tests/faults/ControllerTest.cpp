// A controller that misbehaves: an unterminated path in the control block, a
// block shrunk under Lumisend's mapping, frames with wrong lengths on the
// window socket, and a controller that dies while attached. Lumisend keeps
// running and serves the next transfer.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "ControllerObjects.h"
#include "FaultKit.h"
#include "control/WindowMessages.h"

namespace lumi::faults {
namespace {

using test::ControllerObjects;

// The controller's own view of one block, to write into it raw.
class RawBlock {
 public:
  RawBlock(const std::string& name, size_t size) : size_(size) {
    fd_ = shm_open(name.c_str(), O_RDWR, 0);
    if (fd_ >= 0) view_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  }
  ~RawBlock() {
    if (view_ != MAP_FAILED) munmap(view_, size_);
    if (fd_ >= 0) close(fd_);
  }
  uint8_t* data() { return view_ == MAP_FAILED ? nullptr : static_cast<uint8_t*>(view_); }
  bool Shrink(off_t size) { return ftruncate(fd_, size) == 0; }

 private:
  int fd_ = -1;
  size_t size_;
  void* view_ = MAP_FAILED;
};

// Raw bytes on the window socket; true when Lumisend closed the connection.
bool WriteAndSeeClosed(const fs::path& socketPath, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string FrameHeader(uint32_t message, uint32_t flags, uint32_t payloadLength) {
  std::string h(kFrameHeaderSize, '\0');
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + size_t(i)] = char(v >> (8 * i));
  };
  le32(0, message);
  le32(4, flags);
  le32(24, payloadLength);
  return h;
}

// Which of the five objects of these names are in /dev/shm.
int ObjectsThere(const ObjectNames& names) {
  int n = 0;
  for (const char* base : {kControlObject, kClientStatusObject, kServerStatusObject})
    n += fs::exists("/dev/shm" + names.Of(base));
  for (const char* base : {kClientEventObject, kServerEventObject})
    n += fs::exists(SemaphoreFilePath(names.Of(base)));
  return n;
}

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    ro.listenPort = FreeLoopbackPort();
    // A transfer long enough to die in: one packet a tick, in lock-step.
    ro.timerInterval = 20;
    ro.extraMain = {"SingleResponse=0"};
    ASSERT_TRUE(rx.Start(ro)) << rx.Log();
    o.listenPort = FreeLoopbackPort();
    o.peerPort = ro.listenPort;
    fs::create_directories(lumi.Inbox());
    ASSERT_TRUE(lumi.Start(o)) << lumi.Log();
    objects.UseNamesIn(fs::path(lumi.SocketPath()).parent_path());
  }
  void TearDown() override {
    lumi.Send(WM_REMOTE_DETACH);
    EXPECT_TRUE(ServesAPush(lumi, o.listenPort, tmp.path / "after"));
    EXPECT_EQ(lumi.Stop(), 0);
    EXPECT_EQ(rx.Stop(), 0);
  }
  Child Tool(const std::vector<std::string>& args) {
    SpawnOptions so;
    so.env = lumi.Environment(o);
    std::vector<std::string> argv = {BinDir() + "/lumisend-remote"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, so);
  }

  ControllerObjects objects;  // under the names Lumisend wrote; none before, none after
  TempRoot tmp;
  Lumi rx{tmp.path, "rx"};
  Lumi lumi{tmp.path, "lumi"};
  Lumi::Options ro, o;
};

TEST_F(Controller, UnterminatedPathAndAShrunkBlock) {
  objects.CreateBlocks();
  ASSERT_EQ(lumi.Send(WM_REMOTE_ATTACH, 0, 0), 0);
  {
    RawBlock control(objects.Names().Of(kControlObject), ControlBlock::kSize);
    ASSERT_NE(control.data(), nullptr);
    control.data()[0] = '/';
    std::memset(control.data() + 1, 'A', ControlBlock::kPathSize - 1);  // no terminator
    EXPECT_TRUE(lumi.Send(WM_REMOTE_SEND_FILE).has_value());
    EXPECT_TRUE(WaitUntil(
        [&] { return objects.ReadStatus(Side::Client).errorCode() == RC_CANNOT_OPEN; }, 20s));
    EXPECT_TRUE(lumi.WaitIdle(20s) || lumi.Running());

    // The controller cuts the block to nothing under Lumisend's mapping.
    ASSERT_TRUE(control.Shrink(0));
    for (uint32_t m : {WM_REMOTE_SEND_FILE, WM_REMOTE_GET_INBOX, WM_REMOTE_SET_INBOX,
                       WM_REMOTE_GET_OPTIONS, WM_REMOTE_SET_OPTIONS})
      EXPECT_TRUE(lumi.Send(m).has_value()) << m;
  }
  EXPECT_TRUE(lumi.Running()) << lumi.Log();
  EXPECT_EQ(lumi.BoxIds(), std::vector<int>{});  // attached: errors go to the controller
}

TEST_F(Controller, FramesWithWrongLengthsAreDropped) {
  const struct {
    std::string bytes;
    bool closed;  // Lumisend drops the connection at once
  } cases[] = {
      {FrameHeader(WM_REMOTE_QUERY, 1, kFrameMaxPayload + 1), true},  // too long a payload
      {FrameHeader(WM_QUEUE_FILE, 0, 0xFFFFFFFF) + std::string(64, 'x'), true},
      {FrameHeader(WM_QUEUE_FILE, 0, 100) + "/etc/pass", false},  // shorter than it says
      {FrameHeader(WM_REMOTE_QUERY, 1, 0).substr(0, 20), false},  // half a header
  };
  for (const auto& c : cases) {
    const bool closed = WriteAndSeeClosed(lumi.SocketPath(), c.bytes);
    if (c.closed) {
      EXPECT_TRUE(closed);
    }
    EXPECT_EQ(lumi.Send(WM_REMOTE_QUERY), 0);
  }
  EXPECT_TRUE(lumi.Idle());  // nothing was queued
  EXPECT_EQ(lumi.BoxIds(), std::vector<int>{});
}

// The objects a controller makes for an attach go when that attach ends and
// when Lumisend ends; those a killed Lumisend left are removed by its next
// start, which reads their names where it wrote them.
TEST_F(Controller, SharedObjectsGoWithTheAttachAndWithLumisend) {
  const fs::path socketDir = fs::path(lumi.SocketPath()).parent_path();
  ASSERT_EQ(Tool({"attach"}).Wait(20s), 0);
  EXPECT_EQ(ObjectsThere(objects.Names()), 5);
  ASSERT_EQ(Tool({"detach"}).Wait(20s), 0);
  EXPECT_EQ(ObjectsThere(objects.Names()), 0);
  // Another attach makes them anew and works as the first did.
  ASSERT_EQ(Tool({"attach"}).Wait(20s), 0);
  EXPECT_EQ(lumi.Send(WM_REMOTE_QUERY), 1);
  ASSERT_EQ(Tool({"get-options"}).Wait(20s), 0);

  EXPECT_EQ(lumi.Stop(), 0);
  EXPECT_EQ(ObjectsThere(objects.Names()), 0);

  ASSERT_TRUE(lumi.Start(o)) << lumi.Log();
  objects.UseNamesIn(socketDir.string());
  const ObjectNames killed = objects.Names();
  ASSERT_EQ(Tool({"attach"}).Wait(20s), 0);
  lumi.Kill(SIGKILL);
  EXPECT_EQ(ObjectsThere(killed), 5);
  ASSERT_TRUE(lumi.Start(o)) << lumi.Log();
  EXPECT_EQ(ObjectsThere(killed), 0);
  objects.UseNamesIn(socketDir.string());
  ASSERT_EQ(Tool({"attach"}).Wait(20s), 0);
  ASSERT_EQ(Tool({"detach"}).Wait(20s), 0);
  EXPECT_EQ(ObjectsThere(objects.Names()), 0);
}

TEST_F(Controller, ControllerDiesWhileAttachedAndWaiting) {
  const std::string big = RandomBytes(3 << 20, 1);
  WriteFile(tmp.path / "big.bin", big);
  ASSERT_EQ(Tool({"attach", "--client-event", "--server-event"}).Wait(20s), 0);
  Child waiting = Tool({"send", (tmp.path / "big.bin").string(), "--wait", "--timeout", "60"});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(rx.Inbox()) && !InboxNames(rx).empty(); }, 20s));
  waiting.Kill(SIGKILL);
  waiting.Wait(5s);
  // A killed controller leaves its objects behind. The transfer goes on to
  // its end; Lumisend stays attached (forwarded files are then ignored, by
  // design) and a new controller takes the same objects over.
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(rx.Inbox() / "big.bin") == big; }, 60s));
  EXPECT_TRUE(lumi.Running()) << lumi.Log();
  EXPECT_EQ(lumi.Send(WM_REMOTE_QUERY), 1);
  auto sendAndWait = [&](const std::string& name, const std::string& bytes) {
    WriteFile(tmp.path / name, bytes);
    Child send = Tool({"send", (tmp.path / name).string(), "--wait", "--timeout", "60"});
    EXPECT_EQ(send.Wait(70s), 0) << send.ReadAll(1s);
    EXPECT_EQ(ReadFile(rx.Inbox() / name), bytes);
  };
  EXPECT_EQ(Tool({"attach", "--client-event"}).Wait(20s), 0);
  sendAndWait("second.bin", "after the controller died");

  // A controller that dies and whose objects are removed (by itself or a
  // clean-up) leaves Lumisend attached to blocks nobody can open: attaching
  // again keeps them, so a new controller detaches first.
  Child dying = Tool({"send", (tmp.path / "big.bin").string(), "--wait", "--timeout", "60"});
  std::this_thread::sleep_for(300ms);
  dying.Kill(SIGKILL);
  dying.Wait(5s);
  objects.RemoveAll();
  ASSERT_TRUE(WaitUntil([&] { return Tool({"detach"}).Wait(20s) == 0; }, 60s));
  EXPECT_EQ(Tool({"attach", "--client-event"}).Wait(20s), 0);
  sendAndWait("third.bin", "after a clean-up");
  EXPECT_EQ(lumi.BoxIds(), std::vector<int>{});
}

}  // namespace
}  // namespace lumi::faults
