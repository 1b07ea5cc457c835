/*
 * Makes, stores and reads back the random names of the shared objects. Fresh builds a set, Text
 * turns it into lines, and WriteObjectNames puts these in a file that replaces the previous one by
 * rename. On the other side ReadObjectNames checks the directory and the file before it takes any
 * text, and Parse accepts nothing but the exact form that Text writes. Failures come back as false
 * or nullopt, with a reason in why if the caller passed a string.
 */
#include "control/ObjectNames.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>

#include "control/RemoteShared.h"

namespace lumi {

namespace {

// The order is part of the file format: Fresh, Parse and Of pair entry i here with names_[i], so a
// reordering makes Parse reject files written before it. The count must match the size of names_.
constexpr const char* kBases[] = {kControlObject, kClientStatusObject, kServerStatusObject,
                                  kClientEventObject, kServerEventObject};
constexpr size_t kRandomBytes = 8;
// Far more than five names need; a longer file is not ours to read.
constexpr size_t kMaxFileSize = 4096;

void SetWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// Reads errno, so it has to run before any other call that may change it.
std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on from the bytes it already has. Any other error leaves the rest to the fallback below.
void RandomBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += size_t(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  // getrandom is missing only on kernels older than 3.17; the library's
  // device then reads the kernel's pool all the same.
  if (got < n) {
    std::random_device device;
    for (; got < n; ++got) out[got] = uint8_t(device());
  }
}

std::string Prefix(const char* base, uid_t uid) {
  return std::string(base) + "." + std::to_string(uid) + ".";
}

// Accepts just what Hex produces: 16 characters for 8 bytes, lower case only.
bool IsRandomPart(const std::string& text) {
  if (text.size() != 2 * kRandomBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

ObjectNames ObjectNames::Fresh() {
  ObjectNames names;
  const uid_t uid = geteuid();
  for (size_t i = 0; i < names.names_.size(); ++i) {
    uint8_t bytes[kRandomBytes];
    RandomBytes(bytes, sizeof bytes);
    names.names_[i] = Prefix(kBases[i], uid) + Hex(bytes, sizeof bytes);
  }
  return names;
}

std::string ObjectNames::Text() const {
  std::string text;
  for (const std::string& name : names_) text += name + "\n";
  return text;
}

// The caller supplies the uid because it is part of each expected prefix; for uid 1000 a line must
// start with its base followed by ".1000.".
std::optional<ObjectNames> ObjectNames::Parse(const std::string& text, uid_t uid) {
  ObjectNames names;
  size_t at = 0;
  for (size_t i = 0; i < names.names_.size(); ++i) {
    const size_t end = text.find('\n', at);
    // Every line needs its newline, the last one too, so a file cut short is rejected.
    if (end == std::string::npos) return std::nullopt;
    std::string line = text.substr(at, end - at);
    const std::string prefix = Prefix(kBases[i], uid);
    if (line.rfind(prefix, 0) != 0 || !IsRandomPart(line.substr(prefix.size())))
      return std::nullopt;
    names.names_[i] = std::move(line);
    at = end + 1;
  }
  // Anything after the last expected name makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  return names;
}

// Compares the text of base, not the pointer. An unknown base throws, as there is no name to
// return a reference to.
const std::string& ObjectNames::Of(const char* base) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (std::strcmp(base, kBases[i]) == 0) return names_[i];
  throw std::invalid_argument(std::string("no shared object is called ") + base);
}

std::string ObjectNamesPath(const std::string& socketDir) {
  return socketDir + "/objects";
}

bool WriteObjectNames(const std::string& socketDir, const ObjectNames& names, std::string* why) {
  const std::string path = ObjectNamesPath(socketDir);
  // The temporary file lies in the same directory as the target, because rename replaces a file
  // atomically only within one file system.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);  // a new entry, mode 0600
  if (fd < 0) {
    SetWhy(why, ErrnoText(path));
    return false;
  }
  const std::string text = names.Text();
  size_t done = 0;
  // write may take only part of the text; the loop continues after the bytes done and repeats a
  // call that a signal interrupted.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  const bool written = done == text.size() && fchmod(fd, 0600) == 0;
  if (!written) SetWhy(why, ErrnoText(temp));
  if (::close(fd) != 0 && written) SetWhy(why, ErrnoText(temp));
  // The old file stays untouched until rename succeeds; on failure only the temporary file is
  // removed.
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    if (written) SetWhy(why, ErrnoText(path));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<ObjectNames> ReadObjectNames(const std::string& socketDir, std::string* why) {
  const std::string path = ObjectNamesPath(socketDir);
  // The directory is opened first and then checked through its descriptor, and the file is opened
  // relative to that same descriptor. A path looked up twice could lead to a different directory
  // the second time.
  int dir = ::open(socketDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    SetWhy(why, ErrnoText(socketDir));
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ::close(dir);
    SetWhy(why, socketDir + " belongs to another user or can be written by others");
    return std::nullopt;
  }
  int fd = openat(dir, "objects", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(dir);
  if (fd < 0) {
    SetWhy(why, ErrnoText(path));
    return std::nullopt;
  }
  std::string text;
  // The checks use the open descriptor, so they apply to the very file that is read. Unlike the
  // directory, which others may read, the file must give group and others no permission at all.
  bool safe = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size >= 0 && size_t(st.st_size) <= kMaxFileSize;
  if (safe) {
    // One byte more than the limit, so a file that grew after fstat shows up as too long instead
    // of being cut silently.
    char buf[kMaxFileSize + 1];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0 && text.size() + size_t(n) <= kMaxFileSize) {
        text.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Only a clean end of file counts as success; a read error or text beyond the limit ends up
      // here with n not zero.
      safe = n == 0;
      break;
    }
  }
  ::close(fd);
  if (!safe) {
    SetWhy(why, path + " is not a private file of this user");
    return std::nullopt;
  }
  std::optional<ObjectNames> names = ObjectNames::Parse(text, geteuid());
  if (!names) SetWhy(why, path + " does not hold the object names");
  return names;
}

}  // namespace lumi
