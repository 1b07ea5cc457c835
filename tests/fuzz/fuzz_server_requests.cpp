// The receiving engine's handling of whole requests. The input is a setup
// byte, a link byte, then records of [control byte, big-endian length, that
// many packet bytes]; each record is one request the peer sends. A new
// connection is indicated first whenever the engine listens, and with bit 7
// of the setup byte a CONNECT goes first when the record is none. The
// control byte picks how the first pieces are cut, how the user answers the
// questions the request raises, and whether the link drops after it.
// Checked: at most one response per request, every response's length field
// its size and none larger than the peer accepts, no entry in the inbox
// under a name the peer never sent (a temporary name left behind), every
// object in the session list there as a whole file inside the inbox, no
// descriptor left open, nothing written outside the inbox, no symbolic link
// followed or made inside it.
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "EngineRig.h"
#include "inbox/InboxFs.h"
#include "obex/Obex.h"
#include "receive/ObexServer.h"

using namespace lumi;
using namespace lumi::fuzz;

namespace {

constexpr int kMaxRecords = 48;
constexpr int kMaxStepsPerRecord = 8;
constexpr size_t kCuts[] = {1, 2, 3, 4, 7, 100, 1000, 60000};

// What the scratch inbox holds before the peer starts, by bits of the setup
// byte: the served index file, a file and a directory to replace or enter,
// and a link that leads outside.
void Plant(const ScratchHome& home, uint8_t setup) {
  if (setup & 0x01) {
    Bytes index(3000);
    for (size_t i = 0; i < index.size(); ++i) index[i] = uint8_t('a' + i % 26);
    WriteFile(home.Inbox() / "index.txt", index);
  }
  if (setup & 0x02) WriteFile(home.Inbox() / "a.txt", Bytes{'o', 'l', 'd'});
  if (setup & 0x04) fs::create_directory(home.Inbox() / "dir");
  // Always there: a link named as a peer might name a file or a directory.
  symlink(home.Outside().c_str(), (home.Inbox() / "link").c_str());
}

// Every text that a Name header anywhere in the records could carry, found
// by trying each 0x01 byte as a header start (records may split a request),
// also without the leading '/' that SETPATH drops.
std::set<std::string> PossibleNames(const Bytes& stream) {
  std::set<std::string> names = {"index.txt", "a.txt", "dir", "link", "renamed"};
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] != obex::HI_NAME) continue;
    const size_t n = size_t(stream[i + 1]) << 8 | stream[i + 2];
    if (n < 3 || n > 1024 || i + n > stream.size()) continue;
    std::string text = obex::DecodeName({stream.data() + i + 3, n - 3}).text;
    names.insert(text);
    names.insert(text.substr(std::min(text.find_first_not_of('/'), text.size())));
  }
  return names;
}

void CheckInbox(const ScratchHome& home, const std::set<std::string>& names) {
  // The planted link may be replaced by a received file of its name, never
  // written through (the outside directory stays empty).
  const fs::path link = home.Inbox() / "link";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home.Inbox(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path() == link) continue;
    if (it->is_symlink()) Fail("a symbolic link inside the inbox: " + it->path().string());
    if (!names.count(it->path().filename().string()))
      Fail("an inbox entry under a name the peer never sent: " + it->path().string());
  }
}

