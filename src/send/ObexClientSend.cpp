// CObexClient: one handler per phase and item kind, taking the next item,
// sending a packet and counting progress.
#include <algorithm>

#include "obex/Obex.h"
#include "send/ObexClient.h"
#include "uicore/MessageTexts.h"

namespace lumi {

namespace {
constexpr int kConnectDataLength = 4;
constexpr int kExploreProgress = 5;

// Clamps where a plain cast would wrap: 4294967301 gives 4294967295, not 5, and a negative value
// gives 0.
uint32_t Saturated32(int64_t v) {
  return v <= 0 ? 0 : v >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
}

}  // namespace

// With responseReceived true, m_block holds one whole response, put together by TakeResponse; with
// false, the handler goes straight to sending.
void CObexClient::SendStep(bool responseReceived) {
  switch (static_cast<Phase>(m_phase)) {
    case PHASE_CONNECT:
      ConnectPhase(responseReceived);
      break;
    case PHASE_NEXT_ITEM:
      NextItemPhase();
      break;
    case PHASE_ITEM:
      if (m_itemKind == KIND_FILE) {
        // No item was opened in this step, so -1 is passed and the packet goes out as a PUT, not a
        // SETPATH.
        FileItem(responseReceived, -1);
      } else if (m_itemKind == KIND_EXPLORE) {
        ExploreItem(responseReceived);
      }
      break;
  }
}

void CObexClient::ConnectPhase(bool responseReceived) {
  uint8_t* packet = m_block.packet();
  if (!responseReceived) {
    const obex::ConnectData data{obex::OBEX_VERSION, 0, obex::OwnMaxPacket(m_block.linkSpeed())};
    obex::WriteConnectData({packet + 3, kConnectDataLength}, data);
    // A failed send has already gone through EndTransfer, which leaves the engine idle; setting
    // WAITING then would make it poll for a response that cannot come.
    if (SendPacket(obex::OP_CONNECT, kConnectDataLength) == 0) m_state = STATE_WAITING;
    return;
  }
  if (packet[0] != obex::RSP_OK) {
    EndTransfer();
    ctx_.ui.ShowMessage(MSG_REFUSED);
    return;
  }
  // TakeResponse accepts no length below 3, so this subtraction cannot wrap.
  const auto data = obex::ReadConnectData({packet + 3, size_t(m_block.count()) - 3});
  if (!data) {
    // An OK without the peer's packet size leaves nothing to size packets by.
    EndTransfer();
    ctx_.ui.ShowMessage(MSG_PROTOCOL_FAILURE);
    return;
  }
  m_maxPacket = obex::NegotiateMaxPacket(m_block.linkSpeed(), m_block.dataSize(), data->maxPacket);
  m_peerFlags = data->flags;
  m_phase = PHASE_NEXT_ITEM;
  m_state = STATE_READY;
  NextItemPhase();
}

void CObexClient::NextItemPhase() {
  // Byte count and Single Response Mode belong to one object; each new one starts at zero and has
  // to offer the mode again.
  m_bytesSent = 0;
  m_srmOffered = false;
  m_srm = false;
  const int r = NextItem();
  if (r < 0) {
    ctx_.ui.UpdateSendProgressId(nullptr, MSG_TRANSFER_COMPLETE, 100);
    if (Remote()) {
      // Comes before EndTransfer, whose Reset clears the client status fields.
      PublishDone(ctx_.remote, Side::Client);
    } else {
      ctx_.ui.Beep();
    }
    EndTransfer();
    return;
  }
  std::string text = m_item->GetDisplayName();
  if (text.empty()) text = m_curDir + (r == CSquirtOb::OPEN_FILE ? m_item->GetPath() : "");
  ctx_.ui.UpdateSendProgress(nullptr, text, 0);
  if (Remote()) {
    Status().setItemText(text);
    Status().setState(RS_ITEM);
  }
  m_phase = PHASE_ITEM;
  m_state = STATE_READY;
  if (m_itemKind == KIND_FILE) {
    FileItem(false, r);
  } else if (m_itemKind == KIND_EXPLORE) {
    ExploreItem(false);
  }
}

void CObexClient::FileItem(bool responseReceived, int openResult) {
  if (responseReceived) {
    m_state = STATE_READY;
    const uint8_t code = m_block.packet()[0];
    NotePathAnswer(code);
    if (code == obex::RSP_FAILURE) {
      EndTransfer();
      ctx_.ui.ShowMessage(MSG_TERMINATED_BY_PEER);
      return;
    }
    if (code == obex::RSP_CONTINUE) {
      if (!m_item) {
        EndTransfer();
        ctx_.ui.ShowText("CONTINUE response not valid for completed item");
        ReportRemoteError(ctx_.remote, Side::Client, RC_PROTOCOL);
        return;
      }
      if (m_srmOffered) {
        m_srm = ResponseConfirmsSrm();
        m_peerSrm = m_srm;
        m_srmOffered = false;
      }
    } else if (code == obex::RSP_OK) {
      if (m_item) {
        EndTransfer();
        ctx_.ui.ShowText("OK response not valid for incomplete object");
        ReportRemoteError(ctx_.remote, Side::Client, RC_PROTOCOL);
        return;
      }
      NextItemPhase();
      return;
    } else {
      ctx_.ui.ShowMessage(MSG_LAST_ITEM_FAILED);
      if (m_item) DropHeadItem();
      NextItemPhase();
      return;
    }
  }
  SendNextFilePacket(openResult);
}

void CObexClient::SendNextFilePacket(int openResult) {
  if (!m_item) return;
  uint8_t opcode =
      (openResult == CSquirtOb::OPEN_ENTERED_DIR || openResult == CSquirtOb::OPEN_LEFT_DIR)
          ? obex::OP_SETPATH
          : obex::OP_PUT;
  const size_t room = m_maxPacket - 3;
  int bodyBytes = 0;
  int isFinal = 0;
  const bool objectOpen = m_item->m_headersPending == 0;
  // A peer that has not confirmed Single Response Mode gets the header
  // packet on its own, as every lock-step peer always has.
  const bool whole = opcode == obex::OP_PUT && m_peerSrm && ctx_.settings.SingleResponse;
  int n = m_item->BuildPacket({m_block.packet() + 3, IrRequestBlock::kPacketSize - 3}, room,
                              bodyBytes, isFinal, ctx_.settings.SendUTC == 1, whole);
  // An object's first packet offers Single Response Mode after its other
  // headers, to a peer known to understand it.
  if (n >= 0 && !objectOpen && opcode == obex::OP_PUT && !isFinal && OfferSrm() &&
      size_t(n) + 2 <= room) {
    m_block.packet()[3 + n] = obex::HI_SRM;
    m_block.packet()[3 + n + 1] = obex::SRM_ENABLE;
    n += 2;
    m_srmOffered = true;
  }
  if (n < 0) {
    ctx_.ui.ShowMessage(MSG_READ_ERROR);
    DropHeadItem();
    if (objectOpen) {
      // The peer holds part of the object: an ABORT makes it drop that part,
      // and its OK (with no item left) leads on to the next item, which the
      // peer would otherwise take for a second name inside this object.
      if (SendPacket(obex::OP_ABORT, 0) == 0) m_state = STATE_WAITING;
      return;
    }
    m_phase = PHASE_NEXT_ITEM;  // the next step starts the next item
    return;
  }
  if (isFinal) opcode |= obex::OP_FINAL_BIT;
  if (SendPacket(opcode, size_t(n)) != 0) return;
  if (openResult == CSquirtOb::OPEN_ENTERED_DIR) {
    m_peerDirs.push_back({m_item->GetPath()});
    m_enterSent = true;
  } else if (openResult == CSquirtOb::OPEN_LEFT_DIR && !m_peerDirs.empty()) {
    m_peerDirs.pop_back();
  }
  Progress(bodyBytes);
  // In Single Response Mode only the final packet is answered.
  m_state = m_srm && !isFinal ? STATE_READY : STATE_WAITING;
  if (isFinal) {
    DropHeadItem();
    // While the peer stores this object, the next file is opened and read.
    if (whole) PrepareNextFile();
  } else if (!m_srm) {
    // The peer's answer takes a while: the next piece is read meanwhile. In
    // Single Response Mode no answer comes between packets, and the next
    // packet is built at once with the piece read straight into it.
    m_item->ReadPiece(room);
  }
}

// Repeats an empty GET for as long as the peer answers CONTINUE. OK or another code drops the item
// and moves on, the latter with a message first.
void CObexClient::ExploreItem(bool responseReceived) {
  if (responseReceived) {
    m_state = STATE_READY;
    const uint8_t code = m_block.packet()[0];
    if (code == obex::RSP_FAILURE) {
      EndTransfer();
      ctx_.ui.ShowMessage(MSG_TERMINATED_BY_PEER);
      return;
    }
    if (code == obex::RSP_CONTINUE) {
      Progress(kExploreProgress);
    } else {
      if (code != obex::RSP_OK) ctx_.ui.ShowMessage(MSG_LAST_ITEM_FAILED);
      DropHeadItem();
      NextItemPhase();
      return;
    }
  }
  if (SendPacket(obex::OP_GET, 0) != 0) return;
  m_state = STATE_WAITING;
}

// A folder the peer entered is entered again on a new link; one it refused
// is not.
void CObexClient::NotePathAnswer(uint8_t code) {
  if (m_enterSent && code == obex::RSP_OK && !m_peerDirs.empty()) m_peerDirs.back().entered = true;
  m_enterSent = false;
}

bool CObexClient::ResponseConfirmsSrm() const {
  const size_t count = std::min<size_t>(m_block.count(), IrRequestBlock::kPacketSize);
  // A bare three-byte response has no headers and confirms nothing, so the object goes on with one
  // response per packet.
  if (count <= obex::kPacketHeaderSize) return false;
  obex::HeaderReader reader{std::span<const uint8_t>(m_block.packet() + obex::kPacketHeaderSize,
                                                     count - obex::kPacketHeaderSize)};
  obex::Header h;
  while (reader.Next(h)) {
    // The first such header settles it; a later one is not looked at.
    if (h.id == obex::HI_SRM) return h.number == obex::SRM_ENABLE;
  }
  return false;
}

void CObexClient::PrepareNextFile() {
  queue_.UnfoldHead(&m_dirs);
  if (queue_.IsEmpty()) return;
  CSquirtOb* next = queue_.GetHead();
  if (next->GetKind() == KIND_ORDINARY) next->PrepareFile(m_curDir, m_maxPacket - 3, &m_dirs);
}

// Closes the current item's file and deletes it from the queue head.
void CObexClient::DropHeadItem() {
  if (m_item) m_item->Close();
  // The comparison keeps another item from being removed should the head no longer be m_item.
  if (m_item && queue_.GetHead() == m_item) queue_.RemoveHead();
  m_item = nullptr;
}

int CObexClient::NextItem() {
  for (;;) {
    queue_.UnfoldHead(&m_dirs);
    if (queue_.IsEmpty()) return -1;
    m_itemSize = 0;
    m_item = queue_.GetHead();
    if (m_item->GetKind() != KIND_ORDINARY) {
      m_itemKind = m_item->GetKind();
      return 0;
    }
    m_itemKind = KIND_FILE;
    const int r = m_item->OpenForSend(m_curDir, queue_, ctx_.ui, &m_dirs);
    if (r == CSquirtOb::OPEN_FILE) {
      m_itemSize = m_item->GetSize();
      if (Remote()) Status().setItemSize(Saturated32(m_itemSize));
      return 0;
    }
    if (r == CSquirtOb::OPEN_ENTERED_DIR || r == CSquirtOb::OPEN_LEFT_DIR) return r;
    ctx_.ui.ShowText(std::string(MessageText(MSG_CANNOT_OPEN_ITEM)) + "\n" + m_item->GetPath());
    ReportRemoteError(ctx_.remote, Side::Client, RC_CANNOT_OPEN);
    m_item = nullptr;
    queue_.RemoveHead();
  }
}

// The caller has already placed the data at packet + 3. The length counts the head too: 4 data
// bytes give 7. After -1 the transfer is over and the caller must return.
int CObexClient::SendPacket(uint8_t opcode, size_t dataLength) {
  uint8_t* packet = m_block.packet();
  packet[0] = opcode;
  obex::PutBE16(packet + 1, uint16_t(dataLength + 3));
  m_block.setCount(uint32_t(dataLength + 3));
  const uint32_t status = Request(IR_SEND);
  if (status == LXDRV_ST_OK || status == LXDRV_ST_CONNECTING) return 0;
  ReportLinkFailure(status);
  EndTransfer();
  return -1;
}

// A packet without body bytes leaves the display alone. 500 of 2000 bytes show 25; 1999 show 99,
// since the fraction is cut, and more than 2000 stay at 100.
void CObexClient::Progress(int64_t n) {
  if (n <= 0) return;
  m_bytesSent += n;
  // Avoids dividing by zero; explore items keep size 0, so their first CONTINUE already shows 100.
  if (m_itemSize == 0) {
    m_percent = 100;
  } else {
    const double pct = double(m_bytesSent) / double(m_itemSize) * 100.0;
    m_percent = pct >= 100.0 ? 100 : int(pct);
  }
  ctx_.ui.UpdateSendProgress(nullptr, "", m_percent);
  if (Remote()) Status().setItemBytes(Saturated32(m_bytesSent));
}

}  // namespace lumi
