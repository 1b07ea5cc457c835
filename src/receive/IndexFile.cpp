#include "receive/IndexFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "inbox/InboxFs.h"
#include "obex/Obex.h"

namespace lumi {

int IndexFile::Open() {
  // The directory is reached only through levels nobody else can change,
  // and the file itself is never a link: a link planted at the name would
  // serve whatever file it points to. Non-blocking so that a FIFO planted
  // under the name cannot hang the step.
  const size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return -1;
  UniqueFd dir = OpenTrustedDirectory(slash == 0 ? "/" : path_.substr(0, slash), false);
  if (!dir) return -1;
  UniqueFd fd(
      openat(dir.get(), path_.c_str() + slash + 1, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  size_ = st.st_size;
  mtime_ = st.st_mtime;
  position_ = 0;
  headersPending_ = true;
  file_ = std::move(fd);
  return 0;
}

int IndexFile::BuildPacket(uint8_t* out, size_t room, bool sendUtc, int64_t& bodyBytes,
                           int& isFinal) {
  bodyBytes = 0;
  isFinal = 0;
  std::span<uint8_t> buf(out, room);
  if (headersPending_) {
    size_t slash = path_.rfind('/');
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    int n = obex::WriteNameHeader(buf, name);
    if (n < 0) return -1;
    size_t used = static_cast<size_t>(n);
    if (size_ <= INT32_MAX) {
      n = obex::WriteLengthHeader(buf.subspan(used), static_cast<uint32_t>(size_));
      if (n < 0) return -1;
      used += static_cast<size_t>(n);
    }
    n = obex::WriteTimeHeader(buf.subspan(used), obex::FormatTimeText(mtime_, sendUtc));
    if (n < 0) return -1;
    used += static_cast<size_t>(n);
    headersPending_ = false;
    return static_cast<int>(used);
  }
  if (room < 3) return -1;
  // A piece is the last one when it reaches the size measured at opening or
  // the end of the file, whichever comes first; a growing file never makes
  // the answer go on forever.
  size_t want = static_cast<size_t>(std::min<int64_t>(room - 3, size_ - position_));
  size_t got = 0;
  while (got < want) {
    ssize_t r = pread(file_.get(), out + 3 + got, want - got, position_ + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  position_ += static_cast<int64_t>(got);
  bool last = got < want || position_ >= size_;
  out[0] = last ? obex::HI_END_OF_BODY : obex::HI_BODY;
  obex::PutBE16(out + 1, static_cast<uint16_t>(got + 3));
  bodyBytes = static_cast<int64_t>(got);
  isFinal = last ? 1 : 0;
  return static_cast<int>(got + 3);
}

}  // namespace lumi
