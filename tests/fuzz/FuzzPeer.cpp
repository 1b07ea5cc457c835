/*
 * Plays the device side of the link for an engine under test, answering from queues filled
 * beforehand. Request clears the status, then dispatches on the code: polls and connects are
 * answered in place, sends and receives by their own methods. Incoming packets wait in one queue
 * that Receive drains piece by piece, and a poll reports data as long as that queue holds
 * something.
 */
#include "FuzzPeer.h"

#include <algorithm>

#include "obex/Obex.h"

namespace lumi::fuzz {

void FuzzPeer::QueuePacket(Bytes packet, std::vector<size_t> pieces) {
  // A queued packet without bytes could make Receive clamp between 1 and 0, which is undefined.
  if (packet.empty()) return;
  incoming_.push_back({std::move(packet), {pieces.begin(), pieces.end()}, 0});
}

void FuzzPeer::WriteLink(IrRequestBlock& block) const {
  block.setDataSize(dataSize_);
  block.setLinkSpeed(linkSpeed_);
  const size_t n = std::min(devInfo_.size(), IrRequestBlock::kDevInfoSize);
  std::copy_n(devInfo_.begin(), n, block.devInfo());
  block.setDevInfoLen(uint8_t(n));
}

bool FuzzPeer::Request(uint32_t code, IrRequestBlock& block) {
  block.setStatus(0);
  switch (code) {
    case IR_POLL: {
      PeerReply r;
      if (!polls.empty()) {
        r = polls.front();
        polls.pop_front();
      }
      if (DataWaiting()) r.flags |= IRF_DATA;
      if (lumisend && (r.flags & (IRF_CONNECTED | IRF_INCOMING))) r.flags |= IRF_PEER_LUMISEND;
      block.setStatus(r.status);
      block.setFlags(r.flags);
      if (r.flags & (IRF_CONNECTED | IRF_INCOMING)) WriteLink(block);
      break;
    }
    case IR_CONNECT: {
      uint32_t status = 256;
      if (!connects.empty()) {
        status = connects.front();
        connects.pop_front();
      }
      block.setStatus(status);
      if (status == 0) {
        WriteLink(block);
        block.setFlags(lumisend ? uint32_t(IRF_PEER_LUMISEND) : 0u);
      }
      break;
    }
    case IR_SEND:
      Send(block);
      break;
    case IR_RECEIVE:
      Receive(block);
      break;
    case IR_DISCONNECT:
      ++disconnects;
      break;
    default:
      break;
  }
  return true;
}

void FuzzPeer::Receive(IrRequestBlock& block) {
  ++receives;
  size_t piece = 0;
  if (DataWaiting()) {
    Incoming& in = incoming_.front();
    const size_t left = in.bytes.size() - in.offset;
    piece = left;
    // A chosen size is held between 1 and what is left: 10 bytes with sizes 4 and 0 arrive as 4, 1
    // and then 5.
    if (!in.pieces.empty()) {
      piece = std::clamp<size_t>(in.pieces.front(), 1, left);
      in.pieces.pop_front();
    }
    // A driver writes only into the packet field, whatever countBefore says.
    const size_t at = std::min<size_t>(block.countBefore(), IrRequestBlock::kPacketSize);
    piece = std::min(piece, IrRequestBlock::kPacketSize - at);
    std::copy_n(in.bytes.begin() + in.offset, piece, block.packet() + at);
    if (Verbose()) PrintPacket("piece", {block.packet() + at, piece});
    in.offset += piece;
    if (in.offset == in.bytes.size()) {
      read.push_back(std::move(in.bytes));
      incoming_.pop_front();
    } else if (piece == 0) {
      // Nothing fitted after countBefore. The packet is dropped without entering read, or polls
      // would go on reporting data that cannot be delivered.
      incoming_.pop_front();
    }
  }
  block.setCount(uint32_t(piece));
}

void FuzzPeer::Send(IrRequestBlock& block) {
  const uint32_t n = block.count();
  // The opcode and two length bytes make 3 the minimum. This bound comes first, since the copy
  // below reads n bytes from the packet field.
  Check(n >= 3 && n <= IrRequestBlock::kPacketSize, "a packet sent with an impossible count");
  Check(obex::GetBE16(block.packet() + 1) == n, "a packet whose length field is not its size");
  ++sends;
  if (Verbose()) PrintPacket("sent", {block.packet(), n});
  sent.emplace_back(block.packet(), block.packet() + n);
  if (!sendStatuses.empty()) {
    block.setStatus(sendStatuses.front());
    sendStatuses.pop_front();
  }
}

}  // namespace lumi::fuzz
