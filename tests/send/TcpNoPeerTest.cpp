// The sending engine over the real driver's TCP transport, aimed at an
// address where no one listens: every try finds no peer, as when no peer is
// in range, so the retry question comes only after a hundred of them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "EndToEnd.h"
#include "SendFixtures.h"
#include "link/LinkDriver.h"

namespace lumi::test {
namespace {

// Passes every request on and notes what the engine was told.
class WatchedDevice : public IrDevice {
 public:
  explicit WatchedDevice(IrDevice& inner) : inner_(inner) {}
  bool Request(uint32_t code, IrRequestBlock& block) override {
    bool delivered = inner_.Request(code, block);
    if (code == IR_CONNECT) ++connects;
    if (code == IR_POLL && (block.flags() & IRF_LINK_DOWN)) ++linkDownPolls;
    return delivered;
  }
  int WakeFd() override { return inner_.WakeFd(); }
  bool SendPending() override { return inner_.SendPending(); }
  int connects = 0;
  int linkDownPolls = 0;

 private:
  IrDevice& inner_;
};

TEST(SendOverTcp, AnAddressWhereNoOneListensIsNoPeerFoundYet) {
  ASSERT_EQ(::access((BinDir() + "/lxdrv.so").c_str(), R_OK), 0);
  // Bound but never listening: connections to the port are refused, and
  // nothing else can take the port while the test runs.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  TempDir src, config;
  WriteFile(src / "a.txt", Ascii("a"));
  ::setenv("LUMISEND_DRIVER", (BinDir() + "/lxdrv.so").c_str(), 1);
  ::setenv("LXDRV_TRANSPORT", "tcp", 1);
  ::setenv("LXDRV_PEERS", ("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
  EngineRig rig;
  LinkDriver driver(rig.display, {BinDir(), config / "lumisend.ini"});
  ASSERT_EQ(driver.LoadLinkDriver(), 1);
  WatchedDevice device(driver);
  rig.ctx.device = &device;
  ASSERT_EQ(rig.client.Open(), 0);

  rig.display.QueueBoxAnswer(IDCANCEL);
  rig.Queue(src / "a.txt");
  rig.client.Start();
  int steps = 0;
  while (rig.BoxIds().empty() && steps < 1000) {
    rig.client.Step();
    ++steps;
  }
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{3038});
  // The question comes at the step after the hundredth try: step 101 when
  // each connect is refused at once, 102 when the refusal shows at the poll
  // after the connect (the engine then counts its connecting polls, and the
  // driver tries again at each of them).
  EXPECT_GE(steps, 101);
  EXPECT_LE(steps, 102);
  EXPECT_EQ(device.linkDownPolls, 0) << "a refused connection is no link that went down";
  EXPECT_GE(device.connects, 1);
  EXPECT_TRUE(rig.client.IsIdle());

  rig.client.Shutdown();
  driver.UnloadLinkDriver();
  close(holder);
  ::unsetenv("LXDRV_PEERS");
  ::unsetenv("LXDRV_TRANSPORT");
}

}  // namespace
}  // namespace lumi::test
