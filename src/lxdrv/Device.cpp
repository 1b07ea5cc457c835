#include "lxdrv/Device.h"

#include <sys/epoll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lxdrv/Identity.h"
#include "lxdrv/abi/lxdrv_abi.h"
#include "platform/Paths.h"

namespace lxdrv {

namespace {

// What the driver writes into reserved to tell the two engines' blocks apart.
constexpr uint32_t kReceivingTag = 0x4C585201;  // "LXR" + 1
constexpr uint32_t kSendingTag = 0x4C585302;    // "LXS" + 2

constexpr int kDisconnectFlushMs = 300;
// A peer that has not sent its hello (or finished the TLS handshake it was
// asked for) by then is dropped, so that it cannot keep the one link slot.
constexpr long long kHelloTimeoutMs = 3000;
// Peers that knock while the link is taken are all turned away at each look
// at the listener; this bounds one look when they come faster than that.
constexpr int kRefusalsPerLook = 4096;
// While another peer knocks, a link whose peer sends fewer bytes than this
// per second of the time it keeps us waiting (judged over the last four to
// eight seconds of that time) is ended as stalled, and the knocking peer
// takes it. The slowest medium a peer may have, infrared at 9600 bit/s,
// still gives about 1000 bytes a second; a peer that drips a few bytes now
// and then to keep the link from its time-out gives nearly none.
constexpr uint64_t kFloorBytesPerSecond = 1024;

// While a receiving link is up: how often the listener is looked at.
constexpr long long kListenerLookMs = 100;

std::atomic<unsigned> g_serial{0};

// The flag that tells the engine the link's peer is a Lumisend.
uint32_t PeerMark(const Link& l) {
  return l.LumisendPeer() ? IRF_PEER_LUMISEND : 0;
}

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// The request block as raw bytes, in the layout of lxdrv_abi.h.
class Device::Block {
 public:
  explicit Block(uint8_t* p) : p_(p) {}
  uint32_t Get(size_t off) const { return lxdrv_get32(p_ + off); }
  void Put(size_t off, uint32_t v) { lxdrv_put32(p_ + off, v); }
  uint8_t* At(size_t off) { return p_ + off; }

