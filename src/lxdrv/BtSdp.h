#pragma once
// The little of the Service Discovery Protocol the sending side needs: one
// ServiceSearchAttribute request for the Object Push records of a device and
// their protocol descriptor lists, and the RFCOMM channel read from the
// answer. Everything here is bytes in, bytes out; every length read from
// the peer is checked against what it sent.
#include <cstdint>
#include <span>
#include <vector>

namespace lxdrv {

// The L2CAP PSM of every device's SDP server.
constexpr uint16_t kSdpPsm = 1;
// At most this many bytes of attribute lists are gathered over the
// continuations of one search; a device that sends more is not believed.
constexpr size_t kSdpMaxLists = 64 * 1024;

// The request PDU: records of class Object Push (0x1105), attribute 0x0004
// (ProtocolDescriptorList), continuing where `continuation` (the state the
// previous answer gave, empty at first) says.
std::vector<uint8_t> SdpObjectPushRequest(uint16_t transaction,
                                          std::span<const uint8_t> continuation);

enum class SdpAnswer {
  More,  // part of the lists; ask again with the continuation state
  Done,  // the lists are complete
  Bad,   // an error answer, another transaction, or a malformed PDU
};

// Takes one response PDU to the request of `transaction`: appends its
// attribute-list bytes to `lists` (never past kSdpMaxLists) and sets
// `continuation` for the next request.
SdpAnswer SdpTakeResponse(std::span<const uint8_t> pdu, uint16_t transaction,
                          std::vector<uint8_t>& lists, std::vector<uint8_t>& continuation);

// The RFCOMM channel (1 to 30) of the first record in the gathered lists
// whose protocol descriptor list has one; 0 when none does or the lists are
// malformed.
int SdpRfcommChannel(std::span<const uint8_t> lists);

}  // namespace lxdrv
