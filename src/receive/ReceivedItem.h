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
// always there.
#include <cstdint>
#include <string>
#include <vector>

#include "EngineContext.h"
#include "UniqueFd.h"

namespace lumi {

constexpr uint8_t SQF_TEMP_NAME_RECEIVE = 0x08;  // data goes to the temporary name

class ReceivedItem {
 public:
  // path: the full path text (shown and recorded); parts: the directories
  // below the inbox that hold it; name: its entry name there.
  ReceivedItem(std::string path, std::vector<std::string> parts, std::string name);
  ReceivedItem(const ReceivedItem&) = delete;
  ReceivedItem& operator=(const ReceivedItem&) = delete;
  // An unfinished file is left as it is (the engine abandons items itself).
  ~ReceivedItem() = default;

  // -1: nothing made (failure, the user cancelled or refused); 0: created;
  // 1: created after the user picked another name on the way.
  int CreateForReceive(EngineContext& ctx, int32_t expectedSize, int promptOnReplace);
  // Bytes written, or -1 when the write failed.
  int64_t Write(const uint8_t* data, size_t n);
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

  void SetTimeText(std::string text) { m_timeText = std::move(text); }
  const std::string& GetPath() const { return m_path; }
  const std::string& EntryName() const { return name_; }
  const std::string& TemporaryEntryName() const { return tempName_; }

  std::string m_path;
  std::string m_displayName;
  std::string m_extraText;
  std::string m_timeText;
  int64_t m_size = 0;  // body bytes written so far
  uint8_t m_flags = 0;
  int m_created = 0;

 private:
  bool OpenTargetDirectory(const AppSettings& settings);
  bool EntryExists() const;
  bool CreateFile(bool exists);
  void TakeUserPath(const std::string& chosen);

  std::vector<std::string> parts_;
  bool userChosen_ = false;  // after Save As the directory is the user's choice
  UniqueFd dir_;
  std::string name_;
  std::string tempName_;
  UniqueFd file_;
};

// The lines of the Confirm File Replace question for an existing entry
// `name` in `dirFd` and the incoming object's Length and Time text.
ReplaceQuestion BuildReplaceQuestion(IUserDisplay& display, int dirFd, const std::string& name,
                                     const std::string& shownPath, int32_t expectedSize,
                                     const std::string& timeText);

}  // namespace lumi
