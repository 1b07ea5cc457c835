// The sending engine's handling of the peer's responses in every phase. The
// input is a setup byte (what is queued, how the link connects, the time
// form, remote mode), a link byte (bits 4 and 5: a file queued first that
// shrinks, grows or vanishes once its headers went out; bit 6: the peer is
// not known to be a Lumisend, so nothing offers it Single Response Mode),
// then records of [control byte,
// big-endian length, that many bytes]: each record is the peer's next
// response, given whenever the engine waits for one; an empty record is the
// answer a well-behaved peer gives to the last request; once they run out the
// link drops. The control byte picks how the response is cut, whether the
// link drops after it, whether the next send fails and how the next box is
// answered.
// Checked: every packet sent has a sound head, fits the negotiated size,
// walks as headers and answers a response (one request at a time, except the
// packets inside an object whose first packet the peer confirmed Single
// Response Mode for: those wait for none); each object's Length is its file's
// size and its body is a prefix of the file of its name (all of it once its
// End-of-Body went out); the engine comes to rest with the queue empty, the
// progress window closed and no descriptor left open.
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "EngineRig.h"
#include "obex/Obex.h"
#include "send/ObexClient.h"
#include "send/SendQueue.h"

using namespace lumi;
using namespace lumi::fuzz;

namespace {

constexpr int kMaxRecords = 64;
constexpr int kMaxSteps = 600;
constexpr size_t kCuts[] = {1, 2, 3, 4, 5, 9, 300, 60000};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251 + seed);
  return b;
}

// The files that can be sent, by their (unique) entry names.
const std::map<std::string, Bytes>& Files() {
  static const std::map<std::string, Bytes> files = {
      {"one.txt", Pattern(300, 1)},  {"empty", {}},
      {"big.bin", Pattern(5000, 2)}, {"a.txt", Pattern(100, 3)},
      {".dot", Pattern(10, 4)},      {"caf\xC3\xA9.txt", Pattern(20, 5)},
      {"b.bin", Pattern(700, 6)},    {"changing.bin", Pattern(3000, 7)},
  };
  return files;
}

// send/one.txt, empty, big.bin and the tree send/tree/{a.txt, .dot,
// café.txt, sub/{b.bin, deeper/}}.
fs::path MakeSendFiles(ScratchHome& home) {
  static fs::path dir;
  if (!dir.empty()) return dir;
  dir = home.SendDir();
  const auto& f = Files();
  for (const char* n : {"one.txt", "empty", "big.bin"}) WriteFile(dir / n, f.at(n));
  fs::create_directories(dir / "tree" / "sub" / "deeper");
  for (const char* n : {"a.txt", ".dot", "caf\xC3\xA9.txt"}) WriteFile(dir / "tree" / n, f.at(n));
  WriteFile(dir / "tree" / "sub" / "b.bin", f.at("b.bin"));
  return dir;
}

// The file that changes while it is sent, made anew for every input.
void QueueChangingFile(SendQueue& queue, const fs::path& dir) {
  WriteFile(dir / "changing.bin", Files().at("changing.bin"));
  queue.AddTail(std::make_unique<CSquirtOb>((dir / "changing.bin").string()));
}

void ChangeFile(const fs::path& path, uint8_t how) {
  switch (how & 3) {
    case 1:
      fs::resize_file(path, 100);
      break;
    case 2:
      fs::resize_file(path, 5000);
      break;
    default:
      fs::remove(path);
      break;
  }
}

void QueueItems(SendQueue& queue, const fs::path& dir, uint8_t choice) {
  auto file = [&](const char* name) {
    queue.AddTail(std::make_unique<CSquirtOb>((dir / name).string()));
  };
  auto explore = [&] {
    auto item = std::make_unique<CSquirtOb>(std::string("Exploring Remote Device"), true);
    item->SetKind(KIND_EXPLORE);
    queue.AddTail(std::move(item));
  };
  switch (choice & 7) {
    case 0:
      file("one.txt");
      break;
    case 1:
      file("empty");
      break;
    case 2:
      file("tree");
      break;
    case 3:
      file("one.txt");
      file("missing");
      break;
    case 4:
      explore();
      break;
    case 5:
      file("big.bin");
      break;
    case 6:
      file("tree");
      file("one.txt");
      break;
    default:
      file("empty");
      explore();
      file("one.txt");
      break;
  }
}

// How the link comes up: connect statuses, and the polls before the
// engine's first packet.
void ScriptConnect(FuzzPeer& peer, uint8_t choice) {
  switch (choice & 7) {
    case 0:
      // A second link for a file that has to go again on a new one.
      peer.connects = {0, 0};
      break;
    case 1:
      peer.connects = {2};
      peer.polls = {{0, 0}, {0, 0}, {0, IRF_CONNECTED}};
      break;
    case 2:
      peer.connects = {23, 23, 23, 0};
      break;
    case 3:
      peer.connects = {256, 256, 0};
      break;
    case 4:
      break;  // nobody there, ever
    case 5:
      peer.connects = {45};
      break;
    case 6:
      peer.polls = {{45, 0}};
      peer.connects = {0};
      break;
    default:
      peer.connects = {2};
      peer.polls = {{0, 0}, {0, 0}, {0, IRF_LINK_DOWN}};
      break;
  }
}

