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

  void SetLine(int controlId, const QString& text);
  void ShowIcon(int controlId, bool visible);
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
  void RequestCancel();
  void ApplyIcons();

  ProgressSide side_;
  // The animation frame alternates at every update, which comes once a packet;
  // the icons are redrawn at most once a frame period, with the latest state.
  std::map<int, bool> iconsWanted_;
  QTimer iconTimer_;
  QElapsedTimer iconClock_;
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
