#pragma once
// A display double that records every call in order and answers questions from
// queues of prepared answers. Defaults once a queue is empty: ShowBox gives
// IDOK for an Ok box, IDNO for Yes/No and IDCANCEL for the other questions;
// ConfirmReplace and ConfirmReceive give IDCANCEL; AskNewName gives nullopt.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uicore/UserDisplay.h"

namespace lumi::test {

struct DisplayCall {
  enum class Kind {
    Box,
    Beep,
    CreateProgress,
    DestroyProgress,
    SetProgressText,
    ShowProgressIcon,
    RepaintProgressBar,
    ConfirmReplace,
    ConfirmReceive,
    AskNewName,
    FormatLocalDateTime,
  };
  Kind kind = Kind::Box;
  BoxRequest box{};  // Box
  ProgressSide side = ProgressSide::Send;
  int controlId = 0;                     // SetProgressText, ShowProgressIcon
  std::string text{};                    // progress text, peer line, initial name, formatted date
  bool fit = false;                      // SetProgressText
  bool visible = false;                  // ShowProgressIcon
  int percent = 0;                       // RepaintProgressBar
  ReplaceQuestion replace{};             // ConfirmReplace
  LocalTime time{};                      // FormatLocalDateTime
  int answer = 0;                        // what a box or confirmation answered
  std::optional<std::string> newName{};  // what AskNewName answered

  // One readable line, e.g. `box 3039 "Transfer was..." Ok -> 1`,
  // `text send 1104 fit "report.doc"`, `bar recv 40`.
  std::string Line() const;
};

class RecordingDisplay : public IUserDisplay {
 public:
  using Kind = DisplayCall::Kind;

  void QueueBoxAnswer(int answer) { boxAnswers_.push_back(answer); }
  void QueueReplaceAnswer(int answer) { replaceAnswers_.push_back(answer); }
  void QueueReceiveAnswer(int answer) { receiveAnswers_.push_back(answer); }
  void QueueNewName(std::optional<std::string> name) { newNames_.push_back(std::move(name)); }
  // Runs inside every recorded call after it is recorded, before it answers:
  // the place to act as the user would while a modal box is up.
  std::function<void(const DisplayCall&)> onCall;

  const std::vector<DisplayCall>& calls() const { return calls_; }
  std::vector<DisplayCall> CallsOf(Kind kind) const;
  std::vector<int> BoxIds() const;  // message ids of the boxes, -1 for ready texts
  std::vector<std::string> BoxTexts() const;
  std::vector<std::string> Lines() const;  // every call as Line()
  // Lines of the calls since the last Take(); calls() keeps them all.
  std::vector<std::string> Take();
  void Clear();

  int ShowBox(const BoxRequest& box) override;
  void Beep() override;
  void CreateProgress(ProgressSide side) override;
  void DestroyProgress(ProgressSide side) override;
  void SetProgressText(ProgressSide side, int controlId, const std::string& text,
                       bool fit) override;
  void ShowProgressIcon(ProgressSide side, int controlId, bool visible) override;
  void RepaintProgressBar(ProgressSide side, int percent) override;
  int ConfirmReplace(const ReplaceQuestion& q) override;
  int ConfirmReceive(const std::string& peerLine) override;
  // Recorded as a receive question with the details appended; answered from
  // the same queue, IDALWAYS included.
  int ConfirmNewPeer(const NewPeerQuestion& q) override;
  std::optional<std::string> AskNewName(const std::string& initialName) override;
  // "YYYY-MM-DD HH:MM:SS", the same whatever the machine's locale.
  std::string FormatLocalDateTime(const LocalTime& t) override;

 private:
  void Record(DisplayCall call);

  std::vector<DisplayCall> calls_;
  size_t taken_ = 0;
  std::deque<int> boxAnswers_, replaceAnswers_, receiveAnswers_;
  std::deque<std::optional<std::string>> newNames_;
};

}  // namespace lumi::test