// What a well-behaved peer answers to a request.
Bytes SoundAnswer(const Bytes& request) {
  switch (request.empty() ? 0 : request[0]) {
    case obex::OP_CONNECT:
      return {0xA0, 0x00, 0x07, 0x10, 0x00, 0xFF, 0xFF};
    case obex::OP_PUT:
      return {0x90, 0x00, 0x03};
    case obex::OP_GET:
    case obex::OP_GET | obex::OP_FINAL_BIT:
      return {0xA0, 0x00, 0x06, 0x49, 0x00, 0x03};
    default:
      return {0xA0, 0x00, 0x03};
  }
}

// Follows what the engine sends and checks it.
class SentChecker {
 public:
  // lumisendPeer: the link says the peer is a Lumisend.
  explicit SentChecker(bool lumisendPeer) : lumisendPeer_(lumisendPeer) {}
  // responses: the session's peer packets read whole (the first answers its
  // CONNECT), or nullopt once one of them announced more bytes than it had
  // (its rest is then taken from the next, and packets no longer match
  // records).
  void Take(const Bytes& p, const CObexClient& client,
            std::optional<std::span<const Bytes>> responses) {
    const uint8_t op = p[0];
    if (op == obex::OP_CONNECT) {
      Check(p.size() == 7, "a CONNECT of the wrong size");
      return;
    }
    // In Single Response Mode the packets between an object's first and its
    // last are not answered; the mode holds only once the peer's answer to
    // the first confirmed it.
    const bool unanswered = op == obex::OP_PUT && !name_.empty() && !First(p, obex::HI_NAME) &&
                            responses && SrmConfirmed(*responses);
    if (!unanswered) ++requests_;
    Check(!responses || requests_ <= responses->size(),
          "a request sent before the last one was answered");
    Check(p.size() <= client.m_maxPacket, "a packet larger than the negotiated size");
    size_t at = 3;
    if (op == obex::OP_ABORT) {
      // The open object ends unfinished (a read error inside it).
      Check(!name_.empty(), "an ABORT outside an object");
      name_.clear();
      return;
    }
    if (op == obex::OP_SETPATH) {
      Check(p.size() >= 5, "a SETPATH without its flags");
      at = 5;
    } else if (op != obex::OP_PUT && op != obex::OP_PUT_FINAL && op != obex::OP_GET &&
               op != (obex::OP_GET | obex::OP_FINAL_BIT)) {
      Fail("a request with an unexpected opcode");
    }
    obex::HeaderReader reader({p.data() + at, p.size() - at});
    obex::Header h;
    while (reader.Next(h)) {
      if (op != obex::OP_PUT && op != obex::OP_PUT_FINAL) continue;
      if (h.id == obex::HI_NAME) {
        name_ = obex::DecodeName(h.value).text;
        body_.clear();
        srmOffer_.reset();
        Check(Files().count(name_) == 1, "an object sent that was never queued");
      } else if (h.id == obex::HI_LENGTH) {
        Check(!name_.empty() && h.number == Files().at(name_).size(),
              "a Length header that is not the file's size");
      } else if (h.id == obex::HI_SRM && h.number == obex::SRM_ENABLE) {
        Check(!name_.empty() && !srmOffer_ && op == obex::OP_PUT,
              "Single Response Mode offered outside an object's first packet");
        Check(lumisendPeer_, "Single Response Mode offered to a peer not known to take it");
        srmOffer_ = requests_;
      } else if (h.id == obex::HI_BODY || h.id == obex::HI_END_OF_BODY) {
        Check(!name_.empty(), "a body before any Name");
        body_.insert(body_.end(), h.value.begin(), h.value.end());
        const Bytes& want = Files().at(name_);
        Check(body_.size() <= want.size() && std::equal(body_.begin(), body_.end(), want.begin()),
              "body bytes that are not the file's");
        if (h.id == obex::HI_END_OF_BODY) {
          Check(body_.size() == want.size(), "an End-of-Body before the whole file");
          name_.clear();
        }
      }
    }
    Check(reader.error() == obex::WalkError::None, "a request whose headers do not walk");
  }
  // A new session starts counting its own requests and responses.
  void NewSession() {
    requests_ = 0;
    srmOffer_.reset();
  }
  const std::string& Current() const { return name_; }

