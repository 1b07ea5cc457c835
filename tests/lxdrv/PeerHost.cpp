// A peer in a process of its own for the cross-process tests. It loads the
// driver through the program's loader, which finds lxdrv.so next to this
// executable (or where LUMISEND_DRIVER points), and takes its settings from
// LXDRV_* variables. It reports on stdout, one line per event:
//   lxdrv_peerhost echo   receiving side; sends every packet back; exits at link down
//   lxdrv_peerhost serve  the same, but takes the next link after each one until killed
//   lxdrv_peerhost list   both sides open; prints each peer the driver lists
//                         ("peer NAME TRANSPORT ADDRESS SOURCE CHOSEN") the first time;
//                         once PEERHOST_TRY_AFTER is listed, one connect ("status N"); until killed
//   lxdrv_peerhost hold   sending side; connects and keeps the link until killed
//                         ("connected NAME", with " lumisend" when the peer is one;
//                         "status N" when a poll fails)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PeerProgram.h"
#include "link/LinkDriver.h"

namespace {

using namespace lumi;
using test::Say;

std::string PeerName(const IrRequestBlock& b) {
  if (b.devInfoLen() < 2) return {};
  return std::string(reinterpret_cast<const char*>(b.devInfo()) + 2, b.devInfoLen() - 2);
}

void Nap() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int Echo(IrDevice& dev, bool keep) {
  IrRequestBlock b;
  if (!IrControl(&dev, IR_OPEN_SERVER, b) || b.status() != 0) return 2;
  Say("ready");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (keep || std::chrono::steady_clock::now() < end) {
    IrControl(&dev, IR_POLL, b);
    uint32_t f = b.flags();
    if (f & IRF_INCOMING) Say("incoming " + PeerName(b));
    if (f & IRF_DATA) {
      IrControl(&dev, IR_RECEIVE, b);
      uint32_t total = b.count() + b.countBefore();
      const uint8_t* p = b.packet();
      if (total >= 3 && total >= (uint32_t(p[1]) << 8 | p[2])) {
        b.setCount(total);
        b.setCountBefore(0);
        IrControl(&dev, IR_SEND, b);  // the packet goes back as it came
      } else {
        b.setCountBefore(total);
      }
      continue;
    }
    if (f & IRF_LINK_DOWN) {
      Say("down");
      if (keep) continue;
      IrControl(&dev, IR_CLOSE, b);
      return 0;
    }
    Nap();
  }
  return 3;
}

int Hold(IrDevice& dev) {
  IrRequestBlock b;
  if (!IrControl(&dev, IR_OPEN_CLIENT, b) || b.status() != 0) return 2;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool connected = false;
  while (std::chrono::steady_clock::now() < end) {
    if (!connected) {
      IrControl(&dev, IR_CONNECT, b);
      if (b.status() == 2) connected = true;
      Nap();
      continue;
    }
    IrControl(&dev, IR_POLL, b);
    if (b.status() != 0) {
      Say("status " + std::to_string(b.status()));
      return 4;
    }
    if (b.flags() & IRF_CONNECTED) {
      Say("connected " + PeerName(b) + (b.flags() & IRF_PEER_LUMISEND ? " lumisend" : ""));
      while (true) pause();
    }
    if (b.flags() & IRF_LINK_DOWN) return 4;
    Nap();
  }
  return 3;
}

int List(LinkDriver& dev, const char* waitFor) {
  IrRequestBlock rx, tx;
  if (!IrControl(&dev, IR_OPEN_SERVER, rx) || rx.status() != 0) return 2;
  if (!IrControl(&dev, IR_OPEN_CLIENT, tx) || tx.status() != 0) return 2;
  Say("ready");
  std::vector<std::string> seen;
  bool tried = waitFor == nullptr;
  while (true) {
    IrControl(&dev, IR_POLL, rx);
    for (const DriverPeer& p : dev.Peers()) {
      std::string line = "peer " + p.name + " " + p.transport + " " + p.address + " " + p.source +
                         " " + (p.chosen ? "1" : "0");
      if (std::find(seen.begin(), seen.end(), line) == seen.end()) {
        seen.push_back(line);
        Say(line);
      }
      if (!tried && p.name == waitFor) {
        tried = true;
        IrControl(&dev, IR_CONNECT, tx);
        Say("status " + std::to_string(tx.status()));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  test::StderrDisplay display;
  LinkDriver driver(display);
  if (!driver.LoadLinkDriver()) return 2;
  const bool serve = std::strcmp(argv[1], "serve") == 0;
  int rc = std::strcmp(argv[1], "list") == 0 ? List(driver, std::getenv("PEERHOST_TRY_AFTER"))
           : serve || std::strcmp(argv[1], "echo") == 0 ? Echo(driver, serve)
                                                        : Hold(driver);
  driver.UnloadLinkDriver();
  return rc;
}
