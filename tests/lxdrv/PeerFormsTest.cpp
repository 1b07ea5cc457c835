// One Peers list for every transport of a device: the TCP transport, built
// in here as the module builds it, beside a transport that this test alone
// registers with a form of its own. TCP leaves that transport's entries alone
// without knowing their form, and still refuses to open on an entry that is
// no transport's, so that a typing error shows at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptedTransport.h"
#include "lxdrv/Device.h"
#include "lxdrv/abi/lxdrv_abi.h"

namespace lumi::test {
namespace {

bool IsProbeEntry(const std::string& entry) {
  return entry.rfind("probe:", 0) == 0;
}

std::unique_ptr<lxdrv::Transport> MakeProbe(const lxdrv::TransportSetup& setup) {
  return std::make_unique<ScriptedTransport>(setup.settings, TransportScript{});
}

const lxdrv::RegisterTransport kProbe("probe", MakeProbe, IsProbeEntry);

struct Listing {
  uint32_t opened;  // the sending side's status
  std::string said;
  std::string peers;  // the device's peer list
};

Listing OpenWith(std::vector<std::string> peers) {
  lxdrv::DriverSettings settings;
  settings.transports = {"tcp", "probe"};
  settings.peers = std::move(peers);
  settings.announce = false;
  ::testing::internal::CaptureStderr();
  Listing out;
  {
    lxdrv::Device device(settings);
    std::vector<uint8_t> block(LXDRV_BLOCK_SIZE);
    device.Request(IR_OPEN_CLIENT, block.data(), uint32_t(block.size()));
    out.opened = lxdrv_get32(block.data() + LXDRV_OFF_STATUS);
    out.peers = device.PeerList();
  }
  out.said = ::testing::internal::GetCapturedStderr();
  return out;
}

TEST(PeerForms, TcpLeavesAnotherTransportsEntriesAloneWithoutKnowingTheirForm) {
  Listing l = OpenWith({"probe:one", "127.0.0.1:7001"});
  EXPECT_EQ(l.opened, LXDRV_ST_OK);
  EXPECT_EQ(l.said.find("left out"), std::string::npos) << l.said;
  EXPECT_NE(l.peers.find("127.0.0.1:7001\ttcp\t127.0.0.1:7001\tpeers\t0\t\t\t\n"),
            std::string::npos)
      << l.peers;
  EXPECT_EQ(l.peers.find("probe:one\ttcp"), std::string::npos) << l.peers;
}

TEST(PeerForms, AnEntryOfNoTransportsFormKeepsTcpFromOpening) {
  Listing l = OpenWith({"probe:one", "127.0.0.1:70001"});
  EXPECT_EQ(l.opened, LXDRV_ST_OK);  // the probe opens
  EXPECT_NE(l.said.find("lxdrv: tcp: Peers entry 127.0.0.1:70001 is neither an address:port nor "
                        "another transport's, left out"),
            std::string::npos)
      << l.said;
}

}  // namespace
}  // namespace lumi::test
