#include "ui/InboxViewer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QUrl>

#include "inbox/InboxFs.h"
#include "platform/AppSettings.h"
#include "status/StatusRecords.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

namespace lumi {

CInboxViewer::CInboxViewer(AppSettings& settings, RemoteState& remote, CTransferUi& ui,
                           QObject* parent)
    : QObject(parent), settings_(settings), remote_(remote), ui_(ui) {}

void CInboxViewer::Run() {
  if (remote_.RemoteAttached || m_viewerBusy) return;
  m_viewerBusy = true;
  // The inbox problem was reported at start-up already.
  if (EnsureInbox(settings_) != 0) {
    m_viewerBusy = false;
    return;
  }
  if (useFileManagerBus && QDBusConnection::sessionBus().isConnected())
    AskFileManager();
  else
    RunOpener();
}

void CInboxViewer::AskFileManager() {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowFolders");
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(settings_.InboxDir)).toString();
  call << QStringList{uri} << QString();
  // A call unanswered after 10 seconds ends as an error and so leads to the opener as well.
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 10000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const bool failed = w->isError();
    w->deleteLater();
    if (failed)
      RunOpener();
    else
      Finish(0);
  });
}

void CInboxViewer::RunOpener() {
  auto* proc = new QProcess(this);
  proc->setProgram(QString::fromStdString(opener));
  proc->setArguments({QString::fromStdString(settings_.InboxDir)});
  proc->setStandardInputFile(QProcess::nullDevice());
  connect(proc, &QProcess::finished, this, [this, proc](int code, QProcess::ExitStatus status) {
    proc->deleteLater();
    // A crash has no usable exit code, so it is reported as -1.
    Finish(status == QProcess::NormalExit ? code : -1);
  });
  connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError e) {
    // Only a failed start comes without a finished signal. Other errors, such as a crash, are left
    // to the handler above, or Finish would run twice.
    if (e != QProcess::FailedToStart) return;
    proc->deleteLater();
    Finish(-1);
  });
  proc->start();
}

void CInboxViewer::Finish(int failureCode) {
  // The flag is cleared after the message, so a Run requested while it is still showing is turned
  // away.
  if (failureCode != 0) ui_.ShowMessageWithNumber(MSG_CANNOT_LAUNCH_VIEWER, failureCode);
  m_viewerBusy = false;
}

}  // namespace lumi