 private:
  // The first header of this id in packet p, as far as its headers walk.
  static std::optional<obex::Header> First(const Bytes& p, uint8_t id) {
    if (p.size() < 3) return std::nullopt;
    obex::HeaderReader reader({p.data() + 3, p.size() - 3});
    obex::Header h;
    while (reader.Next(h))
      if (h.id == id) return h;
    return std::nullopt;
  }
  // The answer to the current object's offer was read, is a CONTINUE and its
  // first SRM header enables the mode.
  bool SrmConfirmed(std::span<const Bytes> responses) const {
    if (!srmOffer_ || *srmOffer_ >= responses.size()) return false;
    const Bytes& r = responses[*srmOffer_];
    if (r.empty() || r[0] != obex::RSP_CONTINUE) return false;
    const auto srm = First(r, obex::HI_SRM);
    return srm && srm->number == obex::SRM_ENABLE;
  }

  bool lumisendPeer_;
  size_t requests_ = 0;
  // The number of the request that offered the mode for the current object.
  std::optional<size_t> srmOffer_;
  std::string name_;
  Bytes body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchHome& home = ScratchHome::Get();
  const fs::path dir = MakeSendFiles(home);
  InputReader in({data, size});
  const uint8_t setup = in.Byte();
  const int fds = OpenFdCount();
  {
    EngineRig rig(home);
    rig.settings.SendUTC = setup >> 3 & 1;
    rig.remote.RemoteAttached = setup >> 4 & 1;
    SharedViews views(rig.remote, Side::Client);
    if (rig.remote.RemoteAttached) rig.remote.shared = &views;
    const uint8_t link = in.Byte();
    PickLink(rig.peer, link, Bytes{0x82, 0x04, 0x00, 'P', 'e', 'e', 'r'});
    rig.peer.lumisend = !(link & 0x40);
    SendQueue queue;
    CObexClient client(rig.ctx, queue);
    Check(client.Open() == 0, "the client side did not open");
    ScriptConnect(rig.peer, setup >> 5);
    uint8_t changing = link >> 4 & 3;
    if (changing) QueueChangingFile(queue, dir);
    QueueItems(queue, dir, setup);
    client.Start();

    SentChecker checker(rig.peer.lumisend);
    size_t checked = 0, responsesBase = 0;
    int records = 0;
    bool framed = true;  // every record so far one whole packet
    for (int step = 0; step < kMaxSteps; ++step) {
      if (client.IsIdle() && !client.m_startPending) break;
      if (client.m_state == CObexClient::STATE_WAITING && !rig.peer.DataWaiting() &&
          rig.peer.polls.empty()) {
        if (records++ < kMaxRecords && !in.Empty()) {
          const uint8_t ctl = in.Byte();
          Bytes answer = in.Take(in.Be16());
          if (answer.empty() && !rig.peer.sent.empty()) answer = SoundAnswer(rig.peer.sent.back());
          CutToOwnLength(answer);
          framed =
              framed && answer.size() >= 3 && (size_t(answer[1]) << 8 | answer[2]) == answer.size();
          if (Verbose()) PrintPacket("record", answer);
          rig.peer.QueuePacket(std::move(answer), {kCuts[ctl & 7], kCuts[(ctl + 5) & 7]});
          if (ctl & 0x08) rig.peer.polls = {{0, 0}, {0, IRF_LINK_DOWN}};
          if (ctl & 0x10) rig.peer.sendStatuses = {ctl & 0x20 ? 32u : 10u};
          static const int kAnswers[] = {IDOK, IDCANCEL, IDRETRY, IDYES};
          rig.display.boxAnswers = {kAnswers[ctl >> 6]};
        } else {
          rig.peer.polls = {{0, IRF_LINK_DOWN}};
        }
      }
      client.Step();
      for (; checked < rig.peer.sent.size(); ++checked) {
        const Bytes& p = rig.peer.sent[checked];
        if (p[0] == obex::OP_CONNECT) {
          checker.NewSession();
          responsesBase = rig.peer.read.size();
        }
        const std::span<const Bytes> responses(rig.peer.read.data() + responsesBase,
                                               rig.peer.read.size() - responsesBase);
        checker.Take(p, client, framed ? std::optional(responses) : std::nullopt);
      }
      if (changing && checker.Current() == "changing.bin") {
        ChangeFile(dir / "changing.bin", changing);
        changing = 0;
      }
    }
    // Whatever state it was left in, a cancel brings it to rest.
    rig.display.boxAnswers.clear();
    rig.peer.Drain();
    rig.peer.connects.clear();
    rig.peer.polls.clear();
    client.Cancel();
    for (int step = 0; step < 2 * CObexClient::kConnectTries + 10 && !client.IsIdle(); ++step)
      client.Step();
    Check(client.IsIdle(), "a cancelled engine did not come to rest");
    Check(queue.IsEmpty() && client.m_item == nullptr, "items left after the transfer ended");
    Check(!rig.display.progressOpen[0], "the sending progress window left open");
    client.Shutdown();
  }
  Check(OpenFdCount() == fds, "a descriptor was left open");
  return 0;
}
