/*
 * Edits an INI file by loading it whole into a ProfileText on each call. The getters run Read and
 * query the text; the writers run Read, change the text and hand all of it to Replace, which swaps
 * in a new file. Only the path is kept between calls.
 */
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/FileCalls.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace lumi {

namespace {

// A write may take only part of the data, so the loop resumes at done. EINTR is retried; a result
// of 0 counts as failure, or the loop might never end.
bool WriteFully(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = files::Calls().write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a.ini" gives "/" rather than an empty string; "/x/a.ini" gives "/x".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write must replace: the target of a link, so that a settings file
// kept elsewhere and linked into place stays linked.
std::string ResolvedTarget(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace

// text is assigned only on Ok, so the getters can ignore the result: their text stays empty and
// every lookup gives the default.
ProfileFile::Load ProfileFile::Read(ProfileText& text) const {
  if (!files::Exists(path_)) return Load::Missing;
  auto data = files::ReadAll(path_);
  if (!data) return Load::Unreadable;
  text = ProfileText(*data);
  return Load::Ok;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  ProfileText text;
  Read(text);
  auto v = text.Find(section, key);
  return v ? *v : std::string(def);
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int def) const {
  ProfileText text;
  Read(text);
  auto v = text.Find(section, key);
  // Only an empty value takes the default: "abc" is not empty and gives 0.
  if (!v || v->empty()) return def;
  return ProfileInteger(*v);
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
  ProfileText text;
  Read(text);
  return text.Keys(section);
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  ProfileText text;
  // Missing goes on with an empty text, so the first write creates the file.
  if (Read(text) == Load::Unreadable) return false;
  if (!text.Set(section, key, value)) return false;
  return Replace(text.Text());
}

bool ProfileFile::WriteInt(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
  ProfileText text;
  switch (Read(text)) {
    case Load::Missing:
      return true;
    case Load::Unreadable:
      return false;
    case Load::Ok:
      break;
  }
  if (!text.Find(section, key)) return true;
  text.Remove(section, key);
  return Replace(text.Text());
}

bool ProfileFile::Replace(const std::string& contents) {
  std::string target = ResolvedTarget(path_);
  std::string dir = DirectoryOf(target);
  if (!paths::EnsureDir(dir, 0700)) return false;

  struct stat old {};
  // An existing file keeps its permission bits, 0600 staying 0600; a new one gets 0644.
  mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;

  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems.
  std::string tmp = target + ".XXXXXX";
  const files::FileCalls& calls = files::Calls();
  int fd = calls.makeTemp(tmp.data());
  if (fd < 0) return false;
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  bool ok = ::fchmod(fd, mode) == 0 && WriteFully(fd, contents) && calls.fsync(fd) == 0;
  // close stands first so that it runs even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  if (ok && calls.rename(tmp.c_str(), target.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace lumi
