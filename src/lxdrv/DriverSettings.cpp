/*
 * Turns the text of the settings into a DriverSettings, looking each key up through Source. An
 * empty text, or a number that does not parse, leaves the field at its default, while the nickname
 * and the room fall back to values worked out here. Only a bad BtChannel or BtRequireAuth marks
 * the whole result as not valid, with the reason in problem.
 */
#include "lxdrv/DriverSettings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/LinkSettings.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "platform/SettingsKeys.h"

namespace lxdrv {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs only. For "  a b " the ends are 2 and 4, so three characters remain: "a
// b".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

class Source {
 public:
  explicit Source(const std::string& path) : file_(path) {}
  // The environment's value wins over the file's; empty when neither has one.
  std::string Get(const char* key) const { return lumi::LinkSetting(file_, key); }

 private:
  lumi::ProfileFile file_;
};

bool ParseUnsigned(const std::string& text, uint32_t& out) {
  // strtoull would accept leading blanks and a sign, turning "-1" into a huge number, so the first
  // character must be a digit.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // Refuses trailing text such as "12x", zero, and values above 32 bits; an overflow in strtoull
  // yields its maximum and fails here too. The output stays untouched.
  if (*end != '\0' || v == 0 || v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}

// Seconds, with a fraction if wanted ("0.5"); 0 is allowed.
bool ParseMilliseconds(const std::string& text, uint32_t& out) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  // The limit of 4000000 seconds is 4000000000 ms, which still fits in 32 bits. Adding 0.5 below
  // rounds to the nearest millisecond.
  if (*end != '\0' || !(seconds >= 0) || seconds > 4000000.0) return false;
  out = uint32_t(seconds * 1000.0 + 0.5);
  return true;
}

std::string HostName() {
  // The zeroed buffer and the length one short keep the text terminated even when the name is cut.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "Lumisend";
  return buf;
}

}  // namespace

bool IsBluetoothAddress(const std::string& text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // In the 17 characters, positions 2, 5, 8, 11 and 14 must be colons and the other twelve
    // hexadecimal digits of either case.
    if (i % 3 == 2) {
      if (text[i] != ':') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // Without a further comma the count wraps to a huge value, which substr limits to the end of
    // the text. Empty items are skipped, so "a,,b," gives a and b.
    std::string one = Trim(text.substr(start, comma - start));
    if (!one.empty()) items.push_back(one);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string CutName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  size_t n = max;
  // Back off over continuation bytes so the cut lands on a character start.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

std::string ReadChosenPeer(const DriverSettings& settings) {
  // Looks the peer up anew under the same path, since settings.peer keeps the value from when the
  // settings were read.
  return Source(settings.path).Get(lumi::keys::kPeer);
}

DriverSettings ReadDriverSettings(const std::string& settingsPath) {
  DriverSettings s;
  s.path = settingsPath.empty() ? lumi::paths::SettingsPath("lumisend") : settingsPath;
  Source src(s.path);

  // A name no transport answers to leaves the device without one: both sides
  // then fail to open.
  std::vector<std::string> transports = SplitList(Lower(src.Get("Transport")));
  if (!transports.empty()) s.transports = transports;

  std::string nick = src.Get("Nickname");
  s.nickname = CutName(nick.empty() ? HostName() : nick, DriverSettings::kMaxNickname);

  // Shared by the parses below; each uses it only after success, so no value leaks from one key to
  // the next.
  uint32_t v = 0;
  if (ParseUnsigned(src.Get("LinkSpeed"), v)) s.linkSpeed = v;
  if (ParseUnsigned(src.Get("DataSize"), v)) s.dataSize = v;
  if (ParseMilliseconds(src.Get("IdleTimeout"), v)) s.idleTimeoutMs = v;

  s.room = src.Get("Room");
  if (s.room.empty()) s.room = lumi::paths::RuntimeDir() + "/lumisend-room";

  std::string listen = src.Get("Listen");
  if (!listen.empty()) s.listen = listen;

  std::string announce = src.Get("Announce");
  if (announce == "0") s.announce = false;
  s.peer = src.Get(lumi::keys::kPeer);

  s.peers = SplitList(src.Get("Peers"));

  std::string channel = src.Get("BtChannel");
  if (!channel.empty()) {
    // RFCOMM has channels 1 to 30; another value would only fail later, at
    // the daemon, where the user would not see why.
    if (ParseUnsigned(channel, v) && v <= 30) {
      s.btChannel = uint16_t(v);
    } else {
      s.valid = false;
      s.problem = "BtChannel " + channel + " is not an RFCOMM channel (1 to 30)";
    }
  }
  std::string auth = src.Get("BtRequireAuth");
  if (auth == "0")
    s.btRequireAuth = false;
  else if (!auth.empty() && auth != "1") {
    s.valid = false;
    s.problem = "BtRequireAuth " + auth + " is neither 0 nor 1";
  }
  return s;
}

}  // namespace lxdrv
