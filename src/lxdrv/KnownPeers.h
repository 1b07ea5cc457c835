#pragma once
// The network peers the user chose: each by its fingerprint, with the
// nickname it had and the address it was last reached at. Kept in
// known-peers.ini beside the settings file, section [Known], one key per
// fingerprint: "address,nickname" (the nickname with %XX for bytes the file
// could not hold). Read afresh at every look, so that the program and the
// driver always see each other's changes.
#include <optional>
#include <string>
#include <vector>

namespace lxdrv {

struct KnownPeer {
  std::string fingerprint;  // 64 lower-case hex digits
  std::string nickname;
  std::string address;  // "a.b.c.d:port"
};

class KnownPeers {
 public:
  // settingsPath: the settings file; the list lives beside it.
  explicit KnownPeers(const std::string& settingsPath);
  const std::string& Path() const { return path_; }

  std::vector<KnownPeer> All() const;
  std::optional<KnownPeer> ByFingerprint(const std::string& fingerprint) const;
  // The peers known under this nickname (one, as a rule).
  std::vector<KnownPeer> ByNickname(const std::string& nickname) const;
  std::optional<KnownPeer> ByAddress(const std::string& address) const;
  // Adds the peer, or brings its nickname and address up to date.
  bool Remember(const KnownPeer& peer);

 private:
  std::string path_;
};

}  // namespace lxdrv
