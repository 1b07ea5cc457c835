// CObexClient: life cycle, the step and its states, link checks.
#include "send/ObexClient.h"

#include <algorithm>
#include <memory>
#include <new>

#include "link/ReportLinkError.h"
#include "obex/Obex.h"
#include "uicore/MessageTexts.h"

namespace lumi {

CObexClient::CObexClient(EngineContext& ctx, SendQueue& queue) : ctx_(ctx), queue_(queue) {}

uint32_t CObexClient::Request(uint32_t code) {
  return IrStatus(ctx_.device, code, m_block);
}

void CObexClient::ReportLinkFailure(uint32_t status) {
  if (status == kUndelivered) {
    ctx_.ui.ShowMessage(MSG_DRIVER_NOT_LOADED);
    return;
  }
  ReportLinkError(ctx_.ui, status);
}

// What a connect attempt starts from: nothing known of a peer or a link.
void CObexClient::ForgetLink() {
  m_state = STATE_IDLE;
  m_phase = PHASE_CONNECT;
  m_tick = 0;
  m_busyRetries = 0;
  m_block.setCountBefore(0);
  m_srmOffered = false;
  m_srm = false;
  m_peerSrm = false;
  m_peerLumisend = false;
  m_peerKey.clear();
  m_peerDirs.clear();
  m_enterSent = false;
}

void CObexClient::Reset() {
  ForgetLink();
  m_startPending = 0;
  m_busy = 0;
  m_closeRequested = 0;
  m_bytesSent = 0;
  m_percent = 0;
  m_itemSize = 0;
  m_item = nullptr;
  m_peerName.clear();
  m_curDir.clear();
  m_dirs.Close();
  StatusBlock& s = Status();
  s.setItemText("");
  s.setPeerName("");
  s.setState(RS_NONE);
  s.setErrorCode(0);
  s.setItemSize(0);
  s.setItemBytes(0);
}

int CObexClient::Open() {
  Reset();
  const uint32_t status = Request(IR_OPEN_CLIENT);
  if (status == kUndelivered) {
    ctx_.ui.ShowMessage(MSG_DRIVER_NOT_LOADED);
    return -1;
  }
  if (status != LXDRV_ST_OK) {
    ReportLinkError(ctx_.ui, status, ctx_.device->Problem());
    m_linkOpen = 0;
    return -1;
  }
  m_linkOpen = 1;
  return 0;
}

void CObexClient::Start() {
  if (m_state != STATE_IDLE || m_busy || queue_.IsEmpty()) return;
  Reset();
  ctx_.ui.OpenSendProgress(MSG_SEARCHING);
  m_startPending = 1;
}

void CObexClient::Shutdown() {
  if (!m_linkOpen) return;
  if (m_state != STATE_IDLE) Request(IR_DISCONNECT);
  Request(IR_CLOSE);
  m_linkOpen = 0;
}

void CObexClient::EndTransfer() {
  if (m_state != STATE_IDLE && !(m_block.flags() & IRF_LINK_DOWN)) Request(IR_DISCONNECT);
  if (m_item) {
    m_item->Close();
    m_item = nullptr;
  }
  queue_.RemoveAll();
  ctx_.ui.CloseSendProgress();
  Reset();
}

void CObexClient::Cancel() {
  // While a step runs (a box is up) or the driver holds a connect request,
  // the cancel waits for the end of the step that can serve it.
  if (m_busy || m_state == STATE_CONNECTING) {
    m_closeRequested = 1;
    return;
  }
  EndTransfer();
}

int CObexClient::CheckLink() {
  const uint32_t status = Request(IR_POLL);
  if (status == LXDRV_ST_OK) return 0;
  // The link is gone or unusable: no disconnect request is made.
  m_state = STATE_IDLE;
  EndTransfer();
  ReportLinkFailure(status);
  return -1;
}

void CObexClient::Step(bool timed) {
  if (m_busy) return;
  m_busy = 1;
  ctx_.remote.LastStepWasClient = true;
  int failure = 0;
  try {
    StepState(timed);
  } catch (const std::bad_alloc&) {
    failure = MSG_NO_MEMORY;
  } catch (...) {
    failure = MSG_CANNOT_COMPLETE;
  }
  // Cleared also after a failure, or the engine would stay stopped for the
  // rest of the run.
  m_busy = 0;
  if (failure) ctx_.ui.ShowMessage(failure);
  if (m_closeRequested && m_state != STATE_CONNECTING) EndTransfer();
}

bool CObexClient::StepDue() const {
  if (m_busy) return false;
  if (m_state == STATE_READY) return true;
  return m_state == STATE_IDLE && m_startPending && m_tick == 0 && !queue_.IsEmpty();
}

bool CObexClient::Resting() const {
  return m_state == STATE_IDLE && !(m_startPending && !queue_.IsEmpty());
}

void CObexClient::StepState(bool timed) {
  switch (static_cast<State>(m_state)) {
    case STATE_IDLE:
      // A search waits on time alone: after its first attempt, only the
      // timer's ticks try again (each no-peer answer is one of the count).
      if (m_startPending && !queue_.IsEmpty() && (timed || m_tick == 0)) ConnectAttempt();
      break;
    case STATE_CONNECTING:
      StepConnecting(timed);
      break;
    case STATE_READY:
      if (m_srm) {
        StepSingleResponse();
      } else {
        SendStep(false);
      }
      break;
    case STATE_WAITING:
      StepWaiting();
      break;
  }
}

void CObexClient::StepConnecting(bool timed) {
  // Only the timer's ticks count, so that a busy receiving side cannot use up
  // the wait for the connect.
  if (timed && m_tick++ >= kConnectTries) {
    m_tick = 0;
    AskRetryConnect();
    return;
  }
  if (CheckLink() != 0) return;
  const uint32_t flags = m_block.flags();
  if (flags & IRF_CONNECTED) {
    m_state = STATE_READY;
    TakePeerMark();
    TakePeerName();
    if (!m_peerName.empty()) {
      ctx_.ui.UpdateSendProgressId(m_peerName.c_str(), MSG_WAITING_FOR_PERMISSION, 0);
      if (Remote()) {
        Status().setPeerName(m_peerName);
        Status().setState(RS_CONNECTED);
      }
    }
    SendStep(false);
  } else if (flags != 0) {
    AskRetryConnect();
  }
}

void CObexClient::TakePeerName() {
  m_peerName = PeerNameFromDevInfo(m_block.devInfo(), m_block.devInfoLen());
}

void CObexClient::TakePeerMark() {
  m_peerLumisend = (m_block.flags() & IRF_PEER_LUMISEND) != 0;
  const size_t len = std::min<size_t>(m_block.devInfoLen(), IrRequestBlock::kDevInfoSize);
  m_peerKey.assign(reinterpret_cast<const char*>(m_block.devInfo()), len);
}

bool CObexClient::OfferSrm() const {
  return ctx_.settings.SingleResponse && m_peerLumisend && !m_noSrmPeers.count(m_peerKey);
}

// The peer ended the connection right after the current file's first packet
// offered Single Response Mode, before any answer: as a stack that closes at
// a header it does not know does. The peer is offered the mode no more, and
// the file goes again, once, on a new link: the same connect, then the
// folders the peer had entered, then the file from its start. The queue and
// the current folder stay as they are.
void CObexClient::SendAgainWithoutSrm() {
  m_noSrmPeers.insert(m_peerKey);
  SendQueue::ItemList again;
  for (const PeerDir& d : m_peerDirs) {
    if (!d.entered) continue;
    auto item = std::make_unique<CSquirtOb>(d.name, true);
    item->m_flags = SQF_DIRECTORY | SQF_REENTRY;
    again.push_back(std::move(item));
  }
  if (!m_item->Rewind()) {
    ctx_.ui.ShowMessage(MSG_TERMINATED_BY_PEER);
    EndTransfer();
    return;
  }
  queue_.SpliceAtHead(again);
  m_item = nullptr;  // still in the queue, behind the folders
  // The driver holds a link that went down until it is told.
  Request(IR_DISCONNECT);
  ForgetLink();
  m_startPending = 1;  // the next step connects again
}

void CObexClient::StepWaiting() {
  if (CheckLink() != 0) return;
  TakeResponse();
}

// The packets of an object in Single Response Mode go out without waiting.
// The link is looked at before the step's first packet and then before every
// kSrmLookEvery-th: a response now can only be a failure that ends the
// object, and once seen it is read before anything more is sent. Looking
// before every packet would cost a read that finds nothing at nearly every
// one; this way at most kSrmLookEvery - 1 packets follow a failure the peer
// sent meanwhile, as good as lost in the socket buffers anyway. While the
// driver still holds bytes of an earlier packet nothing more is given to it,
// so what waits unsent stays one packet; its wake-up descriptor brings the
// next step once the socket takes them. One step sends at most kSrmBurst
// packets.
void CObexClient::StepSingleResponse() {
  for (int i = 0; i < kSrmBurst; ++i) {
    if (i % kSrmLookEvery == 0) {
      if (CheckLink() != 0) return;
      if ((m_block.flags() & (IRF_DATA | IRF_LINK_DOWN)) || m_block.countBefore() != 0) {
        TakeResponse();
        return;
      }
    }
    if (ctx_.device && ctx_.device->SendPending()) return;
    SendStep(false);
    if (m_state != STATE_READY || !m_srm) return;
  }
}

void CObexClient::TakeResponse() {
  if (m_block.flags() & IRF_DATA) {
    const uint32_t before = m_block.countBefore();
    if (Request(IR_RECEIVE) == kUndelivered) {
      EndTransfer();
      ctx_.ui.ShowMessage(MSG_DRIVER_NOT_LOADED);
      return;
    }
    const uint64_t total = uint64_t(before) + m_block.count();
    if (total > IrRequestBlock::kPacketSize) {
      // The driver put more than one packet's room: nothing in it can be trusted.
      EndTransfer();
      ctx_.ui.ShowMessage(MSG_PROTOCOL_FAILURE);
      return;
    }
    if (total >= 3) {
      const uint16_t length = obex::GetBE16(m_block.packet() + 1);
      // A length below the packet head, or beyond what the block can hold
      // (the driver stops delivering there), would never complete.
      if (length < 3 || length > IrRequestBlock::kPacketSize) {
        EndTransfer();
        ctx_.ui.ShowMessage(MSG_PROTOCOL_FAILURE);
        return;
      }
      if (total >= length) {
        m_block.setCount(length);
        m_block.setCountBefore(0);
        SendStep(true);
      } else {
        m_block.setCountBefore(uint32_t(total));
      }
    } else {
      m_block.setCountBefore(uint32_t(total));
    }
  }
  if ((m_block.flags() & IRF_LINK_DOWN) && m_state != STATE_IDLE) {
    if (m_srmOffered && m_item) {
      SendAgainWithoutSrm();
      return;
    }
    ctx_.ui.ShowMessage(MSG_TERMINATED_BY_PEER);
    EndTransfer();
  }
}

}  // namespace lumi
