/*
 * Plays the device for code that issues requests: Request picks a scripted reply, fills the block
 * and logs what was asked. Scripted replies and incoming packets each carry a gate taken when they
 * were queued, and stay held back until enough sends have been delivered and enough packets read.
 * OnSend and OnReceive advance those two counts, so the progress of the code under test releases
 * the next part of the script. Sent bytes are compared as they arrive; ExpectScriptDone belongs at
 * the end of a test and reports whatever was left over.
 */
#include "ScriptedDevice.h"

#include <algorithm>
#include <string>

namespace lumi::test {

namespace {

// Indexes start at 0 and labels at 1: index 0 reads "send #1".
std::string SendLabel(size_t index) {
  return "send #" + std::to_string(index + 1);
}

}  // namespace

ScriptedDevice::ScriptedDevice() = default;

void ScriptedDevice::SetLink(uint32_t dataSize, uint32_t linkSpeed, Bytes devInfo) {
  dataSize_ = dataSize;
  linkSpeed_ = linkSpeed;
  devInfo_ = std::move(devInfo);
}

Bytes ScriptedDevice::DevInfoWithName(std::string_view nickname) {
  // Two hint bytes (the first says another follows), then character set 0.
  Bytes info(3 + nickname.size());
  info[0] = 0x82;
  info[1] = 0x04;
  info[2] = 0x00;
  std::copy(nickname.begin(), nickname.end(), info.begin() + 3);
  return info;
}

void ScriptedDevice::QueueReply(uint32_t code, ScriptedReply reply) {
  replies_[code].push_back({std::move(reply), Now()});
}

// Each entry of pieces caps one read, in order; once they are used up, a read takes all that is
// left.
void ScriptedDevice::QueuePacket(Bytes packet, std::vector<size_t> pieces) {
  incoming_.push_back({std::move(packet), {pieces.begin(), pieces.end()}, 0, Now()});
  ++incomingQueued_;
}

void ScriptedDevice::ExpectSent(Bytes packet) {
  expected_.emplace_back(std::move(packet));
}

void ScriptedDevice::ExpectAnySend() {
  // The empty entry still takes up a position, so the expectations after it stay matched to the
  // right sends.
  expected_.emplace_back(std::nullopt);
}

void ScriptedDevice::Exchange(Bytes sent, Bytes answer, std::vector<size_t> pieces) {
  // The send is entered first, so the answer's gate is taken with that send already in the script.
  ExpectSent(std::move(sent));
  QueuePacket(std::move(answer), std::move(pieces));
}

void ScriptedDevice::SetUndelivered(uint32_t code, bool undelivered) {
  if (undelivered)
    undelivered_.insert(code);
  else
    undelivered_.erase(code);
}

void ScriptedDevice::FailSendsAfter(size_t n, uint32_t status) {
  // Counts all sends delivered so far, not those after this call: with n = 2 the first two go
  // through and later ones fail.
  failAfter_ = n;
  failStatus_ = status;
}

void ScriptedDevice::UndeliverSendsAfter(size_t n) {
  failAfter_ = n;
  // Shares failAfter_ with FailSendsAfter, so the later call of the two wins. Without a status,
  // Request reports the send as undelivered.
  failStatus_.reset();
}

bool ScriptedDevice::Open(const Gate& g) const {
  return sendsDelivered_ >= g.sends && packetsRead_ >= g.packets;
}

bool ScriptedDevice::DataWaiting() const {
  // Only the front packet is considered; those behind it wait even if their own gates are open,
  // which keeps the peer's order.
  return !incoming_.empty() && Open(incoming_.front().gate);
}

// A front reply whose gate is closed stays queued and the request gets a default reply; later
// replies for the same code do not overtake it.
ScriptedReply ScriptedDevice::NextReply(uint32_t code) {
  ScriptedReply r;
  auto it = replies_.find(code);
  if (it != replies_.end() && !it->second.empty() && Open(it->second.front().gate)) {
    r = it->second.front().reply;
    it->second.pop_front();
  }
  return r;
}

void ScriptedDevice::WriteLink(IrRequestBlock& block, const ScriptedReply& r) const {
  block.setDataSize(r.dataSize.value_or(dataSize_));
  block.setLinkSpeed(r.linkSpeed.value_or(linkSpeed_));
  const Bytes& info = r.devInfo ? *r.devInfo : devInfo_;
  // Longer info is cut to the field, and the length written is that of the cut copy.
  const size_t n = std::min(info.size(), IrRequestBlock::kDevInfoSize);
  std::copy_n(info.begin(), n, block.devInfo());
  block.setDevInfoLen(uint8_t(n));
}

bool ScriptedDevice::Request(uint32_t code, IrRequestBlock& block) {
  RecordedRequest rec;
  rec.code = code;
  rec.count = block.count();
  rec.countBefore = block.countBefore();
  const bool sendFails = code == IR_SEND && failAfter_ && sendsDelivered_ >= *failAfter_;
  // A request that is blocked by code or by the send limit uses up no scripted reply; the next one
  // of that code that gets through still finds it.
  ScriptedReply r = undelivered_.count(code) || sendFails ? ScriptedReply{} : NextReply(code);
  if (sendFails && failStatus_) r.status = *failStatus_;
  // The block is left as the caller passed it on this path; only the log entry tells what
  // happened.
  if (undelivered_.count(code) || (sendFails && !failStatus_) || r.undelivered) {
    rec.delivered = false;
    if (code == IR_SEND) {
      // The bytes are logged even though the peer does not get them; the count is clamped so that
      // the copy stays inside the packet field.
      const size_t n = std::min<size_t>(block.count(), IrRequestBlock::kPacketSize);
      rec.sent.assign(block.packet(), block.packet() + n);
    }
    requests_.push_back(std::move(rec));
    return false;
  }

  block.setStatus(r.status);
  rec.status = r.status;
  switch (code) {
    case IR_POLL: {
      uint32_t flags = r.flags.value_or(0);
      // A waiting packet announces itself in the flags, so scripts need not name IRF_DATA;
      // exactFlags turns that off for replies that must show precisely their own flags.
      if (!r.exactFlags && DataWaiting()) flags |= IRF_DATA;
      if (peerLumisend_ && (flags & (IRF_CONNECTED | IRF_INCOMING))) flags |= IRF_PEER_LUMISEND;
      block.setFlags(flags);
      if (flags & (IRF_CONNECTED | IRF_INCOMING)) WriteLink(block, r);
      break;
    }
    case IR_CONNECT:
      // A refused connect leaves the link fields and the flags alone, unless the reply names
      // values of its own further down.
      if (r.status == 0) {
        WriteLink(block, r);
        block.setFlags(peerLumisend_ ? uint32_t(IRF_PEER_LUMISEND) : 0u);
      }
      break;
    case IR_SEND:
      OnSend(block, rec);
      break;
    case IR_RECEIVE:
      OnReceive(block, rec);
      break;
    default:
      break;
  }
  // IR_POLL is left out because its flags are already set above, and writing r.flags again would
  // lose the bits added there.
  if (code != IR_POLL && r.flags) block.setFlags(*r.flags);
  // Values a reply names are written whatever the request.
  if (r.dataSize) block.setDataSize(*r.dataSize);
  if (r.linkSpeed) block.setLinkSpeed(*r.linkSpeed);
  // WriteLink also fills in data size and speed, so a reply naming only devInfo brings the
  // device's own values for those two.
  if (r.devInfo) WriteLink(block, r);
  requests_.push_back(std::move(rec));
  return true;
}

void ScriptedDevice::OnSend(IrRequestBlock& block, RecordedRequest& rec) {
  size_t n = block.count();
  if (n > IrRequestBlock::kPacketSize) {
    ADD_FAILURE() << "IR_SEND count " << n << " is larger than the packet field";
    n = IrRequestBlock::kPacketSize;
  }
  rec.sent.assign(block.packet(), block.packet() + n);
  // Only an accepted send reaches the peer.
  if (rec.status != 0 && rec.status != 2) return;
  // Moves on before the comparison, so a mismatch does not shift later sends against their
  // expectations. The new count may also open gates.
  const size_t index = sendsDelivered_++;
  if (index < expected_.size()) {
    if (expected_[index]) ExpectBytesEq(rec.sent, *expected_[index], SendLabel(index));
  } else if (!expected_.empty()) {
    ADD_FAILURE() << "unexpected " << SendLabel(index) << ":\n" << HexDump(rec.sent);
  }
}

void ScriptedDevice::OnReceive(IrRequestBlock& block, RecordedRequest& rec) {
  size_t piece = 0;
  if (DataWaiting()) {
    Incoming& in = incoming_.front();
    const size_t left = in.bytes.size() - in.offset;
    piece = left;
    // A 10-byte packet with pieces {4} is read as 4 bytes and then 6. A piece larger than the rest
    // is cut to it.
    if (!in.pieces.empty()) {
      piece = std::min(in.pieces.front(), left);
      in.pieces.pop_front();
    }
    // The caller already holds countBefore bytes in the packet field, so the new ones go behind
    // them.
    size_t at = block.countBefore();
    if (at + piece > IrRequestBlock::kPacketSize) {
      ADD_FAILURE() << "IR_RECEIVE at countBefore " << at << " would run past the packet field";
      at = std::min(at, IrRequestBlock::kPacketSize);
      // Only the part that fits is copied, and the offset moves by that much, so the rest is still
      // there for the next read.
      piece = std::min(piece, IrRequestBlock::kPacketSize - at);
    }
    std::copy_n(in.bytes.begin() + in.offset, piece, block.packet() + at);
    in.offset += piece;
    if (in.offset == in.bytes.size()) {
      // This destroys the element that in refers to, so nothing may use it from here on.
      incoming_.pop_front();
      ++packetsRead_;
    }
  }
  // With no open packet this writes 0, which is how the caller learns that there was nothing to
  // read.
  block.setCount(uint32_t(piece));
  rec.received = uint32_t(piece);
}

std::vector<uint32_t> ScriptedDevice::Codes() const {
  std::vector<uint32_t> codes;
  for (const RecordedRequest& r : requests_) codes.push_back(r.code);
  return codes;
}

std::vector<Bytes> ScriptedDevice::Sent() const {
  std::vector<Bytes> sent;
  for (const RecordedRequest& r : requests_)
    if (r.code == IR_SEND && r.delivered) sent.push_back(r.sent);
  return sent;
}

size_t ScriptedDevice::CountOf(uint32_t code) const {
  return size_t(std::count_if(requests_.begin(), requests_.end(),
                              [code](const RecordedRequest& r) { return r.code == code; }));
}

void ScriptedDevice::ExpectScriptDone() const {
  // sendsDelivered_ is also the index of the next expected send, so the loop covers just those
  // still outstanding.
  for (size_t i = sendsDelivered_; i < expected_.size(); ++i) {
    ADD_FAILURE() << SendLabel(i) << " expected but not made:\n"
                  << (expected_[i] ? HexDump(*expected_[i]) : std::string("(any bytes)"));
  }
  for (const Incoming& in : incoming_) {
    ADD_FAILURE() << "peer packet read " << in.offset << " of " << in.bytes.size() << " bytes:\n"
                  << HexDump(in.bytes);
  }
  for (const auto& [code, queue] : replies_) {
    // A code keeps its map entry after its last reply is taken, so the queue has to be checked,
    // not the map.
    if (!queue.empty())
      ADD_FAILURE() << queue.size() << " scripted replies to request " << code << " unused";
  }
}

}  // namespace lumi::test
