#include "ui/QtUserDisplay.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QLocale>
#include <QTime>

#include "ui/ConfirmDialogs.h"
#include "ui/FileIcon.h"
#include "ui/MessageBox.h"
#include "ui/ProgressBarArea.h"
#include "ui/ProgressDialogs.h"
#include "ui/SaveAsDialog.h"
#include "ui/WorkArea.h"
#include "uicore/MessageTexts.h"
#include "uicore/ProgressControls.h"

namespace lumi {

namespace {

// These two ids only label the recorded question under auto-answer; the dialogs themselves are
// shown without them.
constexpr int kConfirmReplaceDialog = 1700;
constexpr int kConfirmReceiveDialog = 1600;

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString ReplaceText(const ReplaceQuestion& q) {
  return FromUtf8(q.fileName + "\n" + q.oldSize + "\n" + q.oldDate + "\n" + q.newSize + "\n" +
                  q.newDate);
}

// The locale's long time format (it has the seconds) without the time zone
// field 't', which the default time format does not show; quoted text stays.
QString TimeFormatWithoutZone(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    // Each quote mark flips the state, so a 't' inside quotes survives: "HH:mm:ss t" becomes
    // "HH:mm:ss" after trimming, while the 't' of a quoted 'at' is kept. A doubled quote flips
    // twice and changes nothing.
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out += c;
  }
  return out.trimmed();
}

}  // namespace

QtUserDisplay::QtUserDisplay(CancelHandler onCancel)
    : onCancel_(std::move(onCancel)), auto_(AutoAnswer::FromEnvironment()) {}

QtUserDisplay::~QtUserDisplay() {
  // A dialog already destroyed along with its parent window reads as null here, and deleting null
  // does nothing. The others must go now, since their cancel lambdas hold a pointer to this
  // object.
  delete send_.data();
  delete receive_.data();
}

QPointer<CProgressDialog>& QtUserDisplay::Slot(ProgressSide side) {
  return side == ProgressSide::Send ? send_ : receive_;
}

CProgressDialog* QtUserDisplay::ProgressDialog(ProgressSide side) const {
  return side == ProgressSide::Send ? send_.data() : receive_.data();
}

QWidget* QtUserDisplay::OwnerFor(BoxOwner owner) const {
  switch (owner) {
    case BoxOwner::MainWindow:
      return mainWindow_;
    case BoxOwner::None:
      return nullptr;
    case BoxOwner::ReadySendDialog:
      // The ReadySend dialog is modal, so while it runs it is the active modal window.
      if (readySend_) return readySend_;
      if (QWidget* modal = QApplication::activeModalWidget()) return modal;
      return mainWindow_;
  }
  return mainWindow_;
}

