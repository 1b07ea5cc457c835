#pragma once
// CObexClient: the sending engine. Finds a peer, opens an OBEX connection and
// pushes every item of the send queue to it, then drops the link. One step
// per poll tick; a step never waits for the peer, only in bounded sleeps and
// in the boxes it shows. The waits counted in steps (the search for a peer,
// the connect polls) count timed steps only: ticks of the poll timer's
// period, not those that news from the link brings sooner.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "link/IrRequestBlock.h"
#include "send/SendDirectory.h"
#include "send/SendQueue.h"
#include "send/SquirtOb.h"

namespace lumi {

class CObexClient {
 public:
  enum State : uint32_t {
    STATE_IDLE = 0,
    STATE_CONNECTING = 1,
    STATE_READY = 2,
    STATE_WAITING = 3,
  };
  enum Phase : uint32_t {
    PHASE_CONNECT = 0,
    PHASE_NEXT_ITEM = 1,
    PHASE_ITEM = 2,
  };

  // How often a step retries a busy medium silently, and how many no-peer
  // answers or connecting polls pass before the user is asked.
  static constexpr int kSilentBusyRetries = 20;
  static constexpr int kBusyRetrySleepMs = 250;
  static constexpr int kConnectTries = 100;
  // In Single Response Mode the link is looked at for a failure answer
  // before every this many packets of a step (and before its first).
  static constexpr int kSrmLookEvery = 16;

  CObexClient(EngineContext& ctx, SendQueue& queue);
  ~CObexClient() = default;
  CObexClient(const CObexClient&) = delete;
  CObexClient& operator=(const CObexClient&) = delete;

  int Open();    // opens the sending side of the link: 0, or -1 (shown)
  void Start();  // begins sending what is queued; nothing while busy or not idle
  // One poll tick; timed: the tick of the timer's period, not one that news
  // from the link or work due at once brought.
  void Step(bool timed = true);
  void Cancel();    // deferred while a step runs or a connect is pending
  void Shutdown();  // releases the link side

  bool IsIdle() const { return m_state == STATE_IDLE; }
  bool IsBusy() const { return m_busy != 0; }
  // In Single Response Mode between steps: the object's further packets can
  // go out at once, as no answer is awaited before them.
  bool SendReady() const { return m_state == STATE_READY && m_srm && m_busy == 0; }
  // A step has work to do at once: a packet to send, or the first connect
  // attempt of a send just started.
  bool StepDue() const;
  // Nothing under way: no transfer, and no send waiting to begin.
  bool Resting() const;
  bool IsLinkOpen() const { return m_linkOpen != 0; }

  // Engine fields, readable by tests and the remote-control handlers.
  uint32_t m_state = STATE_IDLE;
  int m_startPending = 0;
  int m_busy = 0;
  int m_closeRequested = 0;
  uint32_t m_phase = PHASE_CONNECT;
  int64_t m_bytesSent = 0;
  int m_percent = 0;
  int m_tick = 0;
  int m_busyRetries = 0;
  int64_t m_itemSize = 0;
  CSquirtOb* m_item = nullptr;  // null or the head of the queue
  int m_linkOpen = 0;
  IrRequestBlock m_block;
  std::string m_peerName;  // at most 30 bytes
  uint32_t m_maxPacket = 0;
  uint8_t m_peerFlags = 0;
  std::string m_curDir;
  uint8_t m_itemKind = KIND_FILE;
  // Single Response Mode for the current object: offered in its first
  // packet, and in use once the peer's CONTINUE confirmed it.
  bool m_srmOffered = false;
  bool m_srm = false;
  // The peer's answer to the latest offer on this connection. Once it has
  // confirmed the mode it is known to take more than lock-step requests,
  // and a file that fits in one packet goes whole, one exchange per file.
  bool m_peerSrm = false;
  // The link's peer is known to be a Lumisend (the driver says so with the
  // link): only such a peer is offered the mode. Other OBEX software may
  // end the connection at a header it does not know.
  bool m_peerLumisend = false;
  // The link's device info, which names the peer (a TCP peer by its
  // address), and the peers that ended the connection right after an offer:
  // they are offered nothing more while the program runs.
  std::string m_peerKey;
  std::set<std::string> m_noSrmPeers;
  // The folders entered on the peer in this connection, innermost last,
  // each marked once the peer took it; entered again on a new link when the
  // current file has to go again.
  struct PeerDir {
    std::string name;
    bool entered = false;
  };
  std::vector<PeerDir> m_peerDirs;
  bool m_enterSent = false;  // the request awaiting its answer entered a folder
  // m_curDir held open while its entries are sent.
  SendDirectory m_dirs;

 private:
  // A request's status, or kUndelivered when the device did not take it.
  uint32_t Request(uint32_t code);

  void Reset();
  void ForgetLink();
  void EndTransfer();
  int CheckLink();
  void ReportLinkFailure(uint32_t status);
  void StepState(bool timed);
  void StepConnecting(bool timed);
  void StepWaiting();
  void TakeResponse();
  void StepSingleResponse();
  bool ResponseConfirmsSrm() const;
  void TakePeerName();
  void TakePeerMark();
  bool OfferSrm() const;
  void SendAgainWithoutSrm();
  void NotePathAnswer(uint8_t code);

  // Connecting (ObexClientConnect.cpp).
  void ConnectAttempt();
  void AskRetryConnect();
  bool AskRetryBusy();  // true: try the connect again

  // Packets (ObexClientSend.cpp).
  void SendStep(bool responseReceived);
  void ConnectPhase(bool responseReceived);
  void NextItemPhase();
  void FileItem(bool responseReceived, int openResult);
  void ExploreItem(bool responseReceived);
  void SendNextFilePacket(int openResult);
  void DropHeadItem();
  void PrepareNextFile();
  int NextItem();
  int SendPacket(uint8_t opcode, size_t dataLength);
  void Progress(int64_t n);

  bool Remote() const { return ctx_.remote.RemoteAttached; }
  StatusBlock& Status() { return ctx_.remote.ClientStatus; }

  EngineContext& ctx_;
  SendQueue& queue_;
};

}  // namespace lumi
