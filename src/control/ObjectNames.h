#pragma once
// The names of one Lumisend's five shared objects. They are picked afresh at
// each start, with random bits nobody else can know, and handed to
// controllers in the file "objects" beside the window socket: a name anyone
// could guess could be created first by another user, and an object that is
// not ours is refused, so that user could keep every controller out.
#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

namespace lumi {

class ObjectNames {
 public:
  // Each name is its base (kControlObject and the others of RemoteShared.h,
  // in this order), '.', the user id, '.', and 64 random bits in hex.
  static ObjectNames Fresh();
  // The names one per line, in the order of the bases.
  std::string Text() const;
  // Text() read back; nullopt unless every line is a name of that user with
  // its base, in order.
  static std::optional<ObjectNames> Parse(const std::string& text, uid_t uid);

  // The name of the object with that base.
  const std::string& Of(const char* base) const;

 private:
  std::array<std::string, 5> names_;
};

// "objects" in the window socket's directory.
std::string ObjectNamesPath(const std::string& socketDir);

// Replaces the file in one step (mode 0600), so that a controller reads
// either the old names or the new ones, whole.
bool WriteObjectNames(const std::string& socketDir, const ObjectNames& names, std::string* why);
// Reads the names, only from a directory of this user that nobody else may
// write and a file of this user that nobody else may read or write.
std::optional<ObjectNames> ReadObjectNames(const std::string& socketDir, std::string* why);

}  // namespace lumi
