#pragma once
// An object being received: made at its Name header, created at its first
// body header (asking before an existing file is replaced), written piece by
// piece, then completed (file times, session list) or abandoned.
//
// The target is held as an open directory plus one entry name in it. Every
// operation on the entry is relative to that directory and never follows a
// symbolic link: an existing entry of the name (a link included) is asked
// about and replaced under the temporary name, never written through, and
// the temporary file is renamed over the old entry so that one of the two is
// always there. A new file is written under a temporary name as well and
// takes its own name only once it is complete, so that a name in the inbox
// always holds a whole file. The temporary file is always a new entry this
// item created: a temporary name that is taken is left alone and another
// one tried. While it is written it is on the list of partial files, so that
// a start after a kill removes it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "inbox/PartialFiles.h"
#include "inbox/UniqueFd.h"
#include "send/SquirtOb.h"

namespace lumi {

// A CSquirtOb with the receiving side's operations. Its own file descriptor
// stays unused (m_file -1): the received file is held here, relative to its
// directory, and Close below replaces the item's path-based Close.
class ReceivedItem : public CSquirtOb {
 public:
  // path: the full path text (shown and recorded); dir: the open directory
  // that holds it (the item keeps it); name: its entry name there. partial:
  // the list its temporary file goes on, with relDir its directory below the
  // inbox (each level followed by '/'); none for a file not in the inbox.
  ReceivedItem(std::string path, UniqueFd dir, std::string name, PartialFiles* partial = nullptr,
               std::string relDir = {});
  ReceivedItem(const ReceivedItem&) = delete;
  ReceivedItem& operator=(const ReceivedItem&) = delete;
  // An unfinished file is left as it is (the engine abandons items itself).
  ~ReceivedItem() = default;

  // -1: nothing made (failure, the user cancelled or refused); 0: created;
  // 1: created after the user picked another name on the way.
  int CreateForReceive(EngineContext& ctx, int32_t expectedSize, int promptOnReplace);
  // Bytes written, or -1 when the write failed.
  int64_t Write(const uint8_t* data, size_t n);
  // Why the last write fell short (an errno value), 0 when none did.
  int WriteError() const { return writeError_; }
  // The bytes a new file in the item's directory can hold: what the file
  // system has left for this user, and at most the process's file size
  // limit.
  uint64_t Room() const;
  int IsCreated() const { return m_created; }
  // Closes and deletes what was written (the old file of a replacement stays).
  int Abandon();
  // Closes the file; a temporary file then takes the old entry's place. 0 or -1.
  int Close();
  // Sets the access and modification times from the Time text; 0 or -1.
  int ApplyTimeText();
  // Linux file managers watch their folders themselves.
  void RefreshExplorer() {}
  int AppendToSessionList(const AppSettings& settings);

  const std::string& TemporaryEntryName() const { return tempName_; }

 private:
  bool OpenTargetDirectory();
  enum class Entry { None, Directory, Other };
  // What holds the item's name now (a symbolic link counts as other).
  Entry EntryAtName() const;
  bool CreateFile(bool exists);
  // Gives the completed temporary file its own name; false when it keeps
  // the temporary one.
  bool TakeOwnName();
  bool IsOwnEntry(const std::string& entry) const;
  void TakeUserPath(const std::string& chosen);

  bool userChosen_ = false;  // after Save As the directory is the user's choice
  bool replacing_ = false;   // an entry of the name was there when the file was made
  PartialFiles* partial_ = nullptr;
  std::string relDir_;
  UniqueFd dir_;
  std::string name_;
  std::string tempName_;
  UniqueFd file_;
  int writeError_ = 0;
  // The entry this item created, so that only it is ever renamed or deleted.
  dev_t createdDev_ = 0;
  ino_t createdIno_ = 0;
};

// The lines of the Confirm File Replace question for an existing entry
// `name` in `dirFd` and the incoming object's Length and Time text.
ReplaceQuestion BuildReplaceQuestion(IUserDisplay& display, int dirFd, const std::string& name,
                                     const std::string& shownPath, int32_t expectedSize,
                                     const std::string& timeText);

}  // namespace lumi
