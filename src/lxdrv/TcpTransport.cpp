// OBEX over TCP, one peer at a time. The receiving side listens on Listen
// and, off loopback, announces itself by DNS-SD with its key's fingerprint;
// the first byte a client sends tells TLS (a ClientHello) from plain OBEX, so
// one port serves Lumisends and other OBEX software alike. The sending side
// tries Peers in order, or with none the peers the user knows among the
// services it discovered (Peer picks one by name, also one not known yet);
// a peer known by its key is reached through TLS and must show that key.
// There is no hello: the peer's address or its service name stands in as
// its device info.
// Its Peers entries are those of no other transport's form; each must be an
// address.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lxdrv/Discovery.h"
#include "lxdrv/Identity.h"
#include "lxdrv/KnownPeers.h"
#include "lxdrv/Net.h"
#include "lxdrv/TlsStream.h"
#include "lxdrv/Transport.h"

namespace lxdrv {

namespace {

constexpr char kName[] = "tcp";
constexpr uint32_t kSlowestSpeed = 115200;

bool IsAddress(const std::string& entry) {
  sockaddr_storage addr;
  socklen_t len = 0;
  return ParseAddress(entry, DriverSettings::kDefaultPort, addr, len);
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connect still in progress that has failed already (an address on this
// machine where no one listens refuses at once).
bool FailedAlready(int fd) {
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0;
}

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(const TransportSetup& setup)
      : Transport(setup.settings), identity_(setup.identity), known_(setup.settings.path) {}
  ~TcpTransport() override {
    StopListening();
    Stop(browser_);
  }

  uint32_t Listen() override {
    StopListening();
    problem_.clear();
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!ParseAddress(settings().listen, DriverSettings::kDefaultPort, addr, len)) {
      problem_ = "Listen " + settings().listen + " is not an address";
      return LXDRV_ST_CANNOT_INIT;
    }
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failed("socket", LXDRV_ST_CANNOT_INIT);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      int err = errno;
      close(fd);
      errno = err;
      return Failed("Listen " + settings().listen,
                    err == EADDRINUSE ? LXDRV_ST_PORT_IN_USE : LXDRV_ST_CANNOT_INIT);
    }
    // A deep backlog: a peer that knocks while the link is taken is turned
    // away at the next look at the listener, instead of its connect waiting
    // out the retries of one the system would not queue.
    if (listen(fd, SOMAXCONN) != 0) {
      int err = errno;
      close(fd);
      errno = err;
      return Failed("Listen " + settings().listen, LXDRV_ST_CANNOT_INIT);
    }
    listenFd_ = fd;
    Announce(addr);
    return LXDRV_ST_OK;
  }

  void StopListening() override {
    CloseWatched(listenFd_);
    Stop(announcer_);
  }

  std::string Problem() const override { return problem_; }

