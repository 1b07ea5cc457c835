// The lines of the Confirm File Replace question.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "receive/ReceivedItem.h"
#include "receive/TimeText.h"
#include "uicore/MessageTexts.h"

namespace lumi {
namespace {

std::string SizeLine(uint64_t size) {
  return std::to_string(size) + " " + MessageText(size == 1 ? MSG_BYTE : MSG_BYTES);
}

std::string DateLine(IUserDisplay& display, const LocalTime& t) {
  return std::string(MessageText(MSG_MODIFIED_ON)) + display.FormatLocalDateTime(t);
}

bool ToLocal(time_t when, LocalTime& out) {
  std::tm tm{};
  if (!localtime_r(&when, &tm)) return false;
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

}  // namespace

// Whatever cannot be found out gets a fallback text, so building the question has no error path.
// The name is looked up relative to dirFd, while shownPath is only displayed.
ReplaceQuestion BuildReplaceQuestion(IUserDisplay& display, int dirFd, const std::string& name,
                                     const std::string& shownPath, int32_t expectedSize,
                                     const std::string& timeText) {
  ReplaceQuestion q;
  q.fileName = shownPath;

  struct stat st;
  LocalTime oldTime;
  // A symbolic link is not followed, so the old size and date are those of the entry itself, not
  // of its target.
  if (dirFd >= 0 && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    q.oldSize = SizeLine(static_cast<uint64_t>(st.st_size));
    q.oldDate =
        ToLocal(st.st_mtime, oldTime) ? DateLine(display, oldTime) : MessageText(MSG_TIME_UNKNOWN);
  } else {
    q.oldSize = SizeLine(0);
    q.oldDate = MessageText(MSG_TIME_UNKNOWN);
  }

  q.newSize = expectedSize < 0 ? std::string(MessageText(MSG_SIZE_UNKNOWN))
                               : SizeLine(static_cast<uint64_t>(expectedSize));

  q.newDate = MessageText(MSG_TIME_UNKNOWN);
  // The parser accepts a month of 13, and local fields reach the display without conversion, so
  // their range is tested here.
  if (auto fields = ParseTimeText(timeText); fields && TimeFieldsInRange(*fields)) {
    LocalTime shown{fields->year, fields->month,  fields->day,
                    fields->hour, fields->minute, fields->second};
    bool ok = true;
    // UTC fields are shown in local time; a failed conversion leaves the unknown text set above.
    if (fields->utc) {
      auto when = TimeFieldsToUnix(*fields);
      ok = when && ToLocal(static_cast<time_t>(*when), shown);
    }
    if (ok) q.newDate = DateLine(display, shown);
  }
  return q;
}

}  // namespace lumi