 private:
  uint8_t* p_;
};

namespace {

// Every transport a device makes gets a number of its own in this process.
std::vector<NamedTransport> MakeTransports(const DriverSettings& settings,
                                           std::shared_ptr<IdentitySource> identity) {
  const unsigned serial = ++g_serial;
  std::vector<NamedTransport> made;
  if (!settings.valid) return made;
  for (const std::string& name : settings.transports) {
    auto t = MakeTransport(name, TransportSetup{settings, serial, identity});
    if (!t) return {};
    made.push_back({name, std::move(t)});
  }
  return made;
}

}  // namespace

// Made at the first start of a profile, loaded when first needed.
Device::Device(DriverSettings settings)
    : Device(settings,
             std::make_shared<IdentitySource>(lumi::paths::DataDir(), settings.nickname)) {}

Device::Device(DriverSettings settings, std::shared_ptr<IdentitySource> identity)
    : Device(settings, MakeTransports(settings, identity)) {
  identity_ = std::move(identity);
}

Device::Device(DriverSettings settings, std::vector<NamedTransport> transports)
    : settings_(std::move(settings)) {
  for (NamedTransport& t : transports) {
    t.transport->SetForget([this](int fd) { Forget(fd); });
    transports_.push_back(std::move(t.transport));
    names_.push_back(std::move(t.name));
  }
  told_.assign(transports_.size(), false);
}

Device::~Device() {
  Close(sending_);
  Close(receiving_);
  transports_.clear();
}

int Device::Request(uint32_t code, uint8_t* raw, uint32_t size) {
  if (!raw || size < LXDRV_BLOCK_SIZE) return 0;
  Block b(raw);
  for (auto& t : transports_) t->Process();
  // Sends the socket could not take whole go out at whatever request comes next.
  for (Side* s : {&receiving_, &sending_}) {
    if (s->link && s->link->Pending()) s->link->PumpKnown();
  }
  if (code == IR_OPEN_SERVER || code == IR_OPEN_CLIENT) {
    bool receiving = code == IR_OPEN_SERVER;
    b.Put(LXDRV_OFF_RESERVED, receiving ? kReceivingTag : kSendingTag);
    b.Put(LXDRV_OFF_STATUS, Open(receiving ? receiving_ : sending_));
    UpdateWake();
    return 1;
  }
  if (code < IR_POLL || code > IR_CLOSE) return 0;

  uint32_t tag = b.Get(LXDRV_OFF_RESERVED);
  Side* side = tag == kReceivingTag ? &receiving_ : tag == kSendingTag ? &sending_ : nullptr;
  uint32_t status = LXDRV_ST_OK;
  if (!side) {
    status = LXDRV_ST_BAD_HANDLE;
  } else {
    switch (code) {
      case IR_POLL:
        status = Poll(*side, b);
        break;
      case IR_CONNECT:
        status = side->role == Role::Sending ? Connect(*side) : LXDRV_ST_BAD_HANDLE;
        break;
      case IR_SEND:
        status = Send(*side, b);
        break;
      case IR_RECEIVE:
        Receive(*side, b);
        break;
      case IR_DISCONNECT:
        Disconnect(*side);
        break;
      case IR_CLOSE:
        Close(*side);
        break;
    }
  }
  b.Put(LXDRV_OFF_STATUS, status);
  UpdateWake();
  return 1;
}

bool Device::SendPending() const {
  return (receiving_.link && receiving_.link->Pending()) ||
         (sending_.link && sending_.link->Pending());
}

// ---- Opening and closing ----

// A single transport's failure is the side's. Of several, one that cannot
// open is left out (said once on standard error) and the others work; the
// side fails only when none opens, with the first one's status.
uint32_t Device::Open(Side& s) {
  Close(s);
  problem_.clear();
  if (transports_.empty()) {
    problem_ = settings_.problem;
    for (const std::string& name : settings_.transports) {
      if (problem_.empty() && !TransportKnown(name))
        problem_ = "Transport " + name + " is none of " + TransportNames();
    }
    return LXDRV_ST_CANNOT_INIT;
  }
  s.members.assign(transports_.size(), Member::Out);
  uint32_t first = LXDRV_ST_OK;
  bool any = false;
  for (size_t i = 0; i < transports_.size(); ++i) {
    Transport& t = *transports_[i];
    uint32_t status = s.role == Role::Receiving ? t.Listen() : t.OpenSending();
    if (status == LXDRV_ST_OK) {
      s.members[i] = Member::In;
      any = true;
      continue;
    }
    const std::string why = t.Problem();
    if (first == LXDRV_ST_OK) {
      first = status;
      problem_ = names_[i] + ": " + (why.empty() ? "status " + std::to_string(status) : why);
    }
    if (transports_.size() == 1) {
      // Alone, its status is the side's; why it failed is said once.
      if (!why.empty() && !told_[i]) {
        told_[i] = true;
        std::fprintf(stderr, "lxdrv: %s: %s\n", names_[i].c_str(), why.c_str());
      }
      break;
    }
    // One that waits for its service joins once that appears; it does not
    // count as open until then.
    bool waits = t.Waiting();
    if (waits) {
      s.members[i] = Member::Waiting;
    } else if (s.role == Role::Receiving) {
      t.StopListening();
    } else {
      t.CloseSending();
    }
    if (!told_[i]) {
      told_[i] = true;
      std::string why = t.Problem();
      if (why.empty()) why = "status " + std::to_string(status);
      std::fprintf(stderr, "lxdrv: %s: %s, left out%s\n", names_[i].c_str(), why.c_str(),
                   waits ? " until it appears" : "");
    }
  }
  if (!any) {
    Close(s);
    return first;
  }
  s.phase = Phase::Open;
  return LXDRV_ST_OK;
}

void Device::Disconnect(Side& s) {
  if (s.link) s.link->FlushFor(kDisconnectFlushMs);
  DropLink(s);
}

void Device::Close(Side& s) {
  DropLink(s);
  if (s.next) {
    Forget(s.next->fd());
    s.next.reset();
  }
  for (auto& t : transports_) {
    if (s.role == Role::Receiving)
      t->StopListening();
    else
      t->CloseSending();
  }
  s.phase = Phase::Closed;
  s.members.assign(transports_.size(), Member::Out);
}

void Device::DropLink(Side& s) {
  if (s.link) {
    Forget(s.link->fd());
    s.link.reset();
  }
  s.news = News::None;
  if (s.phase == Phase::Redial) s.phase = Phase::Open;
  s.dataReported = false;
  LinkEnded(s);
}

void Device::LinkEnded(Side& s) {
  if (s.role == Role::Sending && s.via < transports_.size()) transports_[s.via]->LinkEnded();
}

// ---- Polling ----

uint32_t Device::Poll(Side& s, Block& b) {
  b.Put(LXDRV_OFF_FLAGS, 0);
  if (!s.IsOpen()) return s.role == Role::Receiving ? LXDRV_ST_LISTEN_LOST : LXDRV_ST_BAD_HANDLE;
  return s.role == Role::Receiving ? PollReceiving(s, b) : PollSending(s, b);
}

uint32_t Device::PollReceiving(Side& s, Block& b) {
  // While a link is up, of either side, polls come once a packet; the
  // listener is looked at only now and then meanwhile (losing it, a peer
  // knocking or coming while we send), not at each.
  const bool linkUp =
      (s.link && s.link->state() == Link::State::Up) || (sending_.link && sending_.link->IsUp());
  const long long now = MonotonicMs();
  const bool lookAtListener = !linkUp || now >= nextListenerLook_;
  if (lookAtListener) nextListenerLook_ = now + kListenerLookMs;
  if (lookAtListener) {
    for (size_t i = 0; i < transports_.size(); ++i) {
      if (s.members[i] != Member::Out && transports_[i]->ListenerLost()) {
        Close(s);
        return LXDRV_ST_LISTEN_LOST;
      }
    }
  }
  if (!s.link && lookAtListener) Accept(s);
  if (!s.link) return LXDRV_ST_OK;
  s.link->Pump();
  if (s.link->Opening() && s.link->AgeMs() > kHelloTimeoutMs) {
    DropLink(s);
    return LXDRV_ST_OK;
  }
  const bool yield = lookAtListener && RefuseOthers(s);
  if (s.link->TakeJustUp()) s.news = News::Due;
  if (s.link->state() == Link::State::Up && s.news != News::Due && (Stalled(*s.link) || yield)) {
    // The one link is not held for a peer that keeps us waiting, nor for
    // one that crawls while another waits.
    DropLink(s);
    b.Put(LXDRV_OFF_FLAGS, IRF_LINK_DOWN);
    return LXDRV_ST_OK;
  }
  uint32_t flags = 0;
  if (s.news == News::Due && s.link->state() == Link::State::Up) {
    flags |= IRF_INCOMING | PeerMark(*s.link);
    s.news = News::Told;
    PutLinkInfo(s, b);
  }
  if (s.link->HasData()) flags |= IRF_DATA;
  s.dataReported = (flags & IRF_DATA) != 0;
  if (s.link->Down()) {
    // A peer that left before its hello was never reported, so its going is
    // not either.
    if (s.link->state() == Link::State::Up) flags |= IRF_LINK_DOWN;
    DropLink(s);
  }
  b.Put(LXDRV_OFF_FLAGS, flags);
  return LXDRV_ST_OK;
}

uint32_t Device::PollSending(Side& s, Block& b) {
  if (!s.link && s.phase == Phase::Redial && ConnectFrom(s, 0) == LXDRV_ST_CONNECTING)
    s.phase = Phase::Open;
  if (!s.link) return LXDRV_ST_OK;
  if (s.link->state() == Link::State::Connecting) {
    int before = s.link->fd();
    int done = transports_[s.via]->PollConnect(s.link);
    if (s.link->fd() != before) Forget(before);
    if (done < 0) {
      Forget(s.link->fd());
      if (!transports_[s.via]->ConnectNext(s.link)) {
        // The attempt failed: down until the engine disconnects.
        LinkEnded(s);
        b.Put(LXDRV_OFF_FLAGS, IRF_LINK_DOWN);
        return LXDRV_ST_OK;
      }
      if (!s.link) {
        LinkEnded(s);
        // Nobody took the connection (an address where no one listens):
        // no peer found yet, tried again at the next poll. Only a peer that
        // took a link can take it down.
        if (ConnectFrom(s, s.via + 1) != LXDRV_ST_CONNECTING) s.phase = Phase::Redial;
      }
      return LXDRV_ST_OK;
    }
    if (done == 0) return LXDRV_ST_OK;
  }
  s.link->Pump();
  s.link->TakeJustUp();
  // A peer that stops answering (a stopped program) ends the link as one
  // that went away does, after the same time-out as the receiving side's.
  if (s.link->IsUp() && Stalled(*s.link)) s.link->GiveUp();
  uint32_t flags = 0;
  if (s.link->IsUp()) {
    flags |= IRF_CONNECTED | PeerMark(*s.link);
    PutLinkInfo(s, b);
    if (s.news != News::Told) transports_[s.via]->LinkUp(*s.link);
    s.news = News::Told;
  }
  if (s.link->HasData()) flags |= IRF_DATA;
  if (s.link->Mismatch()) {
    // The peer is not the one the user knows: nothing goes to it, and the
    // engine is told so rather than that the link went down.
    DropLink(s);
    return LXDRV_ST_PEER_MISMATCH;
  }
  if (s.link->Down()) {
    flags = IRF_LINK_DOWN;
    // The medium is free again at once; the link object stays until the
    // engine disconnects, so the flag holds at every poll till then.
    LinkEnded(s);
  }
  s.dataReported = (flags & IRF_DATA) != 0;
  b.Put(LXDRV_OFF_FLAGS, flags);
  return LXDRV_ST_OK;
}

// A peer that knocks while another holds the link is closed on at once
// rather than left waiting in the backlog, every one of them at each look.
// Not while the link's own peer is leaving: its successor may already knock,
// and is taken once the link ends. Nor before its hello: a peer that never
// says it loses the slot shortly. But a link whose peer keeps below the
// floor is not held against one that knocks: that one is kept, to be taken
// once the link has ended.
bool Device::RefuseOthers(Side& s) {
  if (s.link->state() != Link::State::Up || s.link->PeerGone() || s.next) return false;
  Link& l = *s.link;
  const bool crawls = l.RateWindowMs() > 0 && l.RateWindowBytes() * 1000 <
                                                  kFloorBytesPerSecond * uint64_t(l.RateWindowMs());
  for (size_t i = 0; i < transports_.size(); ++i) {
    if (s.members[i] == Member::Out) continue;
    for (int n = 0; n < kRefusalsPerLook; ++n) {
      std::unique_ptr<Link> other = transports_[i]->Accept();
      if (!other) break;
      if (crawls && !s.next) {
        s.next = std::move(other);
        s.nextVia = i;
      }
    }
  }
  return s.next != nullptr;
}

long long Device::MaxGapMs() const {
  // A pause between two polls longer than this is the engine busy elsewhere.
  const long long timeout = settings_.idleTimeoutMs;
  return timeout == 0 ? 1000 : std::max(1LL, std::min(1000LL, timeout / 4));
}

bool Device::Stalled(Link& l) const {
  // Counted also without a time-out: the floor is judged on the same time.
  const long long waited = l.Waited(MaxGapMs());
  return settings_.idleTimeoutMs != 0 && waited > settings_.idleTimeoutMs;
}

void Device::Accept(Side& s) {
  if (s.next) {
    s.link = std::move(s.next);
    s.via = s.nextVia;
  }
  for (size_t i = 0; i < transports_.size() && !s.link; ++i) {
    if (s.members[i] == Member::Out) continue;
    s.link = transports_[i]->Accept();
    s.via = i;
  }
  // A peer that ends its sending still gets the answers to what it sent.
  if (s.link) s.link->AnswerAfterPeerEnds();
  // A link without a hello is up at once; one with a hello is reported when
  // the hello completes.
  if (s.link && s.link->state() == Link::State::Up) s.news = News::Due;
}

void Device::PutLinkInfo(const Side& s, Block& b) const {
  const DevInfo& peer = s.link->Peer();
  b.Put(LXDRV_OFF_DATA_SIZE, settings_.dataSize);
  b.Put(LXDRV_OFF_LINK_SPEED, transports_[s.via]->LinkSpeed());
  *b.At(LXDRV_OFF_DEV_INFO_LEN) = peer.len;
  std::memcpy(b.At(LXDRV_OFF_DEV_INFO), peer.bytes, kDevInfoMax);
}

// ---- Peers ----

namespace {

// A name from the network may hold anything; the list's separators never.
std::string Field(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

std::string Device::PeerList() {
  std::vector<PeerEntry> peers;
  for (auto& t : transports_) t->ListPeers(peers);
  const std::string chosen = ReadChosenPeer(settings_);
  std::string out;
  for (const PeerEntry& p : peers) {
    out += Field(p.name) + '\t' + Field(p.transport) + '\t' + Field(p.address) + '\t' +
           Field(p.source) + '\t' + (!chosen.empty() && p.name == chosen ? "1" : "0") + '\t' +
           Field(p.fingerprint) + '\t' + Field(p.trust) + '\t' + Field(p.code) + '\n';
  }
  UpdateWake();  // a listing may have started a search
  SignalHeld();  // and is read between ticks
  return out;
}

std::string Device::Query(const std::string& what) const {
  if (what == "identity") {
    auto identity = identity_ ? identity_->Get() : nullptr;
    return identity ? identity->Fingerprint() + "\n" : std::string();
  }
  const Side* s = what == "link receiving" ? &receiving_
                  : what == "link sending" ? &sending_
                                           : nullptr;
  if (!s || !s->link || !s->link->IsUp() || s->via >= transports_.size()) return {};
  return transports_[s->via]->LinkInfo(*s->link, s->role == Role::Receiving);
}

bool Device::Trust(const std::string& what) {
  constexpr std::string_view kPeer = "peer ";
  if (what.compare(0, kPeer.size(), kPeer) == 0) {
    for (auto& t : transports_) {
      if (t->TrustPeer(what.substr(kPeer.size()))) return true;
    }
    return false;
  }
  if (what != "link receiving" || !receiving_.link || receiving_.via >= transports_.size())
    return false;
  return transports_[receiving_.via]->Trust(*receiving_.link);
}

// ---- Connecting ----

uint32_t Device::Connect(Side& s) {
  if (!s.IsOpen()) return LXDRV_ST_BAD_HANDLE;
  DropLink(s);
  // The choice of peer may have changed since the device was opened: it
  // applies to the next connect.
  const std::string chosen = ReadChosenPeer(settings_);
  for (auto& t : transports_) t->ChoosePeer(chosen);
  uint32_t status = ConnectFrom(s, 0);
  // The medium is busy with the link a peer is making to this device's own
  // receiving side: the engine's wait for a busy medium would hold up the
  // very link that has to end first, so the peer counts as not found yet and
  // the engine tries again at its next step, after its receiving side's.
  if (status == LXDRV_ST_MEDIUM_BUSY && ReceivingTaken()) return LXDRV_ST_NO_PEER;
  return status;
}

bool Device::ReceivingTaken() {
  // A peer that just connected waits to be accepted at the next poll.
  if (receiving_.IsOpen() && !receiving_.link) Accept(receiving_);
  return receiving_.link && !receiving_.link->Down();
}

// Tries the transports from first on; the first one's failure other than
// finding no peer is what the engine hears when none connects.
uint32_t Device::ConnectFrom(Side& s, size_t first) {
  uint32_t result = LXDRV_ST_NO_PEER;
  for (size_t i = first; i < transports_.size(); ++i) {
    if (s.members[i] == Member::Out) continue;
    s.via = i;
    uint32_t status = transports_[i]->Connect(s.link);
    if (status == LXDRV_ST_CONNECTING && s.link) return status;
    s.link.reset();
    if (result == LXDRV_ST_NO_PEER) result = status;
  }
  return result;
}

// ---- Data ----

uint32_t Device::Send(Side& s, Block& b) {
  uint32_t count = b.Get(LXDRV_OFF_COUNT);
  if (count > kMaxPacket) return LXDRV_ST_SEND_FAILED;
  if (!s.link || !s.link->IsUp()) return LXDRV_ST_PEER_GONE;
  s.link->Send(b.At(LXDRV_OFF_PACKET), count);
  if (!s.link->IsUp()) return LXDRV_ST_PEER_GONE;
  return s.link->Pending() ? LXDRV_ST_CONNECTING : LXDRV_ST_OK;
}

void Device::Receive(Side& s, Block& b) {
  uint32_t n = 0;
  if (s.link) {
    s.link->PumpKnown();
    n = s.link->Receive(b.At(LXDRV_OFF_PACKET), b.Get(LXDRV_OFF_COUNT_BEFORE));
  }
  b.Put(LXDRV_OFF_COUNT, n);
  s.dataReported = false;
}

// ---- Wake-up descriptor ----

// The epoll set watches every descriptor that can bring news; the eventfd in
// it stands for news the driver already holds (bytes read ahead, a new link
// not yet reported), which no descriptor would signal again. The set follows
// every request; the eventfd only follows when the program asks for the
// descriptor, before it waits (SignalHeld). Within a tick the engines' own
// requests would give that signal and take it back again: the receive that
// reads the next packet's head ahead, and the poll that reports it, two
// system calls a packet for nothing.
void Device::UpdateWake() {
  if (!Ok()) return;
  WakeSet& want = want_;  // kept between requests, so that it keeps its storage
  want.clear();
  bool held = false;
  bool receivingIdle = receiving_.IsOpen() && !receiving_.link;
  for (const auto& t : transports_) {
    t->WakeFds(receivingIdle, want);
    if (t->HasNews()) held = true;
  }
  for (Side* s : {&receiving_, &sending_}) {
    if (!s->link) continue;
    Link& l = *s->link;
    uint32_t ev = 0;
    if (l.WantsRead() && l.state() != Link::State::Connecting) ev |= EPOLLIN;
    if (l.Pending() || l.state() == Link::State::Connecting || l.WantsWrite()) ev |= EPOLLOUT;
    if (ev && l.fd() >= 0) want[l.fd()] = ev;
    // Bytes the last poll reported are the engine's to take in this step: a
    // signal for them would only be taken back by its receive.
    // Neither do bytes the link's TLS holds decrypted.
    if ((l.HasData() && !s->dataReported) || s->news == News::Due ||
        (s->role == Role::Receiving && l.Down()) || l.HoldsUnread())
      held = true;
    // A link that was up as soon as it was made (a peer on this machine)
    // brings no socket event: without the signal, the engine's request would
    // wait for the fallback tick.
    if (s->role == Role::Sending && l.IsUp() && s->news != News::Told) held = true;
  }
  // A peer kept for the link that has just ended is for the next poll.
  if (receiving_.next && !receiving_.link) held = true;
  wake_.Watch(want);
  held_ = held;
  ArmDeadline();
}

// A link still waiting for its peer's hello is dropped at its deadline, and
// one whose peer keeps us waiting at its time-out; the timer stands for them
// while nothing else would make the program poll. For the time-out, polls
// must come at least every MaxGapMs, or the time between them would not
// count in full.
void Device::ArmDeadline() {
  long long due = 0;
  auto earliest = [&due](long long d) {
    if (due == 0 || d < due) due = d;
  };
  if (receiving_.link && receiving_.link->state() == Link::State::Hello) {
    // One past the time-out, as the poll drops a link older than it.
    earliest(receiving_.link->BornMs() + kHelloTimeoutMs + 1);
  }
  if (settings_.idleTimeoutMs != 0) {
    for (const Side* s : {&receiving_, &sending_}) {
      if (s->link && s->link->CountsForPeer()) earliest(s->link->LastLookMs() + MaxGapMs());
    }
  }
  wake_.ArmAt(due, MonotonicMs());
}

int Device::WakeFd() {
  SignalHeld();
  return wake_.Fd();
}

void Device::SignalHeld() {
  wake_.Signal(held_);
}

void Device::Forget(int fd) {
  wake_.Forget(fd);
}

}  // namespace lxdrv