  bool ListenerLost() const override {
    if (listenFd_ < 0) return true;
    int err = 0;
    socklen_t len = sizeof err;
    int listening = 0;
    socklen_t llen = sizeof listening;
    return getsockopt(listenFd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0 ||
           getsockopt(listenFd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &llen) != 0 || !listening;
  }

  std::unique_ptr<Link> Accept() override {
    sockaddr_storage addr{};
    int fd = AcceptWaiting(listenFd_, &addr);
    if (fd < 0) return nullptr;
    NoDelay(fd);
    const std::string address = AddressText(reinterpret_cast<sockaddr*>(&addr));
    auto link = std::make_unique<Link>(fd, [this] { return Tls(); });
    link->SetPeer(NamedInfo(address));
    link->SetAddress(address);
    return link;
  }

  uint32_t OpenSending() override {
    // Every entry must be usable, so that a typing error shows at once and
    // not only when the peers before it are away.
    problem_.clear();
    for (const std::string& p : settings().peers) {
      if (!OtherTransportsEntry(p, kName) && !IsAddress(p)) {
        problem_ = "Peers entry " + p + " is neither an address:port nor another transport's";
        return LXDRV_ST_CANNOT_INIT;
      }
    }
    // One search for the device's life: the engine opens its side again for
    // every session, and a search that found no daemon is not begun again.
    if (!browser_) browser_ = Discovery::Start(DiscoveryOptions{{}, 0, 0, true, {}});
    return LXDRV_ST_OK;
  }

  uint32_t Connect(std::unique_ptr<Link>& link) override {
    bool changed = false;
    candidates_ = Candidates(&changed);
    const uint32_t status = ConnectFrom(0, link);
    // The one peer asked for announces another key than the one known:
    // the user is told, rather than left waiting for it.
    return status == LXDRV_ST_NO_PEER && changed ? LXDRV_ST_PEER_MISMATCH : status;
  }
  bool ConnectNext(std::unique_ptr<Link>& link) override {
    ConnectFrom(next_, link);
    return true;
  }

  // A stream link is fast: the engines then use their largest packets.
  uint32_t LinkSpeed() const override {
    return settings().linkSpeed <= kSlowestSpeed ? DriverSettings{}.linkSpeed
                                                 : settings().linkSpeed;
  }

  void WakeFds(bool receivingIdle, WakeSet& want) const override {
    if (receivingIdle && listenFd_ >= 0) want[listenFd_] = EPOLLIN;
    for (const auto* d : {&announcer_, &browser_}) {
      if (*d) want[(*d)->Fd()] = EPOLLIN;
    }
  }

  void ListPeers(std::vector<PeerEntry>& out) override {
    // Listing starts the search, so that the program can show what is around
    // before its first send.
    if (!browser_) browser_ = Discovery::Start(DiscoveryOptions{{}, 0, 0, true, {}});
    std::string own = announcer_ ? announcer_->AnnouncedName() : std::string();
    const std::vector<KnownPeer> known = known_.All();
    if (browser_) {
      for (const FoundService& f : browser_->Services()) {
        if (f.local && (f.name == own || AtOwnListen(f.address))) continue;
        const Standing st = StandingOf(f, known);
        out.push_back({f.name, kName, f.address, "discovered", f.fingerprint, TrustWord(st),
                       st == Standing::New ? Code(f.fingerprint) : std::string()});
      }
    }
    for (const std::string& p : settings().peers) {
      if (OtherTransportsEntry(p, kName)) continue;
      const std::string pin = PinFor(p, known);
      out.push_back({p, kName, p, "peers", pin, pin.empty() ? "" : "known", ""});
    }
  }

  std::string LinkInfo(const Link& link, bool receiving) const override {
    std::string out = "address\t" + link.Address() + "\n";
    const TlsStream* tls = link.Tls();
    out += std::string("secure\t") + (tls ? "1" : "0") + "\n";
    std::string trust = "unknown";
    if (tls) {
      // The name the peer's certificate gives: it came after the link was
      // reported, with the address standing in.
      std::string name = tls->PeerName();
      for (char& c : name) {
        if (c == '\t' || c == '\n') c = ' ';
      }
      out += "name\t" + name + "\n";
      out += "fingerprint\t" + tls->PeerFingerprint() + "\n";
      out += "code\t" + Code(tls->PeerFingerprint()) + "\n";
      if (known_.ByFingerprint(tls->PeerFingerprint())) trust = "known";
    }
    // A client on this machine is taken as the local medium's are: every
    // OBEX tool here works as before.
    sockaddr_storage addr;
    socklen_t len = 0;
    if (receiving && ParseAddress(link.Address(), DriverSettings::kDefaultPort, addr, len) &&
        IsLoopback(reinterpret_cast<sockaddr*>(&addr)))
      trust = "local";
    if (!receiving) trust = "known";  // reached only as the user chose
    return out + "trust\t" + trust + "\n";
  }

  void LinkUp(const Link& link) override {
    const TlsStream* tls = link.Tls();
    if (!tls || current_ >= candidates_.size()) return;
    // Reached as chosen and shown the key asked for: known from now on, at
    // the address it was reached at.
    const Candidate& c = candidates_[current_];
    std::string nickname = c.discovered ? c.name : tls->PeerName();
    if (auto old = known_.ByFingerprint(tls->PeerFingerprint()); old && !c.discovered)
      nickname = old->nickname;
    known_.Remember({tls->PeerFingerprint(), nickname, link.Address()});
  }

  bool TrustPeer(const std::string& name) override {
    if (!browser_) return false;
    for (const FoundService& f : browser_->Services()) {
      if (f.name == name && !f.fingerprint.empty())
        return known_.Remember({f.fingerprint, f.name, f.address});
    }
    return false;
  }

  bool Trust(const Link& link) override {
    const TlsStream* tls = link.Tls();
    if (!tls) return false;  // a plain client proves nothing about who it is
    return known_.Remember({tls->PeerFingerprint(), tls->PeerName(), link.Address()});
  }

  void Process() override {
    for (auto* d : {&announcer_, &browser_}) {
      if (*d) (*d)->Take();
    }
  }

 private:
  // Keeps what failed with the system's reason, and returns status.
  uint32_t Failed(const std::string& what, uint32_t status) {
    problem_ = what + ": " + std::strerror(errno);
    return status;
  }

  struct Candidate {
    std::string name;  // as Peer names it
    std::string address;
    bool discovered;
    bool lumisend = false;  // a service whose TXT record says it is a Lumisend
    std::string pin = {};   // the key the peer must show (TLS); empty: plain OBEX
  };

  enum class Standing { Known, New, Changed };
  static const char* TrustWord(Standing st) {
    return st == Standing::Known ? "known" : st == Standing::New ? "new" : "changed";
  }

  // Known by its key; or a nickname the user knows under another key (or
  // announced without one): never the peer the user chose by that name.
  static Standing StandingOf(const FoundService& f, const std::vector<KnownPeer>& known) {
    bool nameKnown = false;
    for (const KnownPeer& k : known) {
      if (!f.fingerprint.empty() && k.fingerprint == f.fingerprint) return Standing::Known;
      nameKnown |= k.nickname == f.name;
    }
    return nameKnown ? Standing::Changed : Standing::New;
  }

  // A Peers entry at the address a known peer was last reached at is that
  // peer: it is held to its key.
  static std::string PinFor(const std::string& entry, const std::vector<KnownPeer>& known) {
    for (const KnownPeer& k : known) {
      if (k.address == entry) return k.fingerprint;
    }
    return {};
  }

  std::string Code(const std::string& peerFingerprint) const {
    auto own = peerFingerprint.empty() ? nullptr : Own();
    return own ? PairCode(own->Fingerprint(), peerFingerprint) : std::string();
  }

  // Peers in the order to try: the Peers entries, or with none the services
  // found that the user knows (never this device's own); Peer keeps only the
  // one of that name, which may be one not known yet: the user chose it.
  // changed: a service of the chosen name was left out for its key.
  std::vector<Candidate> Candidates(bool* changed) const {
    const std::vector<KnownPeer> known = known_.All();
    std::vector<Candidate> all;
    for (const std::string& p : settings().peers) {
      if (!OtherTransportsEntry(p, kName)) all.push_back({p, p, false, false, PinFor(p, known)});
    }
    if (browser_ && (all.empty() || !chosenPeer().empty())) {
      std::string own = announcer_ ? announcer_->AnnouncedName() : std::string();
      for (const FoundService& f : browser_->Services()) {
        if (f.local && f.name == own) continue;
        const Standing st = StandingOf(f, known);
        const bool chosen = !chosenPeer().empty() && f.name == chosenPeer();
        if (st == Standing::Changed) {
          if (chosen) *changed = true;
          continue;
        }
        // Merely announced: only the one the user chose.
        if (st == Standing::New && !chosen) continue;
        all.push_back({f.name, f.address, true, f.lumisend, f.fingerprint});
      }
    }
    if (chosenPeer().empty()) return all;
    std::vector<Candidate> chosen;
    for (Candidate& c : all) {
      if (c.name == chosenPeer()) chosen.push_back(std::move(c));
    }
    return chosen;
  }

  // Whether a service announced on this machine is at the address this
  // profile's receiving side listens on: the receiver of this profile's
  // Lumisend, seen by a device that does not listen itself (a controller
  // asking for the peers), never a peer of its own. A loopback Listen is
  // never announced.
  bool AtOwnListen(const std::string& serviceAddress) const {
    if (!settings().announce || InterfaceFor(settings().listen) < 0) return false;
    sockaddr_storage listen, service;
    socklen_t len = 0;
    if (!ParseAddress(settings().listen, DriverSettings::kDefaultPort, listen, len) ||
        !ParseAddress(serviceAddress, DriverSettings::kDefaultPort, service, len) ||
        listen.ss_family != AF_INET || service.ss_family != AF_INET)
      return false;
    const auto& l = reinterpret_cast<const sockaddr_in&>(listen);
    const auto& a = reinterpret_cast<const sockaddr_in&>(service);
    return l.sin_port == a.sin_port &&
           (l.sin_addr.s_addr == htonl(INADDR_ANY) || l.sin_addr.s_addr == a.sin_addr.s_addr);
  }

  void Announce(const sockaddr_storage& addr) {
    if (!settings().announce) return;
    const int iface = InterfaceFor(settings().listen);
    if (iface < 0) return;  // loopback is never announced
    const uint16_t port =
        ntohs(addr.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(addr).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    announcer_ = Discovery::Start(DiscoveryOptions{settings().nickname, port, iface, false,
                                                   Own() ? Own()->Fingerprint() : ""});
  }

  void Stop(std::unique_ptr<Discovery>& d) {
    if (!d) return;
    // Out of the wake-up set before the thread lets the descriptor go.
    int fd = d->Fd();
    Unwatch(fd);
    d.reset();
  }

  uint32_t ConnectFrom(size_t from, std::unique_ptr<Link>& link) {
    link.reset();
    const std::vector<Candidate>& peers = candidates_;
    for (size_t i = from; i < peers.size(); ++i) {
      sockaddr_storage addr;
      socklen_t len = 0;
      if (!ParseAddress(peers[i].address, DriverSettings::kDefaultPort, addr, len)) continue;
      if (!peers[i].pin.empty() && !Tls()) continue;  // a peer held to its key needs TLS
      int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      NoDelay(fd);
      int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      if ((rc != 0 && errno != EINPROGRESS) || (rc != 0 && FailedAlready(fd))) {
        close(fd);
        continue;
      }
      link = std::make_unique<Link>(fd, rc == 0 ? Link::State::Up : Link::State::Connecting);
      const std::string address = AddressText(reinterpret_cast<sockaddr*>(&addr));
      link->SetPeer(NamedInfo(peers[i].discovered ? peers[i].name : address));
      link->SetAddress(address);
      // A Peers entry is only an address: any OBEX software may listen there.
      // One held to a known peer's key is a Lumisend, which the link marks
      // itself once the TLS handshake is through.
      if (peers[i].lumisend) link->MarkLumisendPeer();
      if (!peers[i].pin.empty()) link->ConnectTls(Tls(), peers[i].pin);
      current_ = i;
      next_ = i + 1;
      return LXDRV_ST_CONNECTING;
    }
    next_ = peers.size();
    return LXDRV_ST_NO_PEER;
  }

  std::shared_ptr<const Identity> Own() const { return identity_ ? identity_->Get() : nullptr; }
  // Made at its first use; none without an identity: plain OBEX only.
  std::shared_ptr<TlsContext> Tls() {
    if (!tlsTried_) {
      tlsTried_ = true;
      std::string why;
      if (auto own = Own()) tls_ = TlsContext::Make(own, why);
    }
    return tls_;
  }

  std::shared_ptr<IdentitySource> identity_;
  bool tlsTried_ = false;
  std::shared_ptr<TlsContext> tls_;
  KnownPeers known_;
  int listenFd_ = -1;
  std::string problem_;                // why the last Listen or OpenSending failed
  std::vector<Candidate> candidates_;  // those of the connect under way
  size_t current_ = 0;                 // the candidate of the link made last
  size_t next_ = 0;                    // the candidate to try after the current one
  std::unique_ptr<Discovery> announcer_;
  std::unique_ptr<Discovery> browser_;
};

std::unique_ptr<Transport> Make(const TransportSetup& setup) {
  return std::make_unique<TcpTransport>(setup);
}

const RegisterTransport kTcp(kName, Make, IsAddress);

}  // namespace

}  // namespace lxdrv
