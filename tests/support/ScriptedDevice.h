#pragma once
// A link device that plays the peer for engine tests. Written as a script in
// the order things happen:
//
//   dev.ExpectSent(Hex("80 00 07 10 00 DF AC"));     // we send CONNECT
//   dev.QueuePacket(Hex("A0 00 07 10 00 FF FF"));    // the peer answers
//
// A packet or a scripted reply becomes available only after the sends and
// packets written before it in the script: the answer above waits for the
// CONNECT to go out, and a queued poll reply waits until earlier packets have
// been read. Polls report IRF_DATA while a piece of an available packet waits.
// Every request is recorded; a send that differs from the next expected one is
// a test failure with a hex dump of both.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "ByteCompare.h"
#include "link/IrRequestBlock.h"

namespace lumi::test {

// What the device answers to one request. Unset fields leave the block as it is.
struct ScriptedReply {
  uint32_t status = 0;
  // Written on IR_POLL always (0 when unset, IRF_DATA added while data waits);
  // on other requests only when set.
  std::optional<uint32_t> flags{};
  std::optional<uint32_t> dataSize{};
  std::optional<uint32_t> linkSpeed{};
  std::optional<Bytes> devInfo{};  // sets devInfoLen too (at most 32 bytes)
  bool undelivered = false;        // Request returns false and leaves the block alone
  bool exactFlags = false;         // IR_POLL: no IRF_DATA added, even while data waits
};

struct RecordedRequest {
  uint32_t code = 0;
  bool delivered = true;
  uint32_t status = 0;       // the status the device answered
  uint32_t count = 0;        // the block's count when asked (IR_SEND: bytes to send)
  uint32_t countBefore = 0;  // the block's countBefore when asked
  Bytes sent{};              // IR_SEND: the packet bytes handed over
  uint32_t received = 0;     // IR_RECEIVE: bytes written
};

class ScriptedDevice : public IrDevice {
 public:
  ScriptedDevice();

  // --- the peer's side of the link ---
  // Link values written on IR_CONNECT with status 0 and on every poll whose
  // flags carry IRF_CONNECTED or IRF_INCOMING (defaults: 2048 bytes, 4 Mbit/s,
  // no device info).
  void SetLink(uint32_t dataSize, uint32_t linkSpeed, Bytes devInfo = {});
  // The peer is a Lumisend: IRF_PEER_LUMISEND comes with every poll that
  // carries IRF_CONNECTED or IRF_INCOMING, and with a connect of status 0.
  void SetPeerLumisend(bool lumisend) { peerLumisend_ = lumisend; }
  // Device info as a peer announces it: hint bytes, character set 0, nickname.
  static Bytes DevInfoWithName(std::string_view nickname);

  // --- the script ---
  void QueueReply(uint32_t code, ScriptedReply reply);
  void QueuePoll(uint32_t flags) { QueueReply(IR_POLL, {.flags = flags}); }
  // A packet from the peer, read with IR_RECEIVE in pieces of these sizes; the
  // bytes left after the listed pieces come as one last piece.
  void QueuePacket(Bytes packet, std::vector<size_t> pieces = {});
  // The next IR_SEND must carry exactly these bytes. Once any send is
  // expected, a send beyond the expected ones is a failure too.
  void ExpectSent(Bytes packet);
  // A send whose bytes the test does not pin down (it still orders the script).
  void ExpectAnySend();
  // ExpectSent(sent) then QueuePacket(answer, pieces).
  void Exchange(Bytes sent, Bytes answer, std::vector<size_t> pieces = {});

  // --- faults ---
  // Every request with this code returns false (until set back).
  void SetUndelivered(uint32_t code, bool undelivered = true);
  // Sends after the first n delivered ones get this status (the peer never sees them).
  void FailSendsAfter(size_t n, uint32_t status);
  // Sends after the first n delivered ones are not delivered at all.
  void UndeliverSendsAfter(size_t n);
  // What SendPending() reports: a driver still holding part of a send.
  void SetSendPending(bool pending) { sendPending_ = pending; }
  // What the driver tells of the receiving link (its query's lines).
  void SetLinkInfo(std::string info) { linkInfo_ = std::move(info); }
  size_t Trusted() const { return trusted_; }

  // --- what happened ---
  bool Request(uint32_t code, IrRequestBlock& block) override;
  bool SendPending() override { return sendPending_; }
  std::string Query(const std::string& what) override {
    return what == "link receiving" ? linkInfo_ : std::string();
  }
  bool Trust(const std::string& what) override {
    if (what == "link receiving") ++trusted_;
    return true;
  }
  const std::vector<RecordedRequest>& requests() const { return requests_; }
  std::vector<uint32_t> Codes() const;  // every request code in order
  std::vector<Bytes> Sent() const;      // every packet handed to a delivered IR_SEND
  size_t CountOf(uint32_t code) const;
  bool DataWaiting() const;  // an available piece waits to be read
  // Adds a failure for every expected send not made, packet not read in full
  // and scripted reply not used.
  void ExpectScriptDone() const;

 private:
  struct Gate {
    size_t sends = 0;    // delivered sends needed first
    size_t packets = 0;  // packets fully read first
  };
  struct Incoming {
    Bytes bytes;
    std::deque<size_t> pieces;
    size_t offset = 0;
    Gate gate;
  };
  struct Pending {
    ScriptedReply reply;
    Gate gate;
  };

  Gate Now() const { return {expected_.size(), incomingQueued_}; }
  bool Open(const Gate& g) const;
  ScriptedReply NextReply(uint32_t code);
  void WriteLink(IrRequestBlock& block, const ScriptedReply& r) const;
  void OnSend(IrRequestBlock& block, RecordedRequest& rec);
  void OnReceive(IrRequestBlock& block, RecordedRequest& rec);

  std::map<uint32_t, std::deque<Pending>> replies_;
  std::deque<Incoming> incoming_;
  size_t incomingQueued_ = 0;
  size_t packetsRead_ = 0;
  std::vector<std::optional<Bytes>> expected_;
  size_t sendsDelivered_ = 0;
  std::set<uint32_t> undelivered_;
  std::optional<size_t> failAfter_{};
  std::optional<uint32_t> failStatus_{};  // nullopt with failAfter_: undelivered
  uint32_t dataSize_ = 2048;
  uint32_t linkSpeed_ = 4000000;
  Bytes devInfo_{};
  bool sendPending_ = false;
  bool peerLumisend_ = false;
  std::string linkInfo_;
  size_t trusted_ = 0;
  std::vector<RecordedRequest> requests_;
};

}  // namespace lumi::test
