/*
 * Stands in for the user display in tests: ShowBox appends a copy of its request to a public list
 * and answers IDOK at once, so the caller does not wait for a person. Texts later rebuilds the
 * texts from that list in the order shown.
 */
#pragma once
// Keeps every box the loader shows; the other display calls are not used by
// the link layer.
#include <string>
#include <vector>

#include "UserDisplay.h"

namespace lumi::test {

class BoxRecorder : public IUserDisplay {
 public:
  std::vector<BoxRequest> boxes;

  int ShowBox(const BoxRequest& box) override {
    boxes.push_back(box);
    return IDOK;
  }
  void Beep() override {}
  void CreateProgress(ProgressSide) override {}
  void DestroyProgress(ProgressSide) override {}
  void SetProgressText(ProgressSide, int, const std::string&, bool) override {}
  void ShowProgressIcon(ProgressSide, int, bool) override {}
  void RepaintProgressBar(ProgressSide, int) override {}
  // The questions get the declining answer, cancel or no name.
  int ConfirmReplace(const ReplaceQuestion&) override { return IDCANCEL; }
  int ConfirmReceive(const std::string&) override { return IDCANCEL; }
  std::optional<std::string> AskNewName(const std::string&) override { return std::nullopt; }
  std::string FormatLocalDateTime(const LocalTime&) override { return {}; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const BoxRequest& b : boxes) out.push_back(b.text);
    return out;
  }
};

}  // namespace lumi::test
