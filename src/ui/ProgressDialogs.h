#pragma once
// The two modeless transfer dialogs, "Beaming Data" (1100) and "Receiving
// Beamed Data" (1200). Their controls carry their ids as object names. Cancel
// (the button, Escape and the close box) never closes a dialog: it tells the
// owner, whose engine ends the session and closes the dialog itself.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "uicore/UserDisplay.h"

class QLabel;
class QPushButton;

namespace lumi {

class ProgressBarArea;

class CProgressDialog : public QDialog {
  Q_OBJECT
 public:
  using CancelRequest = std::function<void()>;

  ProgressSide Side() const { return side_; }
  void SetCancelRequest(CancelRequest onCancel) { onCancel_ = std::move(onCancel); }

  // Texts, icons and the bar change on the next frame, at most once a frame
  // period, with the latest state asked for; a line with fit is shortened to
  // its control then, so a burst of updates measures only the text shown.
  void SetLine(int controlId, const std::string& text, bool fit);
  void ShowIcon(int controlId, bool visible);
  void SetPercent(int percent);
  // Draws what waits for the next frame now (a picture taken of the dialog).
  void DrawPending();
  ProgressBarArea* Bar() const { return bar_; }
  // m_percent: the percentage last drawn.
  int Percent() const;

  void reject() override;

 protected:
  CProgressDialog(ProgressSide side, QWidget* owner);
  void closeEvent(QCloseEvent* event) override;

  QLabel* AddIcon(int controlId, int iconId, QRect rect);
  QLabel* AddText(int controlId, const QString& text, QRect rect);

 private:
  struct Line {
    std::string text;
    bool fit = false;
  };

  void RequestCancel();
  void ScheduleFrame();
  void ApplyFrame();

  ProgressSide side_;
  // Updates come once a packet or a file, far faster than anyone reads; what
  // they ask for waits here and is drawn at most once a frame period.
  std::map<int, bool> iconsWanted_;
  std::map<int, Line> linesWanted_;
  std::optional<int> percentWanted_;
  QTimer frameTimer_;
  QElapsedTimer frameClock_;
  ProgressBarArea* bar_ = nullptr;
  CancelRequest onCancel_;
};

class CSendProgressDlg : public CProgressDialog {
  Q_OBJECT
 public:
  explicit CSendProgressDlg(QWidget* owner);
};

class CReceiveProgressDlg : public CProgressDialog {
  Q_OBJECT
 public:
  explicit CReceiveProgressDlg(QWidget* owner);
};

}  // namespace lumi
