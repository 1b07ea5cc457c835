#pragma once
// The receiving side's two questions: Confirm File Replace (1700) and Confirm
// Receive (1600). Both come up from a timer-driven step, perhaps while the
// user works elsewhere, so they bring themselves to the foreground.
#include <QDialog>
#include <QPixmap>
#include <QString>

#include "uicore/UserDisplay.h"

namespace lumi {

class CConfirmReplaceDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CConfirmReplaceDlg(QWidget* owner = nullptr);

  // Filled by the caller before the dialog runs; a null icon keeps icon 207.
  QPixmap m_icon;
  QString m_fileName;
  QString m_oldSize;
  QString m_oldDate;
  QString m_newSize;
  QString m_newDate;

  // Results: 6 replace, 2 end the transfer (also Escape and the close box),
  // 1701 receive under another name.
  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void InitControls();
  bool initialised_ = false;
};

class CConfirmReceiveDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CConfirmReceiveDlg(QWidget* owner = nullptr);

  QString m_text;  // the peer line

  // Results: 1 accept, 2 refuse (also Escape and the close box).
  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent* event) override;
};

// The question about a network peer the user has not chosen: Confirm
// Lumisend Receive with who it is, where, and its code; a secure peer can be
// accepted from now on.
class CConfirmNewPeerDlg : public QDialog {
  Q_OBJECT
 public:
  CConfirmNewPeerDlg(const NewPeerQuestion& q, QWidget* owner = nullptr);
  // Results: IDOK, IDALWAYS, or 2 (refuse; also Escape and the close box).
  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace lumi