// Each record is "path,,\0" for a received object (no display name, no extra
// text); its file must be there, below the inbox, reached without a link.
void CheckSessionList(const ScratchHome& home) {
  const Bytes list = ReadFile(home.Share() / "session.lst");
  const std::string prefix = home.Inbox().string() + "/";
  size_t start = 0;
  for (size_t end;
       (end = std::find(list.begin() + start, list.end(), 0) - list.begin()) < list.size();
       start = end + 1) {
    const std::string record(list.begin() + start, list.begin() + end);
    Check(record.size() > 2 && record.compare(record.size() - 2, 2, ",,") == 0,
          "a session record of another form");
    const std::string path = record.substr(0, record.size() - 2);
    Check(path.rfind(prefix, 0) == 0, "a session record outside the inbox");
    std::error_code ec;
    for (fs::path p = path; p != home.Inbox() && p.has_relative_path(); p = p.parent_path())
      if (fs::is_symlink(p, ec)) Fail("a session record reached through a link: " + path);
    if (!fs::is_regular_file(fs::symlink_status(path, ec)))
      Fail("an object in the session list is not in the inbox: " + path);
  }
  Check(start == list.size(), "an unterminated session record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchHome& home = ScratchHome::Get();
  home.Clean();
  InputReader in({data, size});
  const uint8_t setup = in.Byte();
  Bytes stream;  // every record's packet, in order
  Plant(home, setup);
  const int fds = OpenFdCount();
  {
    EngineRig rig(home);
    rig.settings.SendUTC = setup >> 3 & 1;
    rig.prefs.promptOnRcv = setup >> 4 & 1;
    rig.prefs.promptOnReplace = setup >> 5 & 1;
    rig.remote.RemoteAttached = setup >> 6 & 1;
    SharedViews views(rig.remote, Side::Server);
    if (rig.remote.RemoteAttached) rig.remote.shared = &views;
    PickLink(rig.peer, in.Byte(), Bytes{0x82, 0x04, 0x00, 'P', 'e', 'e', 'r'});
    CObexServer server(rig.ctx);
    Check(server.Open() == 0, "the server side did not open");
    for (int record = 0; record < kMaxRecords && !in.Empty(); ++record) {
      const uint8_t ctl = in.Byte();
      Bytes packet = in.Take(in.Be16());
      CutToOwnLength(packet);
      stream.insert(stream.end(), packet.begin(), packet.end());
      if (Verbose()) PrintPacket("record", packet);
      rig.display.Clear();
      rig.display.receiveAnswers.push_back(ctl & 0x10 ? IDCANCEL : IDOK);
      static const int kReplace[] = {IDYES, IDC_RENAME, IDCANCEL, 0};
      rig.display.replaceAnswers.push_back(kReplace[ctl >> 5 & 3]);
      if (ctl & 0x80) rig.display.newNames.push_back((home.Inbox() / "renamed").string());
      if (server.m_state == CObexServer::STATE_LISTENING) {
        rig.peer.polls.push_back({0, IRF_INCOMING});
        if ((setup & 0x80) && (packet.empty() || packet[0] != 0x80)) {
          rig.peer.QueuePacket(Bytes{0x80, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00});
          server.Step();
          rig.peer.Drain();
        }
      }
      // A record is exactly one request when its length is its size and no
      // earlier packet still waits for its rest.
      const bool oneRequest = packet.size() >= 3 && server.m_block.countBefore() == 0 &&
                              (size_t(packet[1]) << 8 | packet[2]) == packet.size();
      rig.peer.QueuePacket(std::move(packet), {kCuts[ctl & 7], kCuts[(ctl + 3) & 7]});
      const size_t before = rig.peer.sends;
      for (int s = 0; s < kMaxStepsPerRecord && rig.peer.DataWaiting(); ++s) {
        const size_t sentBefore = rig.peer.sent.size();
        server.Step();
        // The CONNECT response may go out before the peer's size is known.
        for (size_t i = sentBefore; i < rig.peer.sent.size(); ++i)
          Check(rig.peer.sent[i].size() <= std::max<size_t>(server.m_peerMaxPacket, 7),
                "a response larger than the peer accepts");
      }
      if (oneRequest) Check(rig.peer.sends - before <= 1, "more than one response to one request");
      // What the engine gave up on is the peer's loss.
      rig.peer.Drain();
      rig.peer.polls.clear();
      if (ctl & 0x08) {
        rig.peer.polls.push_back({0, IRF_LINK_DOWN});
        server.Step();
      }
    }
    server.Cancel();
    server.Shutdown();
  }
  if (Verbose()) PrintTree(home.Root());
  Check(OpenFdCount() == fds, "a descriptor was left open");
  home.CheckNothingOutsideInbox();
  CheckInbox(home, PossibleNames(stream));
  CheckSessionList(home);
  return 0;
}
