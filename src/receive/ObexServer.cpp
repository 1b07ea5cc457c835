// The receiving engine's states: opening and closing the receiving side, the
// step, the connect indication, packet assembly, responses and the end of a
// connection.
#include "receive/ObexServer.h"

#include <algorithm>
#include <new>

#include "inbox/InboxFs.h"
#include "link/ReportLinkError.h"
#include "obex/Obex.h"
#include "receive/SessionList.h"
#include "uicore/MessageTexts.h"

namespace lumi {

CObexServer::CObexServer(EngineContext& ctx) : m_partial(ctx.settings), ctx_(ctx) {}

CObexServer::~CObexServer() = default;

uint16_t CObexServer::PacketLimit() const {
  return obex::OwnMaxPacket(m_block.linkSpeed());
}

std::string CObexServer::CurDir() const {
  if (!m_curDirSet) return std::string();
  return ctx_.settings.InboxPrefix + curDirNames_;
}

void CObexServer::Reset() {
  if (!m_linkOpen) return;
  m_state = STATE_LISTENING;
  m_phase = PHASE_CONNECT;
  // m_busy belongs to Step: a reset inside a step (at a connect indication,
  // before the CONNECT question) must not let a cancel from that question's
  // nested message loop end the connection while the step still runs.
  m_closeRequested = 0;
  m_bytesReceived = 0;
  m_percent = 0;
  m_expectedSize = 0;
  srm_ = false;
  // Callers that hold items have finished them already; one still held here
  // (a re-open while a transfer ran) is closed and its file left on disk.
  m_item.reset();
  m_getItem.reset();
  m_peerName.clear();
  m_curDirSet = false;
  curDirNames_.clear();
  m_dir.Close();
  m_block.setCountBefore(0);
  m_cursor = 0;
  Status().Clear();
}

int CObexServer::Open() {
  uint32_t status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    status = IrStatus(ctx_.device, IR_OPEN_SERVER, m_block);
    if (status == LXDRV_ST_OK) break;
    ctx_.sleep(1000);
  }
  if (status == LXDRV_ST_OK) {
    m_linkOpen = 1;
    Reset();
    return 0;
  }
  m_linkOpen = 0;
  if (status == kUndelivered)
    ReportLinkFailure(status);
  else
    ReportLinkError(ctx_.ui, status, ctx_.device->Problem());
  return -1;
}

void CObexServer::Shutdown() {
  if (!m_linkOpen) return;
  if (m_state != STATE_LISTENING) IrControl(ctx_.device, IR_DISCONNECT, m_block);
  IrControl(ctx_.device, IR_CLOSE, m_block);
  m_linkOpen = 0;
}

bool CObexServer::Resting() const {
  return (m_state == STATE_LISTENING || !m_linkOpen) && !DispatchChildrenLeft();
}

void CObexServer::Cancel() {
  if (m_busy) {
    m_closeRequested = 1;
    return;
  }
  EndTransfer();
}

void CObexServer::Step() {
  if (!m_linkOpen || m_busy) return;
  m_busy = 1;
  ctx_.remote.LastStepWasClient = false;
  ReapDispatchChildren();
  try {
    StepBody();
  } catch (const std::bad_alloc&) {
    ctx_.ui.ShowMessage(MSG_NO_MEMORY);
  } catch (...) {
    // Passed on, it would leave the timer's event handler, which ends the
    // program.
    ctx_.ui.ShowMessage(MSG_CANNOT_COMPLETE);
  }
  // Also after a caught failure, so the engine keeps stepping and a cancel
  // that came meanwhile is served.
  m_busy = 0;
  if (m_closeRequested) EndTransfer();
}

bool CObexServer::PollLink() {
  if (!IrControl(ctx_.device, IR_POLL, m_block)) {
    // A poll that never reached the driver reports nothing new; the flags
    // of an earlier request must not be taken for fresh ones.
    m_block.setFlags(0);
  } else if (m_block.status() == LXDRV_ST_LISTEN_LOST) {
    Open();
    return false;
  }
  m_block.setFlags(m_block.flags() & ~uint32_t(IRF_CLEARED_AFTER_POLL));
  return true;
}

