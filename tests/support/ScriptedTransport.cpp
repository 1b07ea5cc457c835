/*
 * Plays a transport and its peers from a script held in memory: links get descriptor -1 and a
 * ScriptedPeer that answers their I/O calls. Accepting and dialling both end in MakeLink. Listen
 * and OpenSending return the scripted status and set the flags behind it, which Accept tests
 * before it takes the next knocking peer. Connect starts at the first peer, and ConnectNext goes
 * on from next_, which DialFrom moves past the peer it dialled.
 */
#include "ScriptedTransport.h"

#include <cerrno>

namespace lumi::test {

// The peer sends nothing unless a test gives it bytes; an open link reads
// "nothing yet", as a socket without data does.
ssize_t ScriptedPeer::Send(int, const void* data, size_t n) {
  if (closed_) {
    errno = EPIPE;
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  received_.insert(received_.end(), p, p + n);
  return ssize_t(n);
}

ssize_t ScriptedPeer::Receive(int, msghdr*) {
  errno = EAGAIN;
  return -1;
}

int ScriptedPeer::Wait(int, short, int) {
  // Follows poll(): 0 is a time-out, 1 an event. A refusing peer reports an event too, because a
  // failed connect shows only when ConnectError is asked afterwards.
  return answer_ == PeerAnswer::Waits ? 0 : 1;
}

int ScriptedPeer::ConnectError(int) {
  return answer_ == PeerAnswer::Refuses ? ECONNREFUSED : 0;
}

int ScriptedPeer::Queued(int) {
  return 0;
}

void ScriptedPeer::Close(int) {
  closed_ = true;
}

ScriptedTransport::ScriptedTransport(const lxdrv::DriverSettings& settings, TransportScript script)
    : Transport(settings), script_(std::move(script)) {}

void ScriptedTransport::Knock(const std::string& peer) {
  knocking_.push_back(peer);
}

ScriptedPeer* ScriptedTransport::Peer(const std::string& name) {
  // Newest first: a peer dialled twice has two ends under one name, and the latest link's end is
  // wanted.
  for (auto it = ends_.rbegin(); it != ends_.rend(); ++it) {
    if ((*it)->name() == name) return it->get();
  }
  return nullptr;
}

void ScriptedTransport::SetAnswer(const std::string& peer, PeerAnswer answer) {
  for (ScriptedPeerSpec& p : script_.peers) {
    if (p.name == peer) p.answer = answer;
  }
}

uint32_t ScriptedTransport::Listen() {
  listening_ = script_.listen == LXDRV_ST_OK;
  waiting_ = !listening_ && script_.waits;
  return script_.listen;
}

// Only a receiving side that listens, or waits for its service, has peers
// knocking: a transport left out hears nobody.
std::unique_ptr<lxdrv::Link> ScriptedTransport::Accept() {
  if ((!listening_ && !waiting_) || knocking_.empty()) return nullptr;
  std::string peer = knocking_.front();
  knocking_.pop_front();
  return MakeLink(peer, PeerAnswer::Takes, lxdrv::Link::State::Up);
}

uint32_t ScriptedTransport::OpenSending() {
  sending_ = script_.openSending == LXDRV_ST_OK;
  waiting_ = !sending_ && script_.waits;
  return script_.openSending;
}

uint32_t ScriptedTransport::Connect(std::unique_ptr<lxdrv::Link>& link) {
  if (script_.peers.empty()) return script_.connectStatus;
  return DialFrom(0, link);
}

bool ScriptedTransport::ConnectNext(std::unique_ptr<lxdrv::Link>& link) {
  if (!script_.tryNext) return false;
  // True even when no peer is left; link is then null. With two peers, Connect dials index 0, the
  // next call index 1, and a further one empties link.
  DialFrom(next_, link);
  return true;
}

std::unique_ptr<lxdrv::Link> ScriptedTransport::MakeLink(const std::string& peer, PeerAnswer answer,
                                                         lxdrv::Link::State state) {
  // The end is stored before the link is built, since the link gets a reference to it.
  ends_.push_back(std::make_unique<ScriptedPeer>(peer, answer));
  auto link = std::make_unique<lxdrv::Link>(-1, state, *ends_.back());
  link->SetPeer(lxdrv::NamedInfo(peer));
  return link;
}

uint32_t ScriptedTransport::DialFrom(size_t index, std::unique_ptr<lxdrv::Link>& link) {
  link.reset();
  if (index >= script_.peers.size()) {
    next_ = script_.peers.size();
    return LXDRV_ST_NO_PEER;
  }
  const ScriptedPeerSpec& p = script_.peers[index];
  link = MakeLink(p.name, p.answer, lxdrv::Link::State::Connecting);
  next_ = index + 1;
  return LXDRV_ST_CONNECTING;
}

}  // namespace lumi::test
