// How the receiving engine's cost per request depends on the directory
// depth a peer has entered. Runs the engine in this process against a peer
// that answers at once, so only the engine and the file system are timed:
//
//   setpath_depth [levels] [puts]     (defaults 10000 and 1000)
//
// descent:  `levels` SETPATH requests, each entering a new level below the
//           last (depth 1 .. levels);
// flat:     the same number of SETPATH requests that back up one level and
//           enter a new sibling in the same request (depth 1 throughout);
// puts:     `puts` small PUTs at the deepest level and at depth 1.
// Each request makes one directory in both SETPATH runs, so their times
// differ only by what the depth costs.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "obex/Obex.h"
#include "receive/ObexServer.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using namespace lumi;

// A peer whose next request is always there and that takes every response.
class InstantPeer : public IrDevice {
 public:
  std::deque<Bytes> requests;
  uint64_t responses = 0;
  uint64_t failures = 0;  // responses other than Success, Continue

  bool Request(uint32_t code, IrRequestBlock& b) override {
    b.setStatus(0);
    switch (code) {
      case IR_POLL: {
        uint32_t flags = requests.empty() ? 0u : uint32_t(IRF_DATA);
        if (!connected_) {
          flags |= IRF_INCOMING;
          b.setDataSize(2048);
          b.setLinkSpeed(4000000);
          connected_ = true;
        }
        b.setFlags(flags);
        break;
      }
      case IR_RECEIVE: {
        if (requests.empty()) {
          b.setCount(0);
          break;
        }
        const Bytes& r = requests.front();
        std::copy(r.begin(), r.end(), b.packet() + b.countBefore());
        b.setCount(uint32_t(r.size()));
        requests.pop_front();
        break;
      }
      case IR_SEND: {
        ++responses;
        const uint8_t rsp = b.packet()[0];
        if (rsp != obex::RSP_OK && rsp != obex::RSP_CONTINUE) ++failures;
        break;
      }
      default:
        break;
    }
    return true;
  }

 private:
  bool connected_ = false;
};

// Accepts every received file, so the benchmark measures the transfers.
class SilentDisplay : public WindowlessDisplay {
 public:
  int ShowBox(const BoxRequest& box) override {
    std::fprintf(stderr, "box: %s\n", box.text.c_str());
    return IDOK;
  }
  int ConfirmReplace(const ReplaceQuestion&) override { return IDYES; }
  int ConfirmReceive(const std::string&) override { return IDOK; }
};

Bytes Request(uint8_t opcode, const Bytes& body) {
  // Sized once and filled in place: gcc 12 at -O3 reads a three-byte list
  // followed by an insert as a copy past its end (a false -Warray-bounds).
  Bytes out(body.size() + 3);
  out[0] = opcode;
  out[1] = uint8_t((body.size() + 3) >> 8);
  out[2] = uint8_t(body.size() + 3);
  std::copy(body.begin(), body.end(), out.begin() + 3);
  return out;
}

Bytes NameHeader(const std::string& name) {
  Bytes h(600);
  int n = obex::WriteNameHeader(h, name);
  h.resize(n < 0 ? 0 : size_t(n));
  return h;
}

Bytes SetPath(uint8_t flags, const std::string& name) {
  Bytes body{flags, 0};
  Bytes h = NameHeader(name);
  body.insert(body.end(), h.begin(), h.end());
  return Request(0x85, body);
}

// A letter and a number, appended: gcc 12 at -O3 reports "s" + string as an
// overlap (a false -Wrestrict).
std::string Numbered(char letter, int i) {
  std::string name(1, letter);
  name += std::to_string(i);
  return name;
}

Bytes Put(const std::string& name) {
  Bytes body = NameHeader(name);
  body.insert(body.end(), {0x49, 0x00, 0x04, 'x'});
  return Request(0x82, body);
}

struct Rig {
  InstantPeer peer;
  SilentDisplay display;
  RemoteState remote;
  CTransferUi ui{display, remote};
  AppSettings settings;
  Preferences prefs;
  EngineContext ctx{&peer, ui, remote, settings, prefs, [](int) {}};
  CObexServer server{ctx};

  explicit Rig(const std::string& inbox) {
    settings.InboxDir = inbox;
    settings.InboxPrefix = inbox + "/";
    settings.InstallPath = inbox + ".share";
    settings.SessionListPath = settings.InstallPath + "/session.lst";
    prefs.promptOnRcv = 0;
    prefs.promptOnReplace = 0;
    if (server.Open() != 0) std::exit(1);
    peer.requests.push_back({0x80, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00});
    server.Step();
    if (server.m_state != CObexServer::STATE_CONNECTED) {
      std::fprintf(stderr, "the connection was not accepted\n");
      std::exit(1);
    }
  }

  // Seconds for the requests, one step each.
  double Run(std::vector<Bytes> requests) {
    const uint64_t failuresBefore = peer.failures;
    const size_t n = requests.size();
    auto start = std::chrono::steady_clock::now();
    for (Bytes& r : requests) {
      peer.requests.push_back(std::move(r));
      server.Step();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (peer.failures != failuresBefore || !peer.requests.empty() ||
        server.m_state != CObexServer::STATE_CONNECTED) {
      std::fprintf(stderr, "%zu requests: %llu refused\n", n,
                   (unsigned long long)(peer.failures - failuresBefore));
      std::exit(1);
    }
    return s;
  }
};

// Deep trees are beyond PATH_MAX for path-based removal; rm walks them.
void RemoveTree(const std::string& dir) {
  pid_t pid;
  const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int levels = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int puts = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::string tmpl = "/tmp/lumi-depth-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string root = tmpl;

  std::vector<Bytes> descent, flat, putsDeep, putsFlat;
  for (int i = 0; i < levels; ++i) descent.push_back(SetPath(0x00, "d"));
  flat.push_back(SetPath(0x00, "s0"));
  for (int i = 1; i < levels; ++i) flat.push_back(SetPath(0x01, Numbered('s', i)));
  for (int i = 0; i < puts; ++i) {
    putsDeep.push_back(Put(Numbered('p', i)));
    putsFlat.push_back(Put(Numbered('p', i)));
  }

  double tDescent, tFlat, tPutDeep, tPutFlat;
  {
    Rig deep(root + "/deep");
    tDescent = deep.Run(descent);
    tPutDeep = deep.Run(putsDeep);
  }
  {
    Rig shallow(root + "/flat");
    tFlat = shallow.Run(flat);
    tPutFlat = shallow.Run(putsFlat);
  }
  std::printf("SETPATH, %d requests: descent to depth %d %.3f s, at depth 1 %.3f s, ratio %.2f\n",
              levels, levels, tDescent, tFlat, tDescent / tFlat);
  std::printf("PUT, %d requests: at depth %d %.3f s, at depth 1 %.3f s, ratio %.2f\n", puts, levels,
              tPutDeep, tPutFlat, tPutDeep / tPutFlat);
  RemoveTree(root);
  return 0;
}
