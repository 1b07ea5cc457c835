#include "tools/remote/PeerList.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "tools/remote/RemoteCommand.h"
#include "tools/remote/StatusJson.h"
#include "uicore/ShownName.h"
#include "uicore/UserDisplay.h"

namespace lumi {

namespace {

// The loader's boxes go to standard error: the tool has no window.
class ErrDisplay : public WindowlessDisplay {
 public:
  explicit ErrDisplay(std::ostream& err) : err_(err) {}
  int ShowBox(const BoxRequest& box) override {
    err_ << "lumisend-remote: peers: " << box.text << "\n";
    return IDOK;
  }

 private:
  std::ostream& err_;
};

// Found services arrive within a moment of each other; once the list has
// not changed for this long, nothing more is waited for.
constexpr int kQuietMs = 400;

bool SameList(const std::vector<DriverPeer>& a, const std::vector<DriverPeer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].address != b[i].address || a[i].source != b[i].source)
      return false;
  }
  return true;
}

}  // namespace

std::string PeerListJson(const std::vector<DriverPeer>& peers) {
  std::string out = "[";
  for (size_t i = 0; i < peers.size(); ++i) {
    const DriverPeer& p = peers[i];
    if (i) out += ",";
    // name as it may be shown; rawName as the network gave it, which the
    // setting Peer takes.
    out += "{\"name\":" + JsonString(ShownName(p.name)) +
           ",\"transport\":" + JsonString(p.transport) + ",\"address\":" + JsonString(p.address) +
           ",\"source\":" + JsonString(p.source) + ",\"chosen\":" + (p.chosen ? "true" : "false") +
           ",\"rawName\":" + JsonString(p.name) + ",\"fingerprint\":" + JsonString(p.fingerprint) +
           ",\"trust\":" + JsonString(p.trust) + ",\"code\":" + JsonString(p.code) + "}";
  }
  return out + "]";
}

int PrintPeers(const std::string& settingsPath, int timeoutMs, long ownPid, std::ostream& out,
               std::ostream& err) {
  // The driver would take a missing file for one with every default, and
  // list peers of a profile nobody has.
  struct stat st;
  if (!settingsPath.empty() && stat(settingsPath.c_str(), &st) != 0) {
    err << "lumisend-remote: peers: no settings file " << settingsPath << ": "
        << std::strerror(errno) << "\n";
    return EXIT_USAGE;
  }
  ErrDisplay display(err);
  LinkDriverOptions options;
  options.settingsPath = settingsPath;
  LinkDriver driver(display, options);
  if (!driver.LoadLinkDriver()) return EXIT_UNREACHABLE;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  std::vector<DriverPeer> peers = driver.Peers();  // also starts the search
  // Quiet counts from the first change: a search just begun may take a
  // moment to hear from the network.
  auto changed = start - std::chrono::hours(1);
  bool heard = false;
  IrRequestBlock block;
  while (Clock::now() < deadline &&
         !(heard && Clock::now() - changed >= std::chrono::milliseconds(kQuietMs))) {
    pollfd p{driver.WakeFd(), POLLIN, 0};
    poll(&p, 1, 50);
    // A request lets the driver take in what woke it.
    driver.Request(IR_POLL, block);
    std::vector<DriverPeer> now = driver.Peers();
    if (!SameList(now, peers)) {
      peers = std::move(now);
      changed = Clock::now();
      heard = true;
    }
  }
  driver.UnloadLinkDriver();
  std::erase_if(peers, [ownPid](const DriverPeer& p) { return IsLocalReceiverOf(p, ownPid); });
  out << PeerListJson(peers) << "\n";
  return EXIT_DONE;
}

}  // namespace lumi
