#pragma once
// Answering without a user. When LUMISEND_AUTOANSWER names a file, no box,
// question or dialog is shown: each one is appended to that file as the line
// "<kind>\t<id>\t<text>" (a box with a detail text adds "\t<detail>") and
// answered at once with its refusing answer, so that an unattended run can
// never wait on a window nobody sees. Qt-free, so that any layer can record
// what it would have asked.
#include <optional>
#include <string>
#include <string_view>

#include "uicore/UserDisplay.h"

namespace lumi {

inline constexpr const char* kAutoAnswerVariable = "LUMISEND_AUTOANSWER";

class AutoAnswer {
 public:
  explicit AutoAnswer(std::string path) : path_(std::move(path)) {}

  // The mode as the environment sets it now; nullopt when the variable is unset
  // or empty.
  static std::optional<AutoAnswer> FromEnvironment();

  // Appends one line. id < 0 is written as "-" (a ready text). Line breaks and
  // tabs in text are written as \n, \r and \t so that each record stays one line.
  void Record(std::string_view kind, int id, std::string_view text,
              std::string_view detail = {}) const;

  // A box with OK only is recorded as "box" and answered IDOK; a box with a
  // choice as "question" and answered with its refusing button (Cancel, No).
  int AnswerBox(const BoxRequest& box) const;
  // A dialog is recorded as "dialog" and answered IDCANCEL.
  int AnswerDialog(int dialogId, std::string_view text) const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Escapes one record field as Record writes it.
std::string EscapeAutoAnswerText(std::string_view text);

}  // namespace lumi
