#pragma once
// A link device for the engine fuzz targets: the peer's packets arrive in
// the pieces the input chose, polls and connects answer from short queues,
// and every packet handed over is checked for a sound packet head.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "FuzzSupport.h"
#include "link/IrRequestBlock.h"

namespace lumi::fuzz {

struct PeerReply {
  uint32_t status = 0;
  uint32_t flags = 0;
};

class FuzzPeer : public IrDevice {
 public:
  void SetLink(uint32_t dataSize, uint32_t linkSpeed, Bytes devInfo) {
    dataSize_ = dataSize;
    linkSpeed_ = linkSpeed;
    devInfo_ = std::move(devInfo);
  }
  // A packet read with IR_RECEIVE in pieces of these sizes, the rest in one.
  void QueuePacket(Bytes packet, std::vector<size_t> pieces = {});
  bool DataWaiting() const { return !incoming_.empty(); }
  void Drain() { incoming_.clear(); }

  // Answers to the next requests of a kind; once a queue is empty, polls
  // answer status 0 with no flags, connects 256 (nobody there), sends 0.
  std::deque<PeerReply> polls;
  std::deque<uint32_t> connects, sendStatuses;
  // The peer is a Lumisend: IRF_PEER_LUMISEND comes with the polls that
  // report the link and with a connect of status 0.
  bool lumisend = true;

  bool Request(uint32_t code, IrRequestBlock& block) override;

  std::vector<Bytes> sent;  // every packet handed to IR_SEND
  size_t sends = 0, receives = 0, disconnects = 0;
  std::vector<Bytes> read;  // peer packets read to their last byte, in order

 private:
  struct Incoming {
    Bytes bytes;
    std::deque<size_t> pieces;
    size_t offset = 0;
  };
  void WriteLink(IrRequestBlock& block) const;
  void Receive(IrRequestBlock& block);
  void Send(IrRequestBlock& block);

  std::deque<Incoming> incoming_;
  uint32_t dataSize_ = 2048, linkSpeed_ = 4000000;
  Bytes devInfo_;
};

}  // namespace lumi::fuzz
