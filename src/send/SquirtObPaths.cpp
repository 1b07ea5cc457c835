/*
 * Turns a directory into the ordered entries to send, and a path into its last component.
 * ListForSend classifies each entry without following links, drops dot subdirectories and links to
 * directories, then sorts the rest with ListingLess. Nothing is kept between calls.
 */
#include "send/SquirtObPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace lumi {

std::string LastPathComponent(std::string_view path) {
  // Keeps size() - 2 from wrapping. A final slash is skipped by the search but stays in the
  // result: "a/b/" gives "b/".
  if (path.size() < 2) return std::string(path);
  const size_t slash = path.rfind('/', path.size() - 2);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

bool ListingLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Folding to lower case puts '[' (91) before every letter (97 and up), so "[src]" precedes
    // "Alpha".
    if (Fold(a[i]) != Fold(b[i])) return Fold(a[i]) < Fold(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // The texts differ at most in case here, and raw bytes decide: "A" (65) before "a" (97).
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

std::optional<std::vector<SendEntry>> ListForSend(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  const int dfd = ::dirfd(d.get());
  std::vector<SendEntry> entries;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: opening it later reports it.
      entries.push_back({name, false});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // Flags 0 follows the link; a dangling one fails here and is listed as a file.
      if (::fstatat(dfd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) continue;
      entries.push_back({name, false});
    } else if (S_ISDIR(st.st_mode)) {
      // Also leaves out "." and "..".
      if (name[0] == '.') continue;
      entries.push_back({name, true});
    } else {
      // FIFOs and devices are listed too; OpenForSend refuses them.
      entries.push_back({name, false});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const SendEntry& a, const SendEntry& b) {
    return ListingLess(a.ListedText(), b.ListedText());
  });
  return entries;
}

}  // namespace lumi
