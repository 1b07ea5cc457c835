#pragma once
// The temporary files the receiving side writes in the inbox, listed in a
// small file of the program's own, so that a later start can tell them from
// anyone else's. A file being received takes its own name only once it is
// complete; a program that is killed (or closed) in the middle of an object
// leaves its temporary file behind, and the next start removes exactly the
// files the list names that are still the ones made then: the same place
// below the inbox, a regular file of this user, the same inode and, where the
// file system gives one, the same file handle (an inode number alone is
// handed out again as soon as its file is gone). Nothing the list does not
// name, and nothing outside the inbox, is ever touched.
#include <sys/types.h>

#include <string>

#include "inbox/UniqueFd.h"
#include "platform/AppSettings.h"

namespace lumi {

class PartialFiles {
 public:
  // The list lives in the per-user data directory.
  static std::string ListPath(const AppSettings& settings);

  // The settings are read when the first file is listed.
  explicit PartialFiles(const AppSettings& settings) : settings_(settings) {}
  PartialFiles(const PartialFiles&) = delete;
  PartialFiles& operator=(const PartialFiles&) = delete;

  // The temporary entry `name`, open as fd, in the directory `relDir` below
  // the inbox (each level followed by '/', empty for the inbox itself), is
  // being written. One file at a time: it takes the place of whatever was
  // listed.
  void Own(const std::string& relDir, const std::string& name, int fd, dev_t dev, ino_t ino);
  // That file has its final name, or is gone, or is left to the user.
  void Release();

 private:
  const AppSettings& settings_;
  UniqueFd list_;
  bool listed_ = false;
};

// At start, before anything is received: removes the files the list names
// that are still the ones it recorded, then empties it. The number removed.
int RemoveLeftPartialFiles(const AppSettings& settings);

}  // namespace lumi
