/*
 * Stands in for the user in unattended runs: the environment supplies a file path, and each
 * question asked through an instance becomes one tab-separated line there plus an immediate
 * answer. AnswerBox and AnswerDialog both go through Record, which opens and closes the file on
 * every call, so no descriptor is kept between records.
 */
#include "ui/AutoAnswer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace lumi {

std::optional<AutoAnswer> AutoAnswer::FromEnvironment() {
  const char* path = std::getenv(kAutoAnswerVariable);
  if (!path || !*path) return std::nullopt;
  return AutoAnswer(path);
}

std::string EscapeAutoAnswerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void AutoAnswer::Record(std::string_view kind, int id, std::string_view text,
                        std::string_view detail) const {
  std::string line(kind);
  line += '\t';
  line += id < 0 ? std::string("-") : std::to_string(id);
  line += '\t';
  line += EscapeAutoAnswerText(text);
  if (!detail.empty()) {
    line += '\t';
    line += EscapeAutoAnswerText(detail);
  }
  line += '\n';

  // One write per line on an O_APPEND descriptor keeps lines of several
  // processes sharing the file whole.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A record that cannot be opened for writing is dropped silently; the caller still gets its
  // answer.
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  // A short write resumes after the bytes already taken and an interrupted one is retried; any
  // other failure drops the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

int AutoAnswer::AnswerBox(const BoxRequest& box) const {
  int answer = IDOK;
  // A YesNo box with messageId 12 is recorded as a question with id 12 and returns IDNO.
  switch (box.buttons) {
    case BoxButtons::Ok:
      answer = IDOK;
      break;
    case BoxButtons::OkCancel:
    case BoxButtons::RetryCancel:
      answer = IDCANCEL;
      break;
    case BoxButtons::YesNo:
      answer = IDNO;
      break;
  }
  Record(box.buttons == BoxButtons::Ok ? "box" : "question", box.messageId, box.text, box.detail);
  return answer;
}

int AutoAnswer::AnswerDialog(int dialogId, std::string_view text) const {
  Record("dialog", dialogId, text);
  return IDCANCEL;
}

}  // namespace lumi
