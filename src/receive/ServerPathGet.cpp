// SETPATH (enter, leave or reset a directory below the inbox) and GET (the
// fixed index file).
#include <algorithm>

#include "inbox/InboxFs.h"
#include "obex/Obex.h"
#include "receive/ObexServer.h"
#include "receive/ReceivedName.h"
#include "uicore/MessageTexts.h"

namespace lumi {

int CObexServer::SetPath() {
  const uint8_t* p = m_block.packet();
  const uint16_t length = obex::GetBE16(p + 1);
  // The length counts the three-byte packet header, so the flags byte belongs to the packet only
  // from length 4 on.
  const uint8_t flags = length >= 4 ? p[3] : 0;
  uint8_t code = obex::RSP_OK;
  bool named = false;

  if (flags & obex::SETPATH_BACK_UP) {
    // Backing up drops one whole name; the inbox named by itself is the
    // last level there is.
    if (m_curDirSet) {
      if (!m_dir.Leave()) {
        RefuseWith(obex::RSP_FORBIDDEN, MSG_INVALID_PATH);
        return -1;
      }
      // The names end with '/', so the search starts before that last one: "a/b/" finds the '/' at
      // 1 and keeps "a/". For "a/" nothing is found, and npos + 1 wraps to 0, which erases
      // everything.
      curDirNames_.erase(curDirNames_.rfind('/', curDirNames_.size() - 2) + 1);
    }
  }
  // Headers start after the packet header, the flags byte and one more byte, five in all.
  if (length > 5) {
    obex::HeaderReader reader{std::span<const uint8_t>(p + 5, length - 5u)};
    obex::Header h;
    if (!reader.Next(h)) {
      Refuse(obex::RSP_BAD_REQUEST);
      ctx_.ui.ShowMessageWithNumber(MSG_PROTOCOL_FAILURE, 4);
      return -1;
    }
    // An empty Name (no text at all) goes to the root, as clients use it.
    if (h.id == obex::HI_NAME && !h.value.empty()) {
      named = true;
      if (SetPathName(h.value, code) < 0) return -1;
    }
  }
  // A refused name still counts as named, so it leaves the current directory alone. Backing up
  // skips the reset only when the packet carries no headers.
  if (!named && !((flags & obex::SETPATH_BACK_UP) && length <= 5)) {
    m_curDirSet = false;
    curDirNames_.clear();
    m_dir.ToInbox();
  }
  return SendResponse(code, 0) == 0 ? 0 : -1;
}

int CObexServer::SetPathName(std::span<const uint8_t> nameValue, uint8_t& code) {
  auto decoded = DecodeReceivedName(nameValue);
  std::string name = decoded ? *decoded : std::string();
  // Leading slashes are dropped: "//a" becomes "a". For "//" the search gives npos, which min
  // turns into the full size, and the empty rest is refused below.
  name.erase(0, std::min(name.find_first_not_of('/'), name.size()));
  if (!decoded || !IsAcceptableName(name) || !m_dir.Enter(name)) {
    // The failure travels in code while the result stays 0, so SetPath answers it and the
    // connection goes on.
    code = obex::RSP_FAILURE;
    ctx_.ui.ShowText(std::string(MessageText(MSG_INVALID_PATH)) + "\n" + name);
    return 0;
  }
  m_curDirSet = true;
  curDirNames_ += name;
  curDirNames_ += '/';
  return 0;
}

int CObexServer::ServeGet() {
  // The open item outlives the request: the first GET opens it, and each later one sends the next
  // piece until the final packet releases it.
  if (!m_getItem) {
    m_bytesReceived = 0;
    m_getItem = std::make_unique<IndexFile>(IndexFilePath());
    ctx_.ui.UpdateReceiveProgress(m_getItem->GetPath(), 0);
    if (m_getItem->Open() != 0) {
      ctx_.ui.ShowText(std::string(MessageText(MSG_CANNOT_OPEN_ITEM)) + "\n" +
                       m_getItem->GetPath());
      m_getItem.reset();
      SendResponse(obex::RSP_FAILURE, 0);
      return -1;
    }
    int64_t size = m_getItem->GetSize();
    m_expectedSize = size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
  }
  // The reply is built in place behind its header, so it must fit both the peer's limit and the
  // own block.
  const size_t peerMax = std::min<size_t>(m_peerMaxPacket, IrRequestBlock::kPacketSize);
  int64_t bodyBytes = 0;
  int isFinal = 0;
  int n = m_getItem->BuildPacket(m_block.packet() + obex::kPacketHeaderSize,
                                 peerMax - obex::kPacketHeaderSize, ctx_.settings.SendUTC == 1,
                                 bodyBytes, isFinal);
  if (n < 0) {
    ctx_.ui.ShowMessage(MSG_READ_ERROR);
    m_getItem.reset();
    return 0;
  }
  if (SendResponse(isFinal ? obex::RSP_OK : obex::RSP_CONTINUE, static_cast<size_t>(n)) != 0)
    return -1;
  UpdateProgress(bodyBytes);
  if (isFinal) m_getItem.reset();
  return 0;
}

}  // namespace lumi
