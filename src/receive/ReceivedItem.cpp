#include "receive/ReceivedItem.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "inbox/InboxFs.h"
#include "receive/ReceivedName.h"
#include "receive/SessionList.h"
#include "receive/TimeText.h"
#include "uicore/MessageTexts.h"

namespace lumi {

ReceivedItem::ReceivedItem(std::string path, UniqueFd dir, std::string name, PartialFiles* partial,
                           std::string relDir)
    : CSquirtOb(std::move(path), true),
      partial_(partial),
      relDir_(std::move(relDir)),
      dir_(std::move(dir)),
      name_(std::move(name)) {}

bool ReceivedItem::OpenTargetDirectory() {
  if (dir_) return true;
  if (userChosen_) {
    size_t slash = m_path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/home/u/a.txt" gives "/home/u".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
    dir_ = UniqueFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return static_cast<bool>(dir_);
}

ReceivedItem::Entry ReceivedItem::EntryAtName() const {
  struct stat st;
  if (!dir_ || name_.empty() || fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Entry::None;
  return S_ISDIR(st.st_mode) ? Entry::Directory : Entry::Other;
}

bool ReceivedItem::CreateFile(bool exists) {
  if (!dir_ || name_.empty()) return false;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  // Whatever holds a temporary name already (the user's own file, a link,
  // a hard link to a file elsewhere) is someone else's: it is left as it is
  // and the next name tried.
  for (unsigned attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
    std::string candidate = TemporaryName(name_, attempt);
    if (candidate == name_) continue;
    fd = openat(dir_.get(), candidate.c_str(), kFlags, 0666);
    if (fd >= 0) {
      tempName_ = std::move(candidate);
      m_flags |= SQF_TEMP_NAME;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) return false;
  file_.reset(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    file_.reset();
    unlinkat(dir_.get(), tempName_.c_str(), 0);
    m_flags &= ~SQF_TEMP_NAME;
    return false;
  }
  createdDev_ = st.st_dev;
  createdIno_ = st.st_ino;
  replacing_ = exists;
  if (partial_ && !userChosen_) partial_->Own(relDir_, tempName_, fd, st.st_dev, st.st_ino);
  m_created = 1;
  m_size = 0;
  return true;
}

bool ReceivedItem::IsOwnEntry(const std::string& entry) const {
  struct stat st;
  return dir_ && fstatat(dir_.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == createdDev_ && st.st_ino == createdIno_;
}

void ReceivedItem::TakeUserPath(const std::string& chosen) {
  m_path = chosen;
  m_flags &= ~SQF_TEMP_NAME;
  tempName_.clear();
  userChosen_ = true;
  // Without this reset OpenTargetDirectory would return early and keep the previous directory.
  dir_.reset();
  size_t slash = chosen.rfind('/');
  name_ = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
}

int ReceivedItem::CreateForReceive(EngineContext& ctx, int32_t expectedSize, int promptOnReplace) {
  int newName = 0;
  for (;;) {
    OpenTargetDirectory();
    std::string name = m_path;  // the working copy the dialogs show
    const Entry entry = EntryAtName();
    // A directory of the name counts as no file, and as a name that cannot
    // be created.
    const bool exists = entry == Entry::Other;
    if (entry == Entry::None && CreateFile(false)) return newName;
    const bool ask = exists && promptOnReplace == 1;
    if (ask && ctx.remote.RemoteAttached) {
      ReportRemoteError(ctx.remote, Side::Server, RC_EXISTS);
      ctx.sleep(500);
      return -1;
    }
    bool rename = false;
    if (ask) {
      int r = ctx.ui.Display().ConfirmReplace(BuildReplaceQuestion(
          ctx.ui.Display(), dir_.get(), name_, name, expectedSize, m_timeText));
      if (r == 0 || r == IDCANCEL) return -1;
      rename = r != IDYES;
    }
    if (!rename) {
      // A new name was tried above; only a taken one has another way in.
      if (exists && CreateFile(true)) return newName;
      if (exists) name = TemporaryName(name);
      ctx.ui.ShowText(FormatMessageText(MSG_CANNOT_CREATE, name.c_str()));
      // Nobody is there to answer a Save As dialog while a controller drives.
      if (ctx.remote.RemoteAttached) return -1;
    }
    auto chosen = ctx.ui.Display().AskNewName(name);
    if (!chosen || chosen->empty()) {
      file_.reset();
      return -1;
    }
    TakeUserPath(*chosen);
    newName = 1;
  }
}

int64_t ReceivedItem::Write(const uint8_t* data, size_t n) {
  if (n == 0) return 0;
  if (!file_) return -1;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(file_.get(), data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      writeError_ = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (done == 0) return -1;
  m_size += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

uint64_t ReceivedItem::Room() const {
  uint64_t room = UINT64_MAX;
  struct statvfs fs;
  if (dir_ && fstatvfs(dir_.get(), &fs) == 0) {
    // What root may write includes the blocks kept back from everybody else.
    const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    room = blocks * fs.f_frsize;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min<uint64_t>(room, limit.rlim_cur);
  return room;
}

int ReceivedItem::Abandon() {
  if (!file_) return 0;
  if (file_.close() != 0) return -1;
  if (IsOwnEntry(tempName_)) unlinkat(dir_.get(), tempName_.c_str(), 0);
  if (partial_) partial_->Release();
  return 0;
}

int ReceivedItem::Close() {
  if (!file_) return 0;
  const bool closed = file_.close() == 0;
  // Named or not, the file is no longer one being written: a file that
  // cannot take its name stays under the temporary one, the user's to keep.
  const bool named = closed && TakeOwnName();
  if (partial_) partial_->Release();
  return named ? 0 : -1;
}

bool ReceivedItem::TakeOwnName() {
  if (!(m_flags & SQF_TEMP_NAME)) return true;
  if (!IsOwnEntry(tempName_)) return false;
  if (replacing_) {
    // rename replaces the old entry in one step; a link there is replaced,
    // not followed.
    if (renameat(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str()) != 0) return false;
  } else if (renameat2(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str(),
                       RENAME_NOREPLACE) != 0) {
    // An entry that appeared while the file came in was never asked about:
    // it is not replaced. A file system without the flag gets a new link,
    // which also fails on a name that is taken.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (linkat(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str(), 0) != 0) return false;
    unlinkat(dir_.get(), tempName_.c_str(), 0);
  }
  m_flags &= ~SQF_TEMP_NAME;
  return true;
}

// Works on the final name, so a replacement must be closed first, or the old entry would get the
// times. No text or a vanished entry counts as success.
int ReceivedItem::ApplyTimeText() {
  if (m_timeText.empty()) return 0;
  auto when = TimeTextToUnix(m_timeText);
  if (!when) return -1;
  if (!dir_) return 0;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(*when);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (utimensat(dir_.get(), name_.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  return errno == ENOENT ? 0 : -1;
}

int ReceivedItem::AppendToSessionList(const AppSettings& settings) {
  return AppendSessionRecord(settings, m_path, m_displayName, m_extraText);
}

}  // namespace lumi
