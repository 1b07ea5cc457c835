#pragma once
// CObexServer: the receiving engine. Keeps the receiving side of the link
// open, notices a peer's connection, assembles each request packet from the
// pieces the link delivers and answers it in the same bytes. One step per
// poll tick; it never waits for the peer.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "inbox/PartialFiles.h"
#include "link/IrRequestBlock.h"
#include "receive/IndexFile.h"
#include "receive/ReceiveDirectory.h"
#include "receive/ReceivedItem.h"

namespace lumi {

class CObexServer {
 public:
  enum State : uint32_t { STATE_CONNECTED = 3, STATE_LISTENING = 5 };
  enum Phase : uint32_t { PHASE_CONNECT = 0, PHASE_NEXT_ITEM = 1, PHASE_ITEM = 2 };

  explicit CObexServer(EngineContext& ctx);
  ~CObexServer();
  CObexServer(const CObexServer&) = delete;
  CObexServer& operator=(const CObexServer&) = delete;

  int Open();       // 0, or -1 after five failed tries (the link error is shown)
  void Step();      // one poll tick
  void Cancel();    // deferred while a step runs
  void Shutdown();  // releases the link side; items in progress stay as they are
  // No connection is served and no dispatch program waits to be collected:
  // the engine waits for a peer alone.
  bool Resting() const;

  // Offered to the request handling.
  void Reset();
  int SendResponse(uint8_t code, size_t dataBytes);
  void EndTransfer();
  void UpdateProgress(int64_t n);
  int HandlePacket();
  // The largest request accepted, also announced in the CONNECT response.
  uint16_t PacketLimit() const;
  // The current receive directory: empty for the inbox root, else an
  // absolute path ending with '/'.
  std::string CurDir() const;

  // Engine fields (read by tests and the remote-control handlers).
  uint32_t m_state = STATE_LISTENING;
  int m_busy = 0;
  int m_closeRequested = 0;
  uint32_t m_phase = PHASE_CONNECT;
  int64_t m_bytesReceived = 0;
  int m_percent = 0;
  int32_t m_expectedSize = 0;
  std::unique_ptr<IndexFile> m_getItem;
  std::unique_ptr<ReceivedItem> m_item;
  size_t m_cursor = 0;  // offset of the next header in the packet
  int32_t m_remaining = 0;
  int m_linkOpen = 0;
  IrRequestBlock m_block;
  std::string m_peerName;  // at most 30 bytes
  uint32_t m_peerMaxPacket = 0;
  uint8_t m_peerFlags = 0;
  uint8_t m_rawOpcode = 0;
  // The current receive directory: the inbox resolved at the connect
  // indication and the levels entered below it, held open. m_curDirSet false
  // is the empty (root) directory text, true at depth 0 is the inbox itself
  // named explicitly, which one more back-up leaves.
  bool m_curDirSet = false;
  ReceiveDirectory m_dir;
  // The temporary file of the object being received, listed for a later
  // start to remove should this program end before the object does.
  PartialFiles m_partial;

 private:
  void StepBody();
  // The step's driver poll; false when the receiving side had to be opened
  // again, which ends the step.
  bool PollLink();
  bool MoreUnansweredPackets() const;
  void ConnectIndication();
  // A poll's news while connected: traffic, or a new link in place of one
  // that ended.
  void Connected();
  void Traffic();
  // The link went down: the connection ends without a disconnect request
  // and the dispatch program starts.
  void LinkEnded();
  void ReportLinkFailure(uint32_t status);

  // Request handling, one function per request kind.
  int ConnectExchange();
  // Whether the CONNECT is accepted, asking the user where that is due.
  bool AcceptPeer();
  int HandleItemRequest(uint8_t opcode);
  int PutWalk();
  int StartItem(std::span<const uint8_t> nameValue);
  int BodyHeader(std::span<const uint8_t> data, bool endOfBody);
  int EnsureCreated();
  // -1 (refused, connection ended) when the object's Length cannot fit.
  int CheckRoom();
  int ServeGet();
  int SetPath();
  int SetPathName(std::span<const uint8_t> nameValue, uint8_t& code);
  int FinishItem(bool aborted);
  // Ends the connection after answering the request being handled with this
  // failure (unless it has had its response); RefuseWith shows the message
  // in between, while the link is still up.
  void Refuse(uint8_t code);
  void RefuseWith(uint8_t code, int messageId);
  bool IsFinal() const { return (m_rawOpcode & 0x80) != 0; }
  bool Remote() const { return ctx_.remote.RemoteAttached; }
  StatusBlock& Status() { return ctx_.remote.ServerStatus; }

  EngineContext& ctx_;
  bool responded_ = false;  // this request has had its one response
  // The current object goes in Single Response Mode: its packets up to the
  // final one get no CONTINUE.
  bool srm_ = false;
  // The names entered below the inbox, each followed by '/'; grown and cut
  // at the end so that it costs the same at any depth.
  std::string curDirNames_;
};

}  // namespace lumi
