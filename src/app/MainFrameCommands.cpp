// The main window's commands, drops and the frames of its socket.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <new>
#include <stdexcept>

#include "app/EngineHost.h"
#include "app/IrMainFrame.h"
#include "status/StatusRecords.h"
#include "ui/AboutDlg.h"
#include "ui/AutoAnswer.h"
#include "ui/HelpWindow.h"
#include "ui/InboxViewer.h"
#include "ui/PreferencesDlg.h"
#include "ui/QtUserDisplay.h"
#include "ui/ReadySendDlg.h"
#include "ui/ReadySendFileDialog.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

#include "remote/RemoteControl.h"

namespace lumi {

namespace {

// The shell's own dialogs are not shown when answers are automatic; they
// count as cancelled.
bool AutoAnswered(int dialogId, const char* title) {
  // An empty optional means that no automatic answers are set, and the caller goes on to show its
  // dialog. True tells the caller to return at once, so nothing is queued and the engines are not
  // started.
  std::optional<AutoAnswer> a = AutoAnswer::FromEnvironment();
  if (!a) return false;
  a->AnswerDialog(dialogId, title);
  return true;
}

// Handed out by reference, so that what one OnSendFiles call leaves in the string is there for the
// next.
std::string& SendFilesHookMemory() {
  static std::string remembered;  // the caption rule's memory, for the whole run
  return remembered;
}

}  // namespace

// Menus, toolbar buttons and WM_COMMAND frames come straight here; the context menu and
// WM_SYSCOMMAND come through OnGuardedCommand. An unknown id does nothing.
void CIrMainFrame::OnCommand(int id) {
  switch (id) {
    case ID_VIEW_RECEIVED:
      return OnViewReceived();
    case ID_READYSEND:
      return OnReadySend();
    case ID_SEND_FILES:
      return OnSendFiles();
    case ID_PREFERENCES:
      return OnPreferences();
    case ID_ON_TOP:
      return OnToggleOnTop();
    case ID_EXPLORE:
      return OnExplore();
    case ID_APP_ABOUT:
      return OnAbout();
    case ID_APP_EXIT:
      // Runs closeEvent, which can still refuse while a transfer is busy.
      close();
      return;
    case ID_HELP_INDEX:
    case ID_CONTEXT_HELP:
    case ID_DEFAULT_HELP:
      return OnHelp();
    case ID_HELP_USING:
      return OnUsingHelp();
    default:
      return;
  }
}

void CIrMainFrame::OnGuardedCommand(int id) {
  // bad_alloc derives from std::exception, so its handler must stay first; in the other order the
  // out-of-memory message would never appear.
  try {
    OnCommand(id);
  } catch (const std::bad_alloc&) {
    p_.ui.ShowMessage(MSG_NO_MEMORY);
  } catch (const std::exception&) {
    p_.ui.ShowMessage(MSG_CANNOT_COMPLETE);
  }
}

void CIrMainFrame::OnViewReceived() {
  viewer_->Run();
}

void CIrMainFrame::OnReadySend() {
  if (p_.remote.RemoteAttached) return;
  if (AutoAnswered(1300, "ReadySend")) return;
  ReadySendServices services;
  services.queue = [this](const ReadySendEntry& e) { return p_.engines.QueueEntry(e); };
  CReadySendDlg dlg(p_.readySend, p_.ui, p_.settings.FileDlgPath, std::move(services), this);
  if (p_.display) p_.display->SetReadySendDialog(&dlg);
  const int result = dlg.exec();
  if (p_.display) p_.display->SetReadySendDialog(nullptr);
  if (result == QDialog::Accepted) StartSend();
}

void CIrMainFrame::OnSendFiles() {
  if (p_.remote.RemoteAttached) return;
  if (AutoAnswered(-1, MessageText(MSG_SEND_FILES_TITLE))) return;
  FilePick pick = PickExistingFiles(this, QString::fromUtf8(MessageText(MSG_SEND_FILES_TITLE)),
                                    QString::fromUtf8(MessageText(MSG_SEND_CAPTION)),
                                    p_.settings.FileDlgPath, SendFilesHookMemory());
  if (pick.result == FilePick::Result::Error) {
    p_.ui.ShowMessage(MSG_FILE_SELECTION_ERROR);
    return;
  }
  if (pick.result != FilePick::Result::Ok) return;
  bool all = true;
  for (const std::string& path : pick.paths) {
    if (!p_.engines.QueueFile(path)) {
      p_.ui.ShowMessage(MSG_NO_MEMORY);
      all = false;
      break;
    }
  }
  if (all) {
    std::string dir = DirectoryWithSlash(pick.paths.front());
    if (!dir.empty()) p_.settings.FileDlgPath = dir;
  }
  StartSend();
}

void CIrMainFrame::OnPreferences() {
  if (p_.remote.RemoteAttached) return;
  // The dialog works on the live preferences, and the on-top setting shows on the window only
  // after ApplyOnTop. OnDestroy writes the values to the profile.
  if (RunPreferencesDialog(this, p_.prefs) == 1) ApplyOnTop();
}

void CIrMainFrame::OnExplore() {
  // Another program asks for this one; it makes no check for a controller.
  if (!p_.engines.QueueExplore()) {
    p_.ui.ShowMessage(MSG_NO_MEMORY);
    return;
  }
  StartSend();
}

void CIrMainFrame::OnAbout() {
  if (AutoAnswered(1000, "About Lumisend")) return;
  CAboutDlg dlg(this, p_.fingerprint);
  dlg.exec();
}

void CIrMainFrame::OnHelp() {
  ShowHelpBeside();
}
void CIrMainFrame::OnUsingHelp() {
  PlaceHelp();
  HelpWindow()->ShowUsingHelp();
}

// ---- dropped and forwarded files -------------------------------------------

void CIrMainFrame::QueueDropped(const std::vector<std::string>& paths) {
  if (p_.remote.RemoteAttached) return;
  for (const std::string& path : paths) {
    if (!p_.engines.QueueFile(path)) {
      p_.ui.ShowMessage(MSG_NO_MEMORY);
      break;
    }
  }
  StartSend();
}

// Enter, move and drop all ask this one function, so the action shown during the drag is the one
// the drop carries out. A source offering Copy and Move gets Copy; one offering only Move is
// refused.
bool CIrMainFrame::AcceptAsCopy(QDropEvent* event) {
  // Lumisend sends copies. A Move answer would tell the source that the data
  // was moved, and a source that honours it deletes the user's originals; so
  // Copy, else Link, whatever the source proposes or the modifiers ask for.
  if (!event->mimeData()->hasUrls()) {
    event->ignore();
    return false;
  }
  const Qt::DropActions offered = event->possibleActions();
  if (offered & Qt::CopyAction)
    event->setDropAction(Qt::CopyAction);
  else if (offered & Qt::LinkAction)
    event->setDropAction(Qt::LinkAction);
  else {
    event->ignore();
    return false;
  }
  // Plain accept() keeps the action set above; acceptProposedAction() would put the source's
  // proposal back.
  event->accept();
  return true;
}

void CIrMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  AcceptAsCopy(event);
}

