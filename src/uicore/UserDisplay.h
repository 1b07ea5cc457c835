#pragma once
// The one interface through which the engines, the driver loader and the
// remote-control handlers reach the user. The Qt layer implements it with real
// windows; tests replace it with a recording double that answers in advance.
#include <cstdint>
#include <optional>
#include <string>

namespace lumi {

// Dialog and box results, with their platform values kept because callers and
// controllers compare against them.
enum DialogResult : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDC_RENAME = 1701,
  IDALWAYS = 1603,  // a new peer accepted from now on
};

enum class BoxButtons { Ok, OkCancel, RetryCancel, YesNo };
enum class BoxIcon { None, Exclamation, Error, Stop };
enum class BoxOwner { MainWindow, None, ReadySendDialog };
enum class ProgressSide { Send, Receive };

struct BoxRequest {
  int messageId = -1;  // string id, or -1 for a ready text
  std::string text{};
  std::string title{};  // "Lumisend Message" unless a caller gives another
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::None;
  BoxOwner owner = BoxOwner::MainWindow;
  int defaultButton = 0;  // 0 the first button, 1 the second (the close question defaults to No)
  std::string detail{};   // the cause, shown as the box's detail text; empty: none
};

// What the Confirm File Replace dialog shows; the lines are already formatted.
struct ReplaceQuestion {
  std::string fileName{};  // the existing file's path
  std::string oldSize{};   // e.g. "1 byte", "12 bytes", "file size is unknown"
  std::string oldDate{};   // "modified on ..." or the unknown text
  std::string newSize{};
  std::string newDate{};
};

// A peer on the network that the user has not chosen asks to push: who it
// says it is, where it is, and the code both users see (TLS), or that it
// is a plain OBEX client.
struct NewPeerQuestion {
  std::string peerLine{};  // "Receiving from: " and the name, shown safely
  std::string address{};
  std::string code{};  // six digits; empty for a plain client
  bool secure = false;
};

// The lines the question shows below the peer line.
std::string NewPeerDetails(const NewPeerQuestion& q);

// A local time broken down, for the replace question's date lines.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class IUserDisplay {
 public:
  virtual ~IUserDisplay() = default;

  // A modal box; the main window is raised and activated first. Returns the
  // button pressed (IDOK, IDCANCEL, IDRETRY, IDYES, IDNO).
  virtual int ShowBox(const BoxRequest& box) = 0;
  virtual void Beep() = 0;

  // Progress dialogs (1100 "Beaming Data", 1200 "Receiving Beamed Data").
  // CTransferUi keeps the bookkeeping; these only touch the windows.
  virtual void CreateProgress(ProgressSide side) = 0;  // placed beside the other when it is open
  virtual void DestroyProgress(ProgressSide side) = 0;
  // Control 1103 (peer line) or 1104 (status line). With fit, the text is
  // shortened with "..." to the control's width first. The windows show texts,
  // icons and the bar at most 25 times a second, with the latest state.
  virtual void SetProgressText(ProgressSide side, int controlId, const std::string& text,
                               bool fit) = 0;
  // Icon controls 1101/1102 (send) and 1201/1202 (receive).
  virtual void ShowProgressIcon(ProgressSide side, int controlId, bool visible) = 0;
  // Repaint only the bar's rectangle with this percentage.
  virtual void RepaintProgressBar(ProgressSide side, int percent) = 0;

  // Confirmation dialogs of the receiving side.
  virtual int ConfirmReplace(const ReplaceQuestion& q) = 0;     // IDYES, IDCANCEL, IDC_RENAME
  virtual int ConfirmReceive(const std::string& peerLine) = 0;  // IDOK, IDCANCEL
  // Asked whatever PromptOnRcv says: IDOK, IDCANCEL, or IDALWAYS (only for a
  // secure peer). Without a dialog of its own, the plain question with the
  // details appended.
  virtual int ConfirmNewPeer(const NewPeerQuestion& q) {
    const int r = ConfirmReceive(q.peerLine + "\n" + NewPeerDetails(q));
    return r == IDOK ? IDOK : IDCANCEL;
  }
  // Save As dialog titled "Enter New Item Name": the initial name in, the
  // chosen path out; nullopt on Cancel.
  virtual std::optional<std::string> AskNewName(const std::string& initialName) = 0;
  // Date and time in the user's locale (long date, default time format).
  virtual std::string FormatLocalDateTime(const LocalTime& t) = 0;
};

// For a program without windows (the remote tool, a helper process, a
// benchmark): nothing is shown, every question is declined, and only the
// boxes are left to the program, which passes their texts on.
class WindowlessDisplay : public IUserDisplay {
 public:
  void Beep() override {}
  void CreateProgress(ProgressSide) override {}
  void DestroyProgress(ProgressSide) override {}
  void SetProgressText(ProgressSide, int, const std::string&, bool) override {}
  void ShowProgressIcon(ProgressSide, int, bool) override {}
  void RepaintProgressBar(ProgressSide, int) override {}
  int ConfirmReplace(const ReplaceQuestion&) override { return IDCANCEL; }
  int ConfirmReceive(const std::string&) override { return IDCANCEL; }
  std::optional<std::string> AskNewName(const std::string&) override { return std::nullopt; }
  std::string FormatLocalDateTime(const LocalTime&) override { return {}; }
};

}  // namespace lumi
