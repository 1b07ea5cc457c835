/*
 * Keeps the list of chosen peers in an ini file, one entry per fingerprint. Lookups go through
 * All, which parses the file anew and drops entries it cannot use, so no list is held between
 * calls. Remember writes entries in the form All splits, with Escape and Unescape as the two
 * halves of that format.
 */
#include "lxdrv/KnownPeers.h"

#include <cctype>
#include <cstdio>

#include "lxdrv/Identity.h"
#include "platform/ProfileFile.h"

namespace lxdrv {

namespace {

constexpr const char* kFile = "known-peers.ini";
constexpr const char* kSection = "Known";

// The comma must be escaped because All splits the value at one, and the percent sign so that
// Unescape can undo the result: "a,b" becomes "a%2Cb". Bytes from 0x80 up pass unchanged, so UTF-8
// names stay readable.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F || c == '%' || c == ',' || c == ';' || c == '=' || c == '[' ||
        c == ']') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// A percent sign without two hex digits after it is kept as it stands: "50%" comes back as "50%".
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

KnownPeers::KnownPeers(const std::string& settingsPath) {
  // "conf/a.ini" leads to "conf/known-peers.ini"; a bare file name leads to the current folder.
  const size_t slash = settingsPath.rfind('/');
  path_ =
      (slash == std::string::npos ? std::string(".") : settingsPath.substr(0, slash)) + "/" + kFile;
}

std::vector<KnownPeer> KnownPeers::All() const {
  lumi::ProfileFile file(path_);
  std::vector<KnownPeer> out;
  for (const std::string& key : file.Keys(kSection)) {
    if (!IsFingerprint(key)) continue;
    const std::string value = file.GetString(kSection, key, "");
    // Escaped parts hold no comma, so the first one is the separator: address before it, nickname
    // after.
    const size_t comma = value.find(',');
    if (comma == std::string::npos) continue;
    out.push_back(
        {Lower(key), Unescape(value.substr(comma + 1)), Unescape(value.substr(0, comma))});
  }
  return out;
}

std::optional<KnownPeer> KnownPeers::ByFingerprint(const std::string& fingerprint) const {
  // All gives fingerprints in lower case, so the one sought is lowered to match.
  const std::string want = Lower(fingerprint);
  for (KnownPeer& p : All()) {
    if (p.fingerprint == want) return p;
  }
  return std::nullopt;
}

std::vector<KnownPeer> KnownPeers::ByNickname(const std::string& nickname) const {
  std::vector<KnownPeer> out;
  // Compares bytes, so case matters; different fingerprints may share a nickname.
  for (KnownPeer& p : All()) {
    if (p.nickname == nickname) out.push_back(std::move(p));
  }
  return out;
}

std::optional<KnownPeer> KnownPeers::ByAddress(const std::string& address) const {
  for (KnownPeer& p : All()) {
    if (p.address == address) return p;
  }
  return std::nullopt;
}

bool KnownPeers::Remember(const KnownPeer& peer) {
  if (!IsFingerprint(peer.fingerprint)) return false;
  lumi::ProfileFile file(path_);
  const std::string key = Lower(peer.fingerprint);
  // An address holds at most one known peer: the one reached there last.
  for (const KnownPeer& old : All()) {
    // The previous holder of the address keeps its fingerprint and nickname but loses the address,
    // its value becoming ",name". Peers without an address do not displace each other.
    if (old.fingerprint != key && !peer.address.empty() && old.address == peer.address)
      file.WriteString(kSection, old.fingerprint, "," + Escape(old.nickname));
  }
  return file.WriteString(kSection, key, Escape(peer.address) + "," + Escape(peer.nickname));
}

}  // namespace lxdrv
