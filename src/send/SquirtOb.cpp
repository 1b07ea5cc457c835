// CSquirtOb: construction, copying, opening a file for sending and closing.
#include "send/SquirtOb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "send/SendDirectory.h"
#include "send/SquirtObPaths.h"

namespace lumi {

int64_t RegularFileSize(int at, const std::string& path) {
  struct stat st {};
  if (::fstatat(at, path.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return 0;
  return int64_t(st.st_size);
}

CSquirtOb::CSquirtOb(std::string path, bool noOpen) : m_path(std::move(path)) {
  if (!noOpen) m_size = RegularFileSize(AT_FDCWD, m_path);
}

CSquirtOb::CSquirtOb(std::string path, std::string displayName, std::string extraText, bool noOpen)
    : m_path(std::move(path)),
      m_displayName(std::move(displayName)),
      m_extraText(std::move(extraText)) {
  if (!noOpen) m_size = RegularFileSize(AT_FDCWD, m_path);
}

CSquirtOb::~CSquirtOb() {
  if (IsOpen()) Close();
}

void CSquirtOb::CopyFrom(const CSquirtOb& other) {
  if (this == &other) return;
  // A descriptor of ours would be lost by the copy, so it is closed first.
  if (IsOpen()) Close();
  m_path = other.m_path;
  m_displayName = other.m_displayName;
  m_timeText = other.m_timeText;
  m_extraText = other.m_extraText;
  m_kind = other.m_kind;
  m_flags = other.m_flags;
  m_file = -1;
  m_created = 0;
  m_prepared = false;
  m_pieceReady = 0;
  DropBuffer();
}

int CSquirtOb::OpenForSend(std::string& curDir, SendQueue& queue, CTransferUi& ui,
                           SendDirectory* dirs) {
  m_headersPending = 1;
  if (m_flags & SQF_REENTRY) return OPEN_ENTERED_DIR;
  if (m_flags & SQF_LEAVE_MARKER) return ExpandDirectory(curDir, queue, ui);
  if (m_prepared && IsOpen()) {
    m_prepared = false;
    m_path = LastPathComponent(m_path);
    return OPEN_FILE;
  }
  if (IsOpen()) Close();

  const EntryPlace place = PlaceOf(dirs, curDir, m_path);
  struct stat st {};
  // Only the type decides what is opened: opening a FIFO or a device could
  // block the one thread, or never reach an end.
  if (::fstatat(place.at, place.name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode))
    return ExpandDirectory(curDir, queue, ui);
  if (!S_ISREG(st.st_mode) || !OpenRegular(place)) return OPEN_FAILED;
  m_path = LastPathComponent(m_path);
  return OPEN_FILE;
}

bool CSquirtOb::OpenRegular(const EntryPlace& place) {
  const int fd =
      ::openat(place.at, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  // The entry may have been replaced between the two calls.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_file = fd;
  m_size = int64_t(st.st_size);
  m_modTime = int64_t(st.st_mtime);
  m_position = 0;
  m_pieceReady = 0;
  DropBuffer();
  return true;
}

void CSquirtOb::PrepareFile(const std::string& curDir, size_t room, SendDirectory* dirs) {
  if ((m_flags & (SQF_DIRECTORY | SQF_LEAVE_MARKER | SQF_LISTING)) || IsOpen()) return;
  const EntryPlace place = PlaceOf(dirs, curDir, m_path);
  struct stat st {};
  if (::fstatat(place.at, place.name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
      !OpenRegular(place))
    return;
  m_prepared = true;
  if (m_size >= 0 && uint64_t(m_size) + kBodyHead <= std::min(room, kPieceCapacity))
    ReadPiece(room);
}

bool CSquirtOb::Rewind() {
  if (!IsOpen() || ::lseek(m_file, 0, SEEK_SET) != 0) return false;
  m_position = 0;
  m_pieceReady = 0;
  DropBuffer();
  m_headersPending = 1;
  m_prepared = true;
  return true;
}

int CSquirtOb::Close() {
  if (!IsOpen()) return 0;
  const int fd = m_file;
  // Linux releases the descriptor even when close reports an error, so it is
  // never kept for a second attempt that could close someone else's file.
  m_file = -1;
  m_pieceReady = 0;
  std::vector<uint8_t>().swap(m_piece);
  DropBuffer();
  if (::close(fd) != 0) return -1;
  if ((m_flags & SQF_TEMP_NAME) && !m_path.empty()) {
    std::string temp = m_path;
    temp.back() = '@';
    // rename replaces an existing m_path in one step, so no moment passes
    // in which neither the old nor the new data is there.
    if (std::rename(temp.c_str(), m_path.c_str()) != 0) return -1;
  }
  return 0;
}

}  // namespace lumi