void CIrMainFrame::dragMoveEvent(QDragMoveEvent* event) {
  AcceptAsCopy(event);
}

void CIrMainFrame::dropEvent(QDropEvent* event) {
  if (!AcceptAsCopy(event)) return;
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  // A drop of nothing but remote URLs ends here, without starting the engines.
  if (paths.empty()) return;
  QueueDropped(paths);
}

// ---- socket frames ----------------------------------------------------------

int64_t CIrMainFrame::HandleFrame(const WindowFrame& frame) {
  // After the destruction handler the engines are shut down: nothing more.
  if (destroyed_) return 0;
  switch (frame.message) {
    case WM_QUEUE_FILE: {
      // The payload is one path; a zero byte ends it early.
      std::string path(frame.payload.begin(), frame.payload.end());
      path = path.substr(0, path.find('\0'));
      if (p_.remote.RemoteAttached || path.empty()) return 0;
      if (!p_.engines.QueueFile(path)) {
        p_.ui.ShowMessage(MSG_NO_MEMORY);
        return 0;
      }
      StartSend();
      return 0;
    }
    case WM_CANCEL_SEND:
    case WM_REMOTE_CANCEL_SEND:
      CancelSendMessage();
      return 0;
    case WM_CANCEL_RECEIVE:
    case WM_REMOTE_CANCEL_RECEIVE:
      CancelReceiveMessage();
      return 0;
    case WM_COMMAND:
      OnCommand(int(frame.wParam));
      return 0;
    case WM_SYSCOMMAND: {
      const int code = int(frame.wParam & ~int64_t(0xF));
      // The window manager's own commands, as the base handling runs them.
      if (code == SC_CLOSE)
        PostClose();
      else if (code == SC_MINIMIZE)
        showMinimized();
      else if (code == SC_RESTORE)
        showNormal();
      else if (code == ID_VIEW_RECEIVED || code == ID_READYSEND || code == ID_SEND_FILES ||
               code == ID_ON_TOP || code == ID_EXPLORE)
        OnGuardedCommand(code);
      // Any other code is the base handling's, which has nothing for it.
      return 0;
    }
    case WM_CLOSE:
      PostClose();
      return 0;
    default:
      break;
  }
  if (frame.message >= WM_REMOTE_ATTACH && frame.message <= WM_REMOTE_CLOSE && remoteControl_) {
    int64_t r = remoteControl_->Handle(frame.message, frame.wParam, frame.lParam);
    return r < 0 ? 0 : r;
  }
  return 0;
}

void CIrMainFrame::CancelSendMessage() {
  // The poll loop exists only from StartPollTimer until OnDestroy. Outside that time the cancel
  // goes directly to the engines.
  if (poll_)
    poll_->OnCancelSend();
  else
    p_.engines.CancelSend();
}

void CIrMainFrame::CancelReceiveMessage() {
  if (poll_)
    poll_->OnCancelReceive();
  else
    p_.engines.CancelReceive();
}

// ---- IRemoteHost ------------------------------------------------------------

SendQueue& CIrMainFrame::Queue() {
  SendQueue* q = p_.engines.Queue();
  // A reference cannot stand for a missing queue, so an engine host without one ends in an
  // exception.
  if (!q) throw std::logic_error("no send queue");
  return *q;
}

void CIrMainFrame::StartSend() {
  p_.engines.Start();
  // Between ticks nothing else would run the first step before the timer's
  // period, or at all while the engines rested.
  if (poll_) poll_->Reschedule();
}
void CIrMainFrame::CancelSend() {
  CancelSendMessage();
}
void CIrMainFrame::CancelReceive() {
  CancelReceiveMessage();
}

}  // namespace lumi