void QtUserDisplay::RaiseMainWindow() const {
  if (!mainWindow_) return;
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

int QtUserDisplay::RunModal(QDialog& dialog, int dialogId, const std::string& text,
                            int cancelResult) {
  if (auto_) {
    auto_->Record("dialog", dialogId, text);
    return cancelResult;
  }
  return dialog.exec();
}

int QtUserDisplay::ShowBox(const BoxRequest& request) {
  if (auto_) return auto_->AnswerBox(request);
  RaiseMainWindow();

  CLumiBox box(request, OwnerFor(request.owner));
  return box.Run();
}

void QtUserDisplay::Beep() {
  QApplication::beep();
}

void QtUserDisplay::CreateProgress(ProgressSide side) {
  QPointer<CProgressDialog>& slot = Slot(side);
  if (slot) return;
  CProgressDialog* dlg = nullptr;
  if (side == ProgressSide::Send)
    dlg = new CSendProgressDlg(mainWindow_);
  else
    dlg = new CReceiveProgressDlg(mainWindow_);
  dlg->SetCancelRequest([this, side] {
    if (onCancel_) onCancel_(side);
  });
  // The peer chosen in Send To is the one searched for: the dialog says so
  // from the start, as it says whom it found once connected.
  const std::string chosen = side == ProgressSide::Send && chosenPeer_ ? chosenPeer_() : "";
  if (!chosen.empty()) {
    dlg->SetLine(kProgressPeerLine, std::string(MessageText(MSG_SENDING_TO)) + chosen, true);
    dlg->DrawPending();
  }
  slot = dlg;
  // Beside the other progress dialog when it is open, else beside the main
  // window, so that neither hides the menus, the toolbar or a Cancel button.
  const QWidget* other =
      ProgressDialog(side == ProgressSide::Send ? ProgressSide::Receive : ProgressSide::Send);
  if (!other && mainWindow_ && mainWindow_->isVisible()) other = mainWindow_;
  if (other)
    ShowBeside(dlg, other);
  else
    dlg->show();
}

void QtUserDisplay::DestroyProgress(ProgressSide side) {
  QPointer<CProgressDialog>& slot = Slot(side);
  if (!slot) return;
  // The engine may close the dialog from inside its own Cancel handler.
  slot->hide();
  // Deletion waits for the event loop, because the dialog's own click signal may still be running
  // further up the stack.
  slot->deleteLater();
  // Clearing the slot at once makes later updates miss the dying dialog and lets CreateProgress
  // open a new one before the old one is gone.
  slot = nullptr;
}

void QtUserDisplay::SetProgressText(ProgressSide side, int controlId, const std::string& text,
                                    bool fit) {
  if (CProgressDialog* dlg = ProgressDialog(side)) dlg->SetLine(controlId, text, fit);
}

void QtUserDisplay::ShowProgressIcon(ProgressSide side, int controlId, bool visible) {
  if (CProgressDialog* dlg = ProgressDialog(side)) dlg->ShowIcon(controlId, visible);
}

void QtUserDisplay::RepaintProgressBar(ProgressSide side, int percent) {
  // This only queues the value: the bar is painted on the dialog's next frame, and only if the
  // percentage changed.
  if (CProgressDialog* dlg = ProgressDialog(side)) dlg->SetPercent(percent);
}

int QtUserDisplay::ConfirmReplace(const ReplaceQuestion& q) {
  if (auto_) return auto_->AnswerDialog(kConfirmReplaceDialog, ReplaceText(q).toStdString());
  CConfirmReplaceDlg dlg(mainWindow_);
  dlg.m_fileName = FromUtf8(q.fileName);
  dlg.m_oldSize = FromUtf8(q.oldSize);
  dlg.m_oldDate = FromUtf8(q.oldDate);
  dlg.m_newSize = FromUtf8(q.newSize);
  dlg.m_newDate = FromUtf8(q.newDate);
  dlg.m_icon = OwnFileIcon(dlg.m_fileName);
  const int result = dlg.exec();
  // Callers see just three results; every other way of ending the dialog counts as Cancel.
  return result == IDYES || result == IDC_RENAME ? result : IDCANCEL;
}

int QtUserDisplay::ConfirmReceive(const std::string& peerLine) {
  if (auto_) return auto_->AnswerDialog(kConfirmReceiveDialog, peerLine);
  CConfirmReceiveDlg dlg(mainWindow_);
  dlg.m_text = FromUtf8(peerLine);
  return dlg.exec() == IDOK ? IDOK : IDCANCEL;
}

int QtUserDisplay::ConfirmNewPeer(const NewPeerQuestion& q) {
  if (auto_)
    return auto_->AnswerDialog(kConfirmReceiveDialog, q.peerLine + "\n" + NewPeerDetails(q));
  CConfirmNewPeerDlg dlg(q, mainWindow_);
  const int result = dlg.exec();
  return result == IDOK || result == IDALWAYS ? result : IDCANCEL;
}

std::optional<std::string> QtUserDisplay::AskNewName(const std::string& initialName) {
  if (auto_) {
    // Called for its record only. The answer is dropped, and the caller gets no name, whatever the
    // mode would say.
    auto_->AnswerDialog(MSG_NEW_NAME_TITLE, initialName);
    return std::nullopt;
  }
  return AskNewItemName(mainWindow_, initialName);
}

std::string QtUserDisplay::FormatLocalDateTime(const LocalTime& t) {
  // A default-constructed QLocale is the application's default locale at the time of the call.
  return FormatDateTimeIn(QLocale(), t);
}

std::string FormatDateTimeIn(const QLocale& locale, const LocalTime& t) {
  const QDate date(t.year, t.month, t.day);
  const QTime time(t.hour, t.minute, t.second);
  return (locale.toString(date, QLocale::LongFormat) + QStringLiteral(", ") +
          locale.toString(time, TimeFormatWithoutZone(locale)))
      .toStdString();
}

}  // namespace lumi
