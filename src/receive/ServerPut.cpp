// The PUT walk: the headers of one PUT packet make, create, write and finish
// the received object. Every request gets exactly one response: a non-final
// packet CONTINUE, the final packet of an object OK once it is complete, and
// a request the engine refuses the failure that ends the connection. An
// object in Single Response Mode gets no CONTINUE after the one confirming
// the mode; failures and its final answer still go out.
#include <cerrno>
#include <cstring>

#include "obex/Obex.h"
#include "receive/ObexServer.h"
#include "receive/ReceivedName.h"
#include "uicore/MessageTexts.h"

namespace lumi {

namespace {

// The next Name header the reader meets, and where it starts among the
// packet's headers. A malformed header stops the search; the walk itself
// then reports it.
bool FindName(obex::HeaderReader reader, size_t& at, obex::Header& name) {
  for (;;) {
    at = reader.consumed();
    if (!reader.Next(name)) return false;
    if (name.id == obex::HI_NAME) return true;
  }
}

}  // namespace

int CObexServer::PutWalk() {
  const uint16_t length = obex::GetBE16(m_block.packet() + 1);
  // A continuation packet is answered before its body is written, so the
  // peer can prepare the next one meanwhile. The packet that creates the
  // file waits for its answer instead: a refused replacement is that answer.
  if (!IsFinal() && m_item && m_item->IsCreated()) {
    if (SendResponse(obex::RSP_CONTINUE, 0) != 0) return -1;
  }
  m_cursor = obex::kPacketHeaderSize;
  m_remaining = length - static_cast<int32_t>(obex::kPacketHeaderSize);

  // PUT responses carry no data, so answering overwrites only the three
  // bytes of the packet header and the walk reads the headers in place.
  obex::HeaderReader reader{
      std::span<const uint8_t>(m_block.packet() + m_cursor, length - obex::kPacketHeaderSize)};
  obex::Header h;
  int result = 0;
  constexpr size_t kNone = SIZE_MAX;
  size_t earlyNameAt = kNone;  // a Name handled before the headers that preceded it
  // Single Response Mode is taken up only with the packet an object begins
  // with: an offer later in the object would be confirmed with an answer
  // its sender does not wait for, and every answer after it would be one
  // behind.
  const bool objectBefore = m_item != nullptr;
  bool srmOffered = false;
  for (;;) {
    const size_t at = reader.consumed();
    if (!reader.Next(h)) break;
    // Peers order an object's headers freely (one sends Length and Time
    // before the Name): what comes before a Name belongs to the object that
    // Name opens, so the Name is taken first. With no Name after them they
    // belong to nothing and are dropped.
    if (at == earlyNameAt) {
      h.id = 0;  // already handled; skipped as an unknown header
    } else if (!m_item && h.id != obex::HI_NAME) {
      size_t nameAt = kNone;
      obex::Header name;
      if (FindName(reader, nameAt, name)) {
        if (StartItem(name.value) < 0) return -1;
        earlyNameAt = nameAt;
      }
    }
    switch (h.id) {
      case obex::HI_NAME:
        result = StartItem(h.value);
        break;
      case obex::HI_TIME:
        if (m_item) m_item->SetTimeText(std::string(h.value.begin(), h.value.end()));
        break;
      case obex::HI_BODY:
      case obex::HI_END_OF_BODY:
        result = BodyHeader(h.value, h.id == obex::HI_END_OF_BODY);
        break;
      case obex::HI_SRM:
        srmOffered = !objectBefore && m_item && h.number == obex::SRM_ENABLE;
        break;
      case obex::HI_LENGTH:
        if (!m_item) break;
        m_expectedSize = static_cast<int32_t>(h.number);
        if (Remote()) Status().setItemSize(h.number);
        break;
      default:
        break;
    }
    if (result < 0) return -1;
    m_cursor = obex::kPacketHeaderSize + reader.consumed();
    m_remaining = length - static_cast<int32_t>(m_cursor);
  }
  if (reader.error() != obex::WalkError::None) {
    Refuse(obex::RSP_BAD_REQUEST);
    ctx_.ui.ShowMessageWithNumber(MSG_PROTOCOL_FAILURE, 4);
    return -1;
  }
  // An object that announced its Length in this packet and has no file yet
  // is refused before its first CONTINUE when it cannot fit.
  if (m_item && !m_item->IsCreated() && CheckRoom() < 0) return -1;
  // A final packet without End-of-Body completes what it and the packets
  // before it carried (some senders put the last piece in a Body header).
  if (IsFinal() && m_item) {
    if (EnsureCreated() < 0) return -1;
    if (FinishItem(false) < 0) return -1;
  }
  if (!responded_ && srmOffered && !srm_ && !IsFinal() && m_item && ctx_.settings.SingleResponse) {
    uint8_t* p = m_block.packet() + obex::kPacketHeaderSize;
    p[0] = obex::HI_SRM;
    p[1] = obex::SRM_ENABLE;
    if (SendResponse(obex::RSP_CONTINUE, 2) != 0) return -1;
    srm_ = true;
  }
  if (!responded_) {
    if (SendResponse(IsFinal() ? obex::RSP_OK : obex::RSP_CONTINUE, 0) != 0) return -1;
  }
  return result;
}

int CObexServer::StartItem(std::span<const uint8_t> nameValue) {
  auto name = DecodeReceivedName(nameValue);
  // A second Name while an object is open would drop that object unfinished.
  if (m_item || !name || !IsAcceptableName(*name)) {
    RefuseWith(obex::RSP_FORBIDDEN, MSG_CANNOT_CREATE_ITEM);
    return -1;
  }
  const std::string dir = m_curDirSet ? CurDir() : ctx_.settings.InboxPrefix;
  const std::string path = dir + *name;
  m_item = std::make_unique<ReceivedItem>(path, m_dir.Duplicate(), *name, &m_partial,
                                          m_curDirSet ? curDirNames_ : std::string());
  ctx_.ui.UpdateReceiveProgress(path, 0);
  if (Remote()) {
    Status().setItemText(path);
    Status().setState(RS_ITEM);
  }
  // Its CONTINUE is held back until the whole packet is walked.
  return 0;
}

int CObexServer::CheckRoom() {
  // A Length of 2^31 or more is held as a negative number.
  const uint64_t length = static_cast<uint32_t>(m_expectedSize);
  if (length == 0 || length <= m_item->Room()) return 0;
  // Refused before anything is written or asked: it could never be whole.
  // (The refusal lets the item go: what the message names is taken first.)
  const std::string cause = m_item->GetPath() + ": " + std::strerror(ENOSPC) + " (" +
                            std::to_string(length) + " bytes announced, room for " +
                            std::to_string(m_item->Room()) + ")";
  Refuse(obex::RSP_DATABASE_FULL);
  ctx_.ui.ShowMessageWithCause(MSG_CANNOT_WRITE_ITEM, cause);
  return -1;
}

int CObexServer::EnsureCreated() {
  if (m_item->IsCreated()) return 0;
  if (CheckRoom() < 0) return -1;
  int r = m_item->CreateForReceive(ctx_, m_expectedSize, ctx_.prefs.promptOnReplace);
  if (r < 0) {
    RefuseWith(obex::RSP_FORBIDDEN, MSG_CANNOT_CREATE_ITEM);
    return -1;
  }
  if (r == 1) ctx_.ui.UpdateReceiveProgress(m_item->GetPath(), 0);
  return r;
}

int CObexServer::BodyHeader(std::span<const uint8_t> data, bool endOfBody) {
  if (!m_item) {
    RefuseWith(obex::RSP_FORBIDDEN, MSG_CANNOT_CREATE_ITEM);
    return -1;
  }
  int r = EnsureCreated();
  if (r < 0) return -1;
  if (!data.empty()) {
    int64_t w = m_item->Write(data.data(), data.size());
    if (w < static_cast<int64_t>(data.size())) {
      // Answered even when this packet had its CONTINUE already (or, in
      // Single Response Mode, wanted none): the peer reads the failure as
      // the answer to its next packet instead of finding the link gone.
      const int why = m_item->WriteError();
      const bool full = why == ENOSPC || why == EDQUOT || why == EFBIG;
      const std::string cause = m_item->GetPath() + ": " + std::strerror(why ? why : EIO);
      responded_ = false;
      Refuse(full ? obex::RSP_DATABASE_FULL : obex::RSP_INTERNAL_ERROR);
      ctx_.ui.ShowMessageWithCause(MSG_CANNOT_WRITE_ITEM, cause);
      return -1;
    }
    UpdateProgress(w);
  }
  if (endOfBody && FinishItem(false) < 0) return -1;
  return r;
}

}  // namespace lumi
