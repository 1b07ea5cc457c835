#pragma once
// The real, visible form of IUserDisplay: message boxes, the two progress
// dialogs, the receiving side's questions and its Save As dialog. Under
// LUMISEND_AUTOANSWER nothing modal is shown; each box, question and dialog is
// recorded and answered at once with its refusing answer.
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "ui/AutoAnswer.h"
#include "uicore/UserDisplay.h"

class QDialog;
class QWidget;

namespace lumi {

class CProgressDialog;

class QtUserDisplay : public IUserDisplay {
 public:
  // Called synchronously by a progress dialog's Cancel (button, Escape, close
  // box); the dialog stays open until its side is destroyed.
  using CancelHandler = std::function<void(ProgressSide)>;

  // Reads LUMISEND_AUTOANSWER once, here.
  explicit QtUserDisplay(CancelHandler onCancel = {});
  ~QtUserDisplay() override;
  QtUserDisplay(const QtUserDisplay&) = delete;
  QtUserDisplay& operator=(const QtUserDisplay&) = delete;

  // The owner of boxes, progress and confirmation dialogs, raised before each
  // box; nullptr until the main window exists.
  void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }
  QWidget* MainWindow() const { return mainWindow_; }
  // The window that owns boxes asked with BoxOwner::ReadySendDialog; without
  // it such a box is owned by the active modal window, else the main window.
  void SetReadySendDialog(QWidget* dialog) { readySend_ = dialog; }
  void SetCancelHandler(CancelHandler onCancel) { onCancel_ = std::move(onCancel); }
  // The peer the user chose to send to (empty: any peer nearby), which a new
  // send dialog names in its first line while it searches.
  void SetChosenPeer(std::function<std::string()> chosen) { chosenPeer_ = std::move(chosen); }
  // Replaces the mode read from the environment (tests).
  void SetAutoAnswer(std::optional<AutoAnswer> mode) { auto_ = std::move(mode); }
  const std::optional<AutoAnswer>& AutoAnswerMode() const { return auto_; }

  // The open progress dialog of a side, or nullptr.
  CProgressDialog* ProgressDialog(ProgressSide side) const;

  // Runs a modal dialog of the caller's own (file dialogs, About, ReadySend),
  // or under auto-answer records "dialog <dialogId> <text>" and returns
  // cancelResult without showing it.
  int RunModal(QDialog& dialog, int dialogId, const std::string& text, int cancelResult = 0);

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
  int ConfirmNewPeer(const NewPeerQuestion& q) override;
  std::optional<std::string> AskNewName(const std::string& initialName) override;
  std::string FormatLocalDateTime(const LocalTime& t) override;

 private:
  QPointer<CProgressDialog>& Slot(ProgressSide side);
  QWidget* OwnerFor(BoxOwner owner) const;
  void RaiseMainWindow() const;

  CancelHandler onCancel_;
  std::function<std::string()> chosenPeer_;
  std::optional<AutoAnswer> auto_;
  QPointer<QWidget> mainWindow_;
  QPointer<QWidget> readySend_;
  QPointer<CProgressDialog> send_;
  QPointer<CProgressDialog> receive_;
};

// Date and time in the given locale: the long date, ", " and the time with
// seconds (the locale's long time format without its time zone).
std::string FormatDateTimeIn(const class QLocale& locale, const LocalTime& t);

}  // namespace lumi
