/*
 * Turns every display call into a DisplayCall appended to one list, and answers questions from
 * queues that the test fills. Each call goes through Record, which stores it and then runs onCall;
 * only after that does a question take its answer and write it back into the stored entry. A hook
 * can therefore still queue the answer to the question it is looking at. Tests read the list as
 * structures or as text lines, and Take keeps a position in it so that successive checks see only
 * new calls.
 */
#include "RecordingDisplay.h"

#include <cstdio>

namespace lumi::test {

namespace {

const char* SideName(ProgressSide s) {
  return s == ProgressSide::Send ? "send" : "recv";
}

const char* ButtonsName(BoxButtons b) {
  switch (b) {
    case BoxButtons::Ok:
      return "Ok";
    case BoxButtons::OkCancel:
      return "OkCancel";
    case BoxButtons::RetryCancel:
      return "RetryCancel";
    case BoxButtons::YesNo:
      return "YesNo";
  }
  return "?";
}

// Nothing is escaped: quotes and line breaks inside the text appear as they are in the line.
std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// T is deduced from both arguments, which must agree exactly; hence int(IDCANCEL) and the
// spelled-out optional at the callers. The value is moved out first because pop_front destroys the
// element.
template <typename T>
T Pop(std::deque<T>& q, T fallback) {
  if (q.empty()) return fallback;
  T v = std::move(q.front());
  q.pop_front();
  return v;
}

}  // namespace

// Inside onCall a question has no answer yet, so its line there ends in "-> 0", or "-> cancel" for
// a new name.
std::string DisplayCall::Line() const {
  const std::string side_ = SideName(side);
  switch (kind) {
    case Kind::Box:
      return "box " + std::to_string(box.messageId) + " " + Quoted(box.text) + " " +
             ButtonsName(box.buttons) + " -> " + std::to_string(answer);
    case Kind::Beep:
      return "beep";
    case Kind::CreateProgress:
      return "create " + side_;
    case Kind::DestroyProgress:
      return "destroy " + side_;
    case Kind::SetProgressText:
      return "text " + side_ + " " + std::to_string(controlId) + (fit ? " fit " : " ") +
             Quoted(text);
    case Kind::ShowProgressIcon:
      return (visible ? "show " : "hide ") + side_ + " " + std::to_string(controlId);
    case Kind::RepaintProgressBar:
      return "bar " + side_ + " " + std::to_string(percent);
    case Kind::ConfirmReplace:
      return "replace " + Quoted(replace.fileName) + " -> " + std::to_string(answer);
    case Kind::ConfirmReceive:
      return "receive " + Quoted(text) + " -> " + std::to_string(answer);
    case Kind::AskNewName:
      // An empty name shows as a pair of quotes, which keeps it apart from a cancelled question.
      return "newname " + Quoted(text) + " -> " + (newName ? Quoted(*newName) : "cancel");
    case Kind::FormatLocalDateTime:
      return "date " + text;
  }
  return "?";
}

// A display call made from within onCall comes through here and runs onCall again, so a hook that
// makes such calls needs its own condition to stop.
void RecordingDisplay::Record(DisplayCall call) {
  calls_.push_back(std::move(call));
  // onCall may record more calls; hand it a copy so growth cannot invalidate it.
  if (onCall) onCall(DisplayCall(calls_.back()));
}

int RecordingDisplay::ShowBox(const BoxRequest& box) {
  // An index, not a reference: calls recorded by onCall may make the vector reallocate. It stays
  // valid only as long as the hook does not call Clear.
  const size_t at = calls_.size();
  Record({.kind = Kind::Box, .box = box});
  int fallback = IDCANCEL;
  if (box.buttons == BoxButtons::Ok) fallback = IDOK;
  if (box.buttons == BoxButtons::YesNo) fallback = IDNO;
  // Taken after Record, so an answer queued by onCall can serve this box. If the hook shows a box
  // itself, that inner box takes the front answer first.
  const int answer = Pop(boxAnswers_, fallback);
  calls_[at].answer = answer;
  return answer;
}

void RecordingDisplay::Beep() {
  Record({.kind = Kind::Beep});
}

void RecordingDisplay::CreateProgress(ProgressSide side) {
  Record({.kind = Kind::CreateProgress, .side = side});
}

void RecordingDisplay::DestroyProgress(ProgressSide side) {
  Record({.kind = Kind::DestroyProgress, .side = side});
}

void RecordingDisplay::SetProgressText(ProgressSide side, int controlId, const std::string& text,
                                       bool fit) {
  Record({.kind = Kind::SetProgressText,
          .side = side,
          .controlId = controlId,
          .text = text,
          .fit = fit});
}

void RecordingDisplay::ShowProgressIcon(ProgressSide side, int controlId, bool visible) {
  Record(
      {.kind = Kind::ShowProgressIcon, .side = side, .controlId = controlId, .visible = visible});
}

void RecordingDisplay::RepaintProgressBar(ProgressSide side, int percent) {
  Record({.kind = Kind::RepaintProgressBar, .side = side, .percent = percent});
}

int RecordingDisplay::ConfirmReplace(const ReplaceQuestion& q) {
  const size_t at = calls_.size();
  Record({.kind = Kind::ConfirmReplace, .replace = q});
  // Replace questions have a queue of their own, so answers meant for boxes are not used up here.
  const int answer = Pop(replaceAnswers_, int(IDCANCEL));
  calls_[at].answer = answer;
  return answer;
}

int RecordingDisplay::ConfirmReceive(const std::string& peerLine) {
  const size_t at = calls_.size();
  Record({.kind = Kind::ConfirmReceive, .text = peerLine});
  const int answer = Pop(receiveAnswers_, int(IDCANCEL));
  calls_[at].answer = answer;
  return answer;
}

// Stored with kind ConfirmReceive, so CallsOf(Kind::ConfirmReceive) returns both sorts of
// question; only the text after the line break tells them apart.
int RecordingDisplay::ConfirmNewPeer(const NewPeerQuestion& q) {
  return ConfirmReceive(q.peerLine + "\n" + NewPeerDetails(q));
}

std::optional<std::string> RecordingDisplay::AskNewName(const std::string& initialName) {
  const size_t at = calls_.size();
  Record({.kind = Kind::AskNewName, .text = initialName});
  // A queued nullopt and an empty queue both come out as a cancel.
  std::optional<std::string> name = Pop(newNames_, std::optional<std::string>());
  calls_[at].newName = name;
  return name;
}

std::string RecordingDisplay::FormatLocalDateTime(const LocalTime& t) {
  char buf[64];
  // Zero padding keeps the width fixed: 5 March 2024, 7:08:09 gives "2024-03-05 07:08:09".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  Record({.kind = Kind::FormatLocalDateTime, .text = buf, .time = t});
  return buf;
}

// Returns copies, which stay valid when later calls make the list grow; references into calls()
// may not.
std::vector<DisplayCall> RecordingDisplay::CallsOf(Kind kind) const {
  std::vector<DisplayCall> out;
  for (const DisplayCall& c : calls_)
    if (c.kind == kind) out.push_back(c);
  return out;
}

std::vector<int> RecordingDisplay::BoxIds() const {
  std::vector<int> ids;
  for (const DisplayCall& c : calls_)
    if (c.kind == Kind::Box) ids.push_back(c.box.messageId);
  return ids;
}

// Uses the same filter and order as BoxIds, so equal positions in the two results belong to the
// same box.
std::vector<std::string> RecordingDisplay::BoxTexts() const {
  std::vector<std::string> texts;
  for (const DisplayCall& c : calls_)
    if (c.kind == Kind::Box) texts.push_back(c.box.text);
  return texts;
}

std::vector<std::string> RecordingDisplay::Lines() const {
  std::vector<std::string> lines;
  for (const DisplayCall& c : calls_) lines.push_back(c.Line());
  return lines;
}

// After three calls the first Take gives three lines; after two more the next gives two. A
// question taken from inside onCall is listed without its answer and does not come back later.
std::vector<std::string> RecordingDisplay::Take() {
  std::vector<std::string> lines;
  for (; taken_ < calls_.size(); ++taken_) lines.push_back(calls_[taken_].Line());
  return lines;
}

void RecordingDisplay::Clear() {
  calls_.clear();
  // Must go back with the list: left at 5, it would hide the first five calls made after the
  // clear. Queued answers and onCall are kept.
  taken_ = 0;
}

}  // namespace lumi::test
