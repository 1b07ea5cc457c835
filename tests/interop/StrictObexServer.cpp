// An OBEX push server as strict as the stacks built on the Java OBEX API:
// it knows the headers that API defines (and the user-defined ranges), and
// at any other header, as those stacks do, it drops the connection without
// an answer. It reaches its peers through the link driver (lxdrv.so beside
// this program, or LUMISEND_DRIVER), with its settings from LXDRV_*
// variables: over TCP it is an OBEX server like any other, on the local
// medium it sits in the room as a Lumisend would.
//
//   strict_obex_server DIR
//
// Objects are stored below DIR (SETPATH creates and enters folders); names
// with a slash, "." or ".." are refused. One line per event on stdout:
// "ready", "connect", "request OP ID...", "dropped at header ID",
// "stored PATH SIZE", "down". Runs until killed.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PeerProgram.h"
#include "link/LinkDriver.h"

namespace {

using namespace lumi;
using test::Say;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string HexByte(uint8_t b) {
  char t[3];
  std::snprintf(t, sizeof t, "%02x", b);
  return t;
}

bool KnownHeader(uint8_t id) {
  switch (id) {
    case 0xC0:  // Count
    case 0x01:  // Name
    case 0x42:  // Type
    case 0xC3:  // Length
    case 0x44:  // Time, ISO 8601
    case 0xC4:  // Time, 4 bytes
    case 0x05:  // Description
    case 0x46:  // Target
    case 0x47:  // HTTP
    case 0x48:  // Body
    case 0x49:  // End-of-Body
    case 0x4A:  // Who
    case 0xCB:  // Connection ID
    case 0x4C:  // Application Parameters
    case 0x4D:  // Authenticate Challenge
    case 0x4E:  // Authenticate Response
    case 0x4F:  // Object Class
      return true;
    default:
      // User-defined headers of each form.
      return (id & 0x3F) >= 0x30;
  }
}

struct Header {
  uint8_t id;
  Bytes value;
};

// The headers from offset at; nullopt when one runs past the packet.
std::optional<std::vector<Header>> Headers(const Bytes& p, size_t at) {
  std::vector<Header> out;
  while (at < p.size()) {
    const uint8_t id = p[at];
    size_t size = 0, head = 1;
    switch (id & 0xC0) {
      case 0x00:
      case 0x40:
        if (at + 3 > p.size()) return std::nullopt;
        size = size_t(p[at + 1]) << 8 | p[at + 2];
        head = 3;
        break;
      case 0x80:
        size = 2;
        break;
      default:
        size = 5;
        break;
    }
    if (size < head || at + size > p.size()) return std::nullopt;
    out.push_back({id, Bytes(p.begin() + long(at + head), p.begin() + long(at + size))});
    at += size;
  }
  return out;
}

std::string NameOf(const Bytes& v) {
  std::string name;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    const unsigned unit = unsigned(v[i]) << 8 | v[i + 1];
    if (unit == 0) break;
    name += unit < 0x80 ? char(unit) : '?';
  }
  return name;
}

bool SafeName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

class Session {
 public:
  explicit Session(fs::path root) : root_(std::move(root)), cwd_(root_) {}

  // The answer to a whole request, or nullopt: the connection is dropped.
  std::optional<Bytes> Handle(const Bytes& p) {
    const uint8_t op = p[0];
    const size_t at = op == 0x80 ? 7 : (op & 0x7F) == 0x05 ? 5 : 3;
    if (p.size() < at) return Answer(0xC0);
    auto headers = Headers(p, at);
    if (!headers) return Answer(0xC0);
    std::string line = "request " + HexByte(op);
    for (const Header& h : *headers) line += " " + HexByte(h.id);
    Say(line);
    for (const Header& h : *headers) {
      if (!KnownHeader(h.id)) {
        Say("dropped at header " + HexByte(h.id));
        return std::nullopt;
      }
    }
    switch (op) {
      case 0x80:
        return Bytes{0xA0, 0x00, 0x07, 0x10, 0x00, 0x10, 0x00};
      case 0x81:
        return Answer(0xA0);
      case 0x02:
      case 0x82:
        return Put(op == 0x82, *headers);
      case 0x85:
        return SetPath(p[3], *headers);
      case 0xFF:
        name_.reset();
        body_.clear();
        return Answer(0xA0);
      default:
        return Answer(0xD1);  // not implemented
    }
  }

 private:
  static Bytes Answer(uint8_t code) { return {code, 0x00, 0x03}; }

  Bytes Put(bool final, const std::vector<Header>& headers) {
    for (const Header& h : headers) {
      if (h.id == 0x01) {
        name_ = NameOf(h.value);
        body_.clear();
      }
      if (h.id == 0x48 || h.id == 0x49) body_.insert(body_.end(), h.value.begin(), h.value.end());
    }
    if (!final) return Answer(0x90);
    if (!name_ || !SafeName(*name_)) return Answer(0xC0);
    const fs::path path = cwd_ / *name_;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(body_.data()), std::streamsize(body_.size()));
    Say("stored " + fs::relative(path, root_).string() + " " + std::to_string(body_.size()));
    name_.reset();
    body_.clear();
    return Answer(0xA0);
  }

  Bytes SetPath(uint8_t flags, const std::vector<Header>& headers) {
    std::optional<std::string> name;
    for (const Header& h : headers) {
      if (h.id == 0x01) name = NameOf(h.value);
    }
    if (flags & 0x01) {
      if (cwd_ != root_) cwd_ = cwd_.parent_path();
      return Answer(0xA0);
    }
    if (!name || name->empty()) {
      cwd_ = root_;
      return Answer(0xA0);
    }
    if (!SafeName(*name)) return Answer(0xC0);
    std::error_code ec;
    fs::create_directory(cwd_ / *name, ec);
    cwd_ /= *name;
    return Answer(0xA0);
  }

  fs::path root_, cwd_;
  std::optional<std::string> name_;
  Bytes body_;
};

int Serve(IrDevice& dev, const fs::path& root) {
  IrRequestBlock b;
  if (!IrControl(&dev, IR_OPEN_SERVER, b) || b.status() != 0) return 2;
  Say("ready");
  std::optional<Session> session;
  for (;;) {
    IrControl(&dev, IR_POLL, b);
    const uint32_t f = b.flags();
    if (f & IRF_INCOMING) {
      Say("connect");
      session.emplace(root);
      b.setCountBefore(0);
    }
    if ((f & IRF_DATA) && session) {
      IrControl(&dev, IR_RECEIVE, b);
      const uint32_t total = b.count() + b.countBefore();
      const uint8_t* p = b.packet();
      const uint32_t length = total >= 3 ? uint32_t(p[1]) << 8 | p[2] : 0;
      if (total < 3 || total < length) {
        b.setCountBefore(total);
        continue;
      }
      b.setCountBefore(0);
      const uint8_t op = p[0];
      const std::optional<Bytes> answer = session->Handle(Bytes(p, p + length));
      if (!answer) {
        IrControl(&dev, IR_DISCONNECT, b);
        session.reset();
        continue;
      }
      std::copy(answer->begin(), answer->end(), b.packet());
      b.setCount(uint32_t(answer->size()));
      IrControl(&dev, IR_SEND, b);
      if (op == 0x81) {
        IrControl(&dev, IR_DISCONNECT, b);
        session.reset();
      }
      continue;
    }
    if (f & IRF_LINK_DOWN) {
      Say("down");
      session.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  test::StderrDisplay display;
  LinkDriver driver(display);
  if (!driver.LoadLinkDriver()) return 2;
  return Serve(driver, argv[1]);
}