bool CObexServer::MoreUnansweredPackets() const {
  return srm_ && m_state == STATE_CONNECTED && !m_closeRequested && m_block.countBefore() == 0;
}

void CObexServer::StepBody() {
  if (!PollLink()) return;
  switch (static_cast<State>(m_state)) {
    case STATE_LISTENING:
      if (m_block.flags() & IRF_INCOMING) {
        ConnectIndication();
      } else if (m_block.flags() & IRF_DATA) {
        // Bytes on a link no connection is served on: a peer that went on
        // after its CONNECT was refused. Nothing will ever read them, so the
        // link is released for the next peer rather than held for this one.
        IrControl(ctx_.device, IR_DISCONNECT, m_block);
      }
      break;
    case STATE_CONNECTED:
      Connected();
      // In Single Response Mode the peer sends packet after packet and waits
      // for no answer: the whole ones that are here already are taken in
      // this step (a bounded number, so that the window and the sending
      // engine get their turn). A packet still arriving in part ends it.
      // Whatever else such a poll reports (the link going down) is served
      // like the step's first poll: the driver tells it only once.
      for (int i = 1; i < kSrmBurst && MoreUnansweredPackets(); ++i) {
        if (!PollLink()) break;
        const uint32_t flags = m_block.flags();
        if (flags == 0) break;
        Connected();
        if (!(flags & IRF_DATA)) break;
      }
      break;
  }
}

void CObexServer::Connected() {
  if (m_block.flags() & IRF_INCOMING) {
    // A new link while a connection is held: the link it was held for has
    // ended unnoticed. Nothing of that connection (its object, folder, mode
    // or CONNECT) may carry over to a peer that has not even connected.
    LinkEnded();
    ConnectIndication();
    return;
  }
  Traffic();
}

void CObexServer::LinkEnded() {
  m_state = STATE_LISTENING;
  const uint32_t flags = m_block.flags();
  // The link is gone already: nothing to disconnect, and the new one, if
  // any, stays.
  m_block.setFlags(flags | IRF_LINK_DOWN);
  EndTransfer();
  m_block.setFlags(flags);
  RunDispatch(ctx_.settings);
}

void CObexServer::ConnectIndication() {
  Reset();
  // Resolved once: the whole connection works in this directory, whatever
  // becomes of the inbox's path meanwhile.
  std::string why;
  if (!m_dir.Open(ctx_.settings.InboxDir, &why)) {
    EndTransfer();
    ctx_.ui.ShowMessageWithCause(MSG_INBOX_UNUSABLE, why);
    return;
  }
  m_peerName = PeerNameFromDevInfo(m_block.devInfo(), m_block.devInfoLen());
  m_state = STATE_CONNECTED;
  ctx_.ui.OpenReceiveProgress(m_peerName, MSG_RECEIVING_CONNECTION);
  if (Remote()) {
    Status().setPeerName(m_peerName);
    Status().setState(RS_INCOMING);
  }
  // What the indication says of the peer is no event of its own.
  uint32_t flags = m_block.flags() & ~uint32_t(IRF_INCOMING | IRF_PEER_LUMISEND);
  m_block.setFlags(flags);
  if (flags == 0) return;
  if (flags & IRF_DATA) {
    Traffic();
    return;
  }
  ctx_.ui.ShowMessage(MSG_TERMINATED);
  EndTransfer();
}

