#include "receive/ReceivedItem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "receive/InboxFs.h"
#include "receive/ReceivedName.h"
#include "receive/SessionList.h"
#include "receive/TimeText.h"
#include "uicore/MessageTexts.h"

namespace lumi {

ReceivedItem::ReceivedItem(std::string path, std::vector<std::string> parts, std::string name)
    : CSquirtOb(std::move(path), true), parts_(std::move(parts)), name_(std::move(name)) {}

bool ReceivedItem::OpenTargetDirectory(const AppSettings& settings) {
  if (dir_) return true;
  if (!userChosen_) {
    dir_ = OpenBelowInbox(settings, parts_);
  } else {
    size_t slash = m_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
    dir_ = UniqueFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return static_cast<bool>(dir_);
}

bool ReceivedItem::EntryExists() const {
  struct stat st;
  return dir_ && !name_.empty() &&
         fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

bool ReceivedItem::CreateFile(bool exists) {
  if (!dir_ || name_.empty()) return false;
  const char* entry = name_.c_str();
  if (exists) {
    m_flags |= SQF_TEMP_NAME;
    tempName_ = TemporaryName(name_);
    // Whatever holds the temporary name now (a link, a hard link to a file
    // elsewhere) is removed rather than written through.
    struct stat st;
    if (fstatat(dir_.get(), tempName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
      unlinkat(dir_.get(), tempName_.c_str(), 0);
    entry = tempName_.c_str();
  }
  int fd = openat(dir_.get(), entry, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  file_.reset(fd);
  m_created = 1;
  m_size = 0;
  return true;
}

void ReceivedItem::TakeUserPath(const std::string& chosen) {
  m_path = chosen;
  m_flags &= ~SQF_TEMP_NAME;
  tempName_.clear();
  userChosen_ = true;
  dir_.reset();
  size_t slash = chosen.rfind('/');
  name_ = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
}

int ReceivedItem::CreateForReceive(EngineContext& ctx, int32_t expectedSize, int promptOnReplace) {
  int newName = 0;
  for (;;) {
    OpenTargetDirectory(ctx.settings);
    std::string name = m_path;  // the working copy the dialogs show
    const bool exists = EntryExists();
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
      if (CreateFile(exists)) return newName;
      if (exists) name = TemporaryName(name);
      ctx.ui.ShowText(FormatMessageText(3035, name.c_str()));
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
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  if (done == 0) return -1;
  m_size += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int ReceivedItem::Abandon() {
  if (!file_) return 0;
  if (file_.close() != 0) return -1;
  const std::string& entry = (m_flags & SQF_TEMP_NAME) ? tempName_ : name_;
  if (dir_) unlinkat(dir_.get(), entry.c_str(), 0);
  return 0;
}

int ReceivedItem::Close() {
  if (!file_) return 0;
  if (file_.close() != 0) return -1;
  if (m_flags & SQF_TEMP_NAME) {
    // rename replaces the old entry in one step; a link there is replaced,
    // not followed. On failure the data stays under the temporary name.
    if (renameat(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str()) != 0) return -1;
    m_flags &= ~SQF_TEMP_NAME;
  }
  return 0;
}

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
