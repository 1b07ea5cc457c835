// Request handling: the packet's first look, the CONNECT exchange, the
// dispatch on the opcode, DISCONNECT, ABORT and the end of an object.
#include <fcntl.h>
#include <sys/stat.h>

#include "obex/Obex.h"
#include "receive/ObexServer.h"
#include "receive/SessionList.h"
#include "uicore/MessageTexts.h"
#include "uicore/ShownName.h"

namespace lumi {

int CObexServer::HandlePacket() {
  uint8_t* p = m_block.packet();
  m_rawOpcode = p[0];
  p[0] = obex::Unfinal(p[0]);
  const uint8_t opcode = p[0];
  const uint16_t length = obex::GetBE16(p + 1);
  m_cursor = 0;
  m_remaining = length;
  responded_ = false;
  if (length < 3 || length > PacketLimit()) {
    Refuse(length < 3 ? obex::RSP_BAD_REQUEST : obex::RSP_TOO_LARGE);
    ctx_.ui.ShowMessageWithNumber(MSG_PROTOCOL_FAILURE, 1);
    return -1;
  }
  switch (static_cast<Phase>(m_phase)) {
    case PHASE_CONNECT:
      return ConnectExchange();
    case PHASE_NEXT_ITEM:
      m_item.reset();
      m_expectedSize = 0;
      m_phase = PHASE_ITEM;
      return HandleItemRequest(opcode);
    case PHASE_ITEM:
      return HandleItemRequest(opcode);
  }
  return 0;
}

int CObexServer::ConnectExchange() {
  uint8_t* p = m_block.packet();
  if (p[0] != obex::Unfinal(obex::OP_CONNECT)) {
    if (SendResponse(obex::RSP_BAD_REQUEST, 0) == 0) EndTransfer();
    ctx_.ui.ShowMessageWithNumber(MSG_PROTOCOL_FAILURE, 2);
    return -1;
  }
  // The CONNECT data (version, flags, maximum packet length) must be there.
  if (obex::GetBE16(p + 1) < 7) {
    Refuse(obex::RSP_BAD_REQUEST);
    ctx_.ui.ShowMessageWithNumber(MSG_PROTOCOL_FAILURE, 4);
    return -1;
  }
  m_peerMaxPacket = obex::RaiseToMinimum(obex::GetBE16(p + 5));
  m_peerFlags = p[4];
  obex::WriteConnectData(std::span<uint8_t>(p + 3, 4),
                         obex::ConnectData{obex::OBEX_VERSION, 0, PacketLimit()});

  bool accept = AcceptPeer();
  uint8_t code = obex::RSP_OK;
  if (accept) {
    m_phase = PHASE_NEXT_ITEM;
  } else {
    // The link is left to the peer; the engine listens again at once.
    code = obex::RSP_FORBIDDEN;
    ctx_.ui.CloseReceiveProgress();
    ReportRemoteError(ctx_.remote, Side::Server, RC_REFUSED);
    Reset();
  }
  if (SendResponse(code, 4) != 0) return -1;
  if (m_phase == PHASE_NEXT_ITEM) DeleteSessionList(ctx_.settings);
  return 0;
}

bool CObexServer::AcceptPeer() {
  // A peer on the network that the user has not chosen is asked about
  // whatever PromptOnRcv says; one of this machine, of the local medium or
  // paired by the user keeps the preference.
  const std::string info = ctx_.device ? ctx_.device->Query("link receiving") : std::string();
  if (std::string name = LinkInfoValue(info, "name"); !name.empty())
    m_peerName = name.substr(0, 30);  // the name its certificate gives
  const std::string peerLine = std::string(MessageText(MSG_RECEIVING_FROM)) + ShownName(m_peerName);
  if (LinkInfoValue(info, "trust") == "unknown") {
    if (Remote()) return false;
    NewPeerQuestion q;
    q.peerLine = peerLine;
    q.address = LinkInfoValue(info, "address");
    q.code = LinkInfoValue(info, "code");
    q.secure = LinkInfoValue(info, "secure") == "1";
    const int answer = ctx_.ui.Display().ConfirmNewPeer(q);
    if (answer == IDALWAYS && q.secure) ctx_.device->Trust("link receiving");
    return answer == IDOK || answer == IDALWAYS;
  }
  if (ctx_.prefs.promptOnRcv != 1) return true;
  return !Remote() && ctx_.ui.Display().ConfirmReceive(peerLine) == IDOK;
}

int CObexServer::HandleItemRequest(uint8_t opcode) {
  switch (opcode) {
    case obex::Unfinal(obex::OP_DISCONNECT):
      // The peer ends its session, as obexftp does after its last object:
      // the dispatch program runs for what it sent, as after a session whose
      // link went down (a peer gone before its answer had it run already).
      // The step looks no further at this poll's flags.
      if (SendResponse(obex::RSP_OK, 0) == 0) {
        EndTransfer();
        RunDispatch(ctx_.settings);
      }
      return -1;
    case obex::OP_PUT:
      return PutWalk();
    case obex::OP_GET:
      return ServeGet();
    case obex::Unfinal(obex::OP_SETPATH):
      return SetPath();
    case obex::Unfinal(obex::OP_ABORT):
      return FinishItem(true);
    default:
      ctx_.ui.ShowMessage(MSG_UNRECOGNIZED_OPERATION);
      return SendResponse(obex::RSP_FAILURE, 0) == 0 ? 0 : -1;
  }
}

void CObexServer::Refuse(uint8_t code) {
  // The peer reads why its request failed instead of finding the link gone;
  // a request already answered (a CONTINUE sent early) gets nothing more.
  if (!responded_ && SendResponse(code, 0) != 0) return;  // ended already
  EndTransfer();
}

void CObexServer::RefuseWith(uint8_t code, int messageId) {
  const bool ended = !responded_ && SendResponse(code, 0) != 0;
  ctx_.ui.ShowMessage(messageId);
  if (!ended) EndTransfer();
}

int CObexServer::FinishItem(bool aborted) {
  int result = 0;
  const bool answer = m_item && !responded_;
  std::unique_ptr<ReceivedItem> settled;  // complete; its session record still to write
  if (m_item) {
    // The object is settled before it is answered: once its last packet is
    // in, it is complete even when the peer has gone and the answer cannot
    // be delivered (a failed answer ends the connection and would take an
    // object still held with it).
    std::unique_ptr<ReceivedItem> item = std::move(m_item);
    if (aborted) {
      result = item->Abandon();
    } else {
      result = item->Close();
      if (result < 0) {
        ctx_.ui.ShowMessage(MSG_CANNOT_CLOSE_ITEM);
      } else {
        if (item->ApplyTimeText() < 0 && !Remote()) {
          BoxRequest box;
          box.text = std::string(MessageText(MSG_CANNOT_SET_TIME)) + item->GetPath();
          box.title = MessageText(MSG_BOX_TITLE);
          box.buttons = BoxButtons::Ok;
          box.icon = BoxIcon::Exclamation;
          ctx_.ui.Display().ShowBox(box);
        }
        item->RefreshExplorer();
        settled = std::move(item);
      }
    }
  }
  m_bytesReceived = 0;
  m_percent = 0;
  m_expectedSize = 0;
  m_phase = PHASE_NEXT_ITEM;
  // The object's last packet (or its ABORT) is answered whatever the mode.
  srm_ = false;
  if (answer) {
    // A non-final PUT is always answered CONTINUE, whatever it carried.
    uint8_t code = IsFinal() ? obex::RSP_OK : aborted ? obex::RSP_FAILURE : obex::RSP_CONTINUE;
    if (SendResponse(code, 0) != 0) result = -1;
  }
  // The session record is written once the answer is out, while the peer
  // already prepares its next object; the object itself was complete
  // before. A failed answer still leaves the record of what was received.
  // A controller is told of the object only then, so that the record is
  // there once it sees the object done.
  if (settled) {
    settled->AppendToSessionList(ctx_.settings);
    if (Remote()) PublishDone(ctx_.remote, Side::Server);
  }
  return result;
}

}  // namespace lumi
