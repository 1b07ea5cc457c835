// The program's loader with the real module: found by directory, device
// opened with the given settings file, requests delivered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DriverHarness.h"
#include "RecordingDisplay.h"
#include "link/LinkDriver.h"

namespace lxtest {
namespace {

TEST(RealLoader, LoadsOpensAndUnloadsLxdrv) {
  TempDir tmp;
  std::string ini = tmp.Path() + "/lumisend.ini";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loader opens it.
  std::ofstream(ini) << "[lxdrv]\nRoom=" << tmp.Path() << "/room\nNickname=loaded\n";
  // A value left in the environment would point the loader at another module than the one in the
  // directory given below.
  unsetenv("LUMISEND_DRIVER");
  lumi::test::RecordingDisplay display;
  std::string dir = std::filesystem::path(ModulePath()).parent_path();
  lumi::LinkDriver driver(display, {dir, ini});
  ASSERT_EQ(driver.LoadLinkDriver(), 1);
  EXPECT_EQ(driver.DriverPath(), dir + "/lxdrv.so");
  EXPECT_GE(driver.WakeFd(), 0);

  lumi::IrRequestBlock rx;
  ASSERT_EQ(lumi::IrControl(&driver, IR_OPEN_SERVER, rx), 1);
  EXPECT_EQ(rx.status(), 0u);
  // The temporary directory starts without a room, so the directory can only come from the Room
  // line of the settings file.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() + "/room")) << "settings file not read";
  auto peer = RawPeer::ToRoom(tmp.Path() + "/room", "raw");
  ASSERT_TRUE(peer);
  bool incoming = false;
  // Up to 2000 polls a millisecond apart, so at least two seconds pass before a missing peer
  // counts as a failure.
  for (int i = 0; i < 2000 && !incoming; ++i) {
    lumi::IrControl(&driver, IR_POLL, rx);
    incoming = (rx.flags() & IRF_INCOMING) != 0;
    SleepMs(1);
  }
  EXPECT_TRUE(incoming);
  EXPECT_FALSE(driver.SendPending());

  driver.UnloadLinkDriver();
  // The streamed message is evaluated only when the check fails, so front() is not reached with an
  // empty list.
  EXPECT_TRUE(display.calls().empty()) << display.Lines().front();
  // 0 means the request reached no driver, against the 1 that the delivered open returned above.
  EXPECT_EQ(lumi::IrControl(&driver, IR_POLL, rx), 0);
}

// A side that cannot open says why, in words the user's message shows: the
// transport and what of it could not be used.
TEST(RealLoader, AFailedOpenNamesItsCause) {
  TempDir tmp;
  // A port someone else listens on.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the initialiser, so bind picks a free one; getsockname then writes it
  // into addr for the Listen setting.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  struct Case {
    std::string settings;
    uint32_t side;
    std::string cause;
  };
  // Each cause is searched for as a part of the driver's text, so the infra case can stop before
  // the names that follow "none of". Channel 40 lies beyond RFCOMM's 1 to 30.
  const Case cases[] = {
      {"Transport=tcp\nListen=" + taken, IR_OPEN_SERVER,
       "tcp: Listen " + taken + ": Address already in use"},
      {"Transport=tcp\nPeers=192.0.2.1:6500,garbage::", IR_OPEN_CLIENT,
       "tcp: Peers entry garbage:: is neither an address:port nor another transport's"},
      {"Transport=bluetooth", IR_OPEN_SERVER, "bluetooth: no system bus"},
      {"Transport=tcp,infra", IR_OPEN_SERVER, "Transport infra is none of "},
      {"Transport=bluetooth\nBtChannel=40", IR_OPEN_CLIENT,
       "BtChannel 40 is not an RFCOMM channel"},
      {"Room=room", IR_OPEN_SERVER, "local: the room room is not an absolute path"},
  };
  unsetenv("LUMISEND_DRIVER");
  const std::string dir = std::filesystem::path(ModulePath()).parent_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string ini = tmp.Path() + "/lumisend.ini";
    // Opening the stream truncates the file, so no setting of an earlier case carries over.
    std::ofstream(ini) << "[lxdrv]\n" << c.settings << "\n";
    lumi::test::RecordingDisplay display;
    lumi::LinkDriver driver(display, {dir, ini});
    ASSERT_EQ(driver.LoadLinkDriver(), 1);
    lumi::IrRequestBlock block;
    // The return value tells only that the request was delivered; the failed open shows in the
    // block's status.
    ASSERT_EQ(lumi::IrControl(&driver, c.side, block), 1);
    EXPECT_NE(block.status(), 0u);
    EXPECT_NE(driver.Problem().find(c.cause), std::string::npos) << driver.Problem();
    driver.UnloadLinkDriver();
  }
  // Held until all cases have run, since the first one needs the port still taken.
  close(holder);
}

}  // namespace
}  // namespace lxtest