void CObexServer::Traffic() {
  if (m_block.flags() == 0) return;
  if (m_block.flags() & IRF_DATA) {
    // An undelivered read brought nothing; count still holds the last send's.
    if (!IrControl(ctx_.device, IR_RECEIVE, m_block)) m_block.setCount(0);
    const uint64_t total = uint64_t(m_block.count()) + m_block.countBefore();
    // A packet announced longer than the limit can never complete, so the
    // length is judged as soon as its three header bytes are in.
    uint16_t length = total >= 3 ? obex::GetBE16(m_block.packet() + 1) : 0;
    if (total > IrRequestBlock::kPacketSize ||
        (total >= 3 && (length < 3 || length > PacketLimit()))) {
      responded_ = false;
      Refuse(length >= 3 ? obex::RSP_TOO_LARGE : obex::RSP_BAD_REQUEST);
      ctx_.ui.ShowMessageWithNumber(MSG_PROTOCOL_FAILURE, 1);
      return;
    }
    if (total < 3 || length > total) {
      m_block.setCountBefore(static_cast<uint32_t>(total));
    } else {
      m_block.setCount(static_cast<uint32_t>(total));
      m_block.setCountBefore(0);
      // A request that ended the connection leaves this poll's flags to the
      // link it was on; one that failed while the connection goes on does not.
      if (HandlePacket() < 0 && m_state != STATE_CONNECTED) return;
    }
    m_block.setFlags(m_block.flags() & ~uint32_t(IRF_DATA));
  }
  if (m_block.flags() & IRF_LINK_DOWN) LinkEnded();
}

int CObexServer::SendResponse(uint8_t code, size_t dataBytes) {
  if (code == obex::RSP_CONTINUE && dataBytes == 0 && srm_) {
    // In Single Response Mode the peer waits for no CONTINUE. An empty send
    // still tells the driver that nothing is owed, so its idle clock runs
    // for the peer again.
    m_block.setCount(0);
  } else {
    uint8_t* p = m_block.packet();
    p[0] = code;
    obex::PutBE16(p + 1, static_cast<uint16_t>(dataBytes + 3));
    m_block.setCount(static_cast<uint32_t>(dataBytes + 3));
  }
  responded_ = true;
  const uint32_t status = IrStatus(ctx_.device, IR_SEND, m_block);
  if (status == LXDRV_ST_OK || status == LXDRV_ST_CONNECTING) return 0;
  // A peer that has gone ended its session as one that takes its link down
  // does: the dispatch program runs for what it sent.
  const bool peerLeft = status == LXDRV_ST_PEER_GONE && m_state == STATE_CONNECTED;
  if (status != LXDRV_ST_PEER_GONE) ReportLinkFailure(status);
  EndTransfer();
  if (peerLeft) RunDispatch(ctx_.settings);
  return -1;
}

void CObexServer::EndTransfer() {
  if (!(m_block.flags() & IRF_LINK_DOWN)) IrControl(ctx_.device, IR_DISCONNECT, m_block);
  if (m_item) {
    m_item->Abandon();
    m_item.reset();
  }
  if (m_getItem) {
    m_getItem->Close();
    m_getItem.reset();
  }
  ctx_.ui.CloseReceiveProgress();
  Reset();
}

void CObexServer::UpdateProgress(int64_t n) {
  if (n <= 0) return;
  m_bytesReceived += n;
  if (m_expectedSize == 0) {
    m_percent = 100;
  } else if (m_expectedSize < 0) {
    m_percent = 0;  // a Length of 2^31 or more: no size to count against
  } else {
    double pct = double(m_bytesReceived) / double(m_expectedSize) * 100.0;
    m_percent = pct >= 100.0 ? 100 : static_cast<int>(pct);
  }
  ctx_.ui.UpdateReceiveProgress("", m_percent);
  if (Remote()) Status().setItemBytes(static_cast<uint32_t>(m_bytesReceived));
}

void CObexServer::ReportLinkFailure(uint32_t status) {
  // A request that never reached the driver is reported as finding no peer
  // would be: the user is told the operation cannot complete.
  ReportLinkError(ctx_.ui, status == kUndelivered ? LXDRV_ST_NO_PEER : status);
}

}  // namespace lumi
