// The receiving engine's packet assembly. The input is a link byte, a count
// k and k cut bytes, then records of [big-endian length, that many bytes],
// each one request whose length field is set to its size. The same requests
// are played twice: each arriving whole, then arriving in pieces of the cut
// sizes (cut byte + 1, in turn). However the pieces fall, the engine must
// answer the same responses, show the same number of boxes, drop the link
// as often and leave the same files with the same contents in the inbox,
// and nothing outside it.
#include <map>

#include "EngineRig.h"
#include "receive/ObexServer.h"

using namespace lumi;
using namespace lumi::fuzz;

namespace {

constexpr int kMaxRecords = 32;
constexpr size_t kMaxStreamBytes = 8192;

struct Outcome {
  std::vector<Bytes> sent;
  int boxes = 0;
  size_t disconnects = 0;
  std::map<std::string, Bytes> inbox;  // files; directories map to no bytes
  bool operator==(const Outcome&) const = default;
};

std::map<std::string, Bytes> InboxFiles(const fs::path& inbox) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(inbox, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(inbox).string();
    files[rel] = it->is_regular_file() ? ReadFile(it->path()) : Bytes{};
  }
  return files;
}

Outcome Play(const ScratchHome& home, uint8_t link, const std::vector<Bytes>& requests,
             const std::vector<size_t>& cuts) {
  home.Clean();
  Outcome out;
  {
    EngineRig rig(home);
    PickLink(rig.peer, link, {});
    CObexServer server(rig.ctx);
    Check(server.Open() == 0, "the server side did not open");
    size_t cut = 0;
    for (const Bytes& request : requests) {
      std::vector<size_t> pieces;
      for (size_t n = 0; !cuts.empty() && n < request.size(); n += pieces.back())
        pieces.push_back(cuts[cut++ % cuts.size()]);
      if (server.m_state == CObexServer::STATE_LISTENING)
        rig.peer.polls.push_back({0, IRF_INCOMING});
      rig.peer.QueuePacket(request, pieces);
      for (size_t s = 0; s <= request.size() && rig.peer.DataWaiting(); ++s) server.Step();
      rig.peer.Drain();
      rig.peer.polls.clear();
    }
    server.Cancel();
    server.Shutdown();
    out.sent = rig.peer.sent;
    out.boxes = rig.display.boxes;
    out.disconnects = rig.peer.disconnects;
  }
  home.CheckNothingOutsideInbox();
  out.inbox = InboxFiles(home.Inbox());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchHome& home = ScratchHome::Get();
  InputReader in({data, size});
  const uint8_t link = in.Byte();
  std::vector<size_t> cuts;
  for (Bytes c = in.Take(in.Byte()); uint8_t b : c) cuts.push_back(size_t(b) + 1);
  std::vector<Bytes> requests;
  size_t total = 0;
  while (!in.Empty() && requests.size() < kMaxRecords && total < kMaxStreamBytes) {
    Bytes r = in.Take(in.Be16());
    if (r.size() < 3) continue;
    r[1] = uint8_t(r.size() >> 8);
    r[2] = uint8_t(r.size());
    total += r.size();
    requests.push_back(std::move(r));
  }
  if (cuts.empty()) cuts.push_back(1);
  const Outcome whole = Play(home, link, requests, {});
  const Outcome pieces = Play(home, link, requests, cuts);
  if (!(whole == pieces)) {
    if (Verbose()) {
      for (const Bytes& p : whole.sent) PrintPacket("whole sent", p);
      for (const Bytes& p : pieces.sent) PrintPacket("pieces sent", p);
      std::fprintf(stderr, "boxes %d/%d, disconnects %zu/%zu, inbox %zu/%zu entries\n", whole.boxes,
                   pieces.boxes, whole.disconnects, pieces.disconnects, whole.inbox.size(),
                   pieces.inbox.size());
    }
    Fail("the outcome depends on how the packets were cut");
  }
  return 0;
}
