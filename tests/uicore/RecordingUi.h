#pragma once
// A display double for the notification tests: every window call becomes one
// line of text, boxes are kept whole, and box answers come from a queue.
#include <deque>
#include <string>
#include <vector>

#include "uicore/UserDisplay.h"

namespace lumi::test {

class RecordingUi : public IUserDisplay {
 public:
  std::vector<std::string> calls;
  std::vector<BoxRequest> boxes;
  std::deque<int> answers;  // ShowBox results; IDOK once empty

  int ShowBox(const BoxRequest& box) override {
    boxes.push_back(box);
    calls.push_back("box " + std::to_string(box.messageId));
    if (answers.empty()) return IDOK;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  void Beep() override { calls.push_back("beep"); }
  void CreateProgress(ProgressSide s) override { calls.push_back("create " + Name(s)); }
  void DestroyProgress(ProgressSide s) override { calls.push_back("destroy " + Name(s)); }
  void SetProgressText(ProgressSide s, int id, const std::string& text, bool fit) override {
    calls.push_back("text " + Name(s) + " " + std::to_string(id) + (fit ? " fit " : " ") + text);
  }
  void ShowProgressIcon(ProgressSide s, int id, bool visible) override {
    calls.push_back((visible ? "show " : "hide ") + Name(s) + " " + std::to_string(id));
  }
  void RepaintProgressBar(ProgressSide s, int percent) override {
    calls.push_back("bar " + Name(s) + " " + std::to_string(percent));
  }
  int ConfirmReplace(const ReplaceQuestion&) override { return IDCANCEL; }
  int ConfirmReceive(const std::string&) override { return IDCANCEL; }
  std::optional<std::string> AskNewName(const std::string&) override { return std::nullopt; }
  std::string FormatLocalDateTime(const LocalTime&) override { return {}; }

  // The calls recorded since the last Take(), which clears them.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

 private:
  static std::string Name(ProgressSide s) { return s == ProgressSide::Send ? "send" : "recv"; }
};

}  // namespace lumi::test
