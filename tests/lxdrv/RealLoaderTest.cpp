// The program's loader with the real module: found by directory, device
// opened with the given settings file, requests delivered.
#include <gtest/gtest.h>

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
  std::ofstream(ini) << "[lxdrv]\nRoom=" << tmp.Path() << "/room\nNickname=loaded\n";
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
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() + "/room")) << "settings file not read";
  auto peer = RawPeer::ToRoom(tmp.Path() + "/room", "raw");
  ASSERT_TRUE(peer);
  bool incoming = false;
  for (int i = 0; i < 2000 && !incoming; ++i) {
    lumi::IrControl(&driver, IR_POLL, rx);
    incoming = (rx.flags() & IRF_INCOMING) != 0;
    SleepMs(1);
  }
  EXPECT_TRUE(incoming);
  EXPECT_FALSE(driver.SendPending());

  driver.UnloadLinkDriver();
  EXPECT_TRUE(display.calls().empty()) << display.Lines().front();
  EXPECT_EQ(lumi::IrControl(&driver, IR_POLL, rx), 0);
}

}  // namespace
}  // namespace lxtest
