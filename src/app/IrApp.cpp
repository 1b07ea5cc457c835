#include "app/IrApp.h"

#include <QApplication>
#include <cerrno>
#include <cstring>

#include "app/CommandLine.h"
#include "app/EngineHost.h"
#include "app/InstanceSocket.h"
#include "app/IrMainFrame.h"
#include "app/ReadySendStore.h"
#include "app/SignalExit.h"
#include "app/StartupRules.h"
#include "control/ObjectNames.h"
#include "control/SharedObjects.h"
#include "inbox/InboxFs.h"
#include "inbox/PartialFiles.h"
#include "link/LinkDriver.h"
#include "platform/Files.h"
#include "platform/LinkSettings.h"
#include "platform/Paths.h"
#include "platform/SettingsKeys.h"
#include "ui/HelpWindow.h"
#include "ui/QtUserDisplay.h"
#include "uicore/MessageTexts.h"

namespace lumi {

namespace {

// A forwarded path is one frame's payload; a longer one cannot be forwarded.
constexpr size_t kMaxForwardedPath = kFrameMaxPayload - 1;

}  // namespace

CIrApp::CIrApp(std::string programName, std::vector<std::string> args)
    : programName_(std::move(programName)),
      args_(std::move(args)),
      profile_(paths::SettingsPath(programName_)),
      display_(std::make_unique<QtUserDisplay>([this](ProgressSide side) {
        // The progress dialogs' Cancel: WM_CANCEL_SEND / WM_CANCEL_RECEIVE.
        if (!frame_) return;
        if (side == ProgressSide::Send)
          frame_->CancelSendMessage();
        else
          frame_->CancelReceiveMessage();
      })),
      ui_(*display_, remote_) {
  LinkDriverOptions options;
  options.settingsPath = profile_.Path();
  driver_ = std::make_unique<LinkDriver>(*display_, options);
  // Start-up goes on whatever the loading gave; the engines then fail to open.
  driver_->LoadLinkDriver();
  ctx_ = std::make_unique<EngineContext>(
      EngineContext{driver_->IsOpen() ? driver_.get() : nullptr, ui_, remote_, settings_, prefs_});
  engines_ = MakeEngineHost(*ctx_);
}

CIrApp::~CIrApp() {
  frame_.reset();
  engines_.reset();
  ctx_.reset();
  // Last of all, as the driver must outlive every engine that used it.
  if (driver_) driver_->UnloadLinkDriver();
  driver_.reset();
}

void CIrApp::SetEngines(std::unique_ptr<IEngineHost> engines) {
  engines_ = std::move(engines);
}

void CIrApp::DestroyMainFrame() {
  if (!frame_) return;
  frame_->OnDestroy();
  frame_->hide();
  display_->SetMainWindow(nullptr);
  frame_.reset();
}

void CIrApp::RunMessageTest(BoxOwner owner) {
  for (int id : kMessageTestOrder) ui_.ShowMessageFor(id, owner);
}

void CIrApp::ForwardToRunningInstance(WindowClient& client) {
  // A second instance has no window: its boxes have no owner.
  SwitchKind sw = CheckSwitch(args_);
  if (sw == SwitchKind::MessageTest) {
    RunMessageTest(BoxOwner::None);
    return;
  }
  if (sw == SwitchKind::BadSwitch) {
    BoxRequest box;
    box.text = kBadSwitchText;
    box.title = MessageText(MSG_BOX_TITLE);
    box.owner = BoxOwner::None;
    display_->ShowBox(box);
  }
  for (const std::string& path : ResolveWords(args_, CurrentDirectory())) {
    if (path.size() > kMaxForwardedPath) break;
    WindowFrame f;
    f.message = WM_QUEUE_FILE;
    f.payload.assign(path.begin(), path.end());
    if (!client.Post(f)) break;
  }
}

bool CIrApp::FindInstallPath() {
  const std::string dir = paths::DataDir();
  if (!paths::EnsureDir(dir)) return false;
  settings_.InstallPath = dir;
  settings_.SessionListPath = dir + "/session.lst";
  return true;
}

void CIrApp::ReadInboxSettings() {
  const std::string root = paths::HomeRoot();
  settings_.FileDlgPath = profile_.GetString(keys::kMain, keys::kFileDlgPath, root);
  NormaliseInbox(profile_.GetString(keys::kMain, keys::kInboxDir, root + "Ir_Inbox/"), root,
                 settings_);
  const std::string& inbox = settings_.InboxDir;
  if (!files::IsDirectory(inbox)) {
    if (files::Exists(inbox)) {
      ui_.ShowMessageWithCause(MSG_INBOX_UNUSABLE, inbox + " is not a directory");
      return;
    }
    if (CreatePath(inbox) != 1) {
      ui_.ShowMessageWithCause(MSG_INBOX_UNUSABLE,
                               inbox + " cannot be made: " + std::strerror(errno));
      return;
    }
  }
  // One that another user could redirect is refused at every connection,
  // so it is reported here as well.
  std::string why;
  if (!OpenInbox(settings_, &why)) ui_.ShowMessageWithCause(MSG_INBOX_UNUSABLE, why);
}

bool CIrApp::InitInstance() {
  // The window socket is bound before the window exists, in one step with
  // the look-up of a running instance; what arrives waits until the poll
  // timer runs.
  WindowClient client;
  auto socket = std::make_unique<InstanceServer>(nullptr);
  socket->SetPaused(true);
  std::string why;
  // Fresh names for the shared objects, given to controllers beside the
  // socket before anyone can find it.
  const ObjectNames objectNames = ObjectNames::Fresh();
  auto writeNames = [&objectNames] {
    // The objects of the start before, which had no exit of its own to
    // remove them (it was killed), go first.
    std::string stale;
    if (auto previous = ReadObjectNames(WindowSocketDir(), &stale)) RemoveSharedObjects(*previous);
    std::string failed;
    if (!WriteObjectNames(WindowSocketDir(), objectNames, &failed))
      qWarning("lumisend: controllers cannot find the shared objects: %s", failed.c_str());
  };
  switch (ClaimInstance(WindowSocketPath(), client, *socket, &why, writeNames)) {
    case InstanceRole::Second:
      ForwardToRunningInstance(client);
      return false;
    case InstanceRole::Alone:
      // This instance then cannot be found by a second one, which starts on
      // its own.
      qWarning("lumisend: no window socket: %s", why.c_str());
      socket.reset();
      break;
    case InstanceRole::First:
      break;
  }

  MainFrameParts parts{settings_,  prefs_,   remote_,   ui_,
                       readySend_, profile_, *engines_, display_.get()};
  parts.link = ctx_->device;
  parts.objectNames = &objectNames;
  if (driver_ && driver_->IsOpen()) {
    parts.peers = [d = driver_.get()] { return d->Peers(); };
    parts.trustPeer = [d = driver_.get()](const std::string& name) {
      return d->Trust("peer " + name);
    };
    parts.fingerprint = driver_->Query("identity");
    while (!parts.fingerprint.empty() && parts.fingerprint.back() == '\n')
      parts.fingerprint.pop_back();
  }
  try {
    frame_ = std::make_unique<CIrMainFrame>(parts);
  } catch (const std::bad_alloc&) {
    ui_.ShowMessage(MSG_NO_MEMORY);
    return false;
  }
  display_->SetMainWindow(frame_.get());
  display_->SetChosenPeer([this] { return profile_.GetString(keys::kDriver, keys::kPeer, ""); });
  if (socket) frame_->ServeInstances(std::move(socket));
  frame_->show();

  if (!FindInstallPath()) {
    ui_.ShowMessage(MSG_REINSTALL);
    DestroyMainFrame();
    return false;
  }
  frame_->EnableDrops();
  ReadInboxSettings();
  // What an earlier run was receiving when it ended is not a file anyone
  // asked for: only its temporary file is left, and it goes before
  // anything new comes in.
  RemoveLeftPartialFiles(settings_);

  ReadySendStore store(profile_);
  readySend_.Load(store);
  frame_->ApplyOnTop();

  if (engines_->OpenServer() < 0 || engines_->OpenClient() < 0) {
    DestroyMainFrame();
    return false;
  }

  SwitchKind sw = CheckSwitch(args_);
  if (sw == SwitchKind::MessageTest) {
    RunMessageTest(BoxOwner::MainWindow);
  } else {
    if (sw == SwitchKind::BadSwitch) ui_.ShowText(kBadSwitchText);
    if (!args_.empty()) {
      for (const std::string& path : ResolveWords(args_, CurrentDirectory())) {
        if (!engines_->QueueFile(path)) {
          ui_.ShowMessage(MSG_NO_MEMORY);
          break;
        }
      }
      engines_->Start();
    }
  }

  settings_.SendUTC = profile_.GetInt(keys::kMain, keys::kSendUTC, 0);
  settings_.TimerInterval = profile_.GetInt(keys::kMain, keys::kTimerInterval, 50);
  // Either section can turn it off: the driver's section (or LXDRV_ in the
  // environment, as for every key of it) is where the other link tuning
  // lives, the main one where the engines' settings do.
  const std::string linkSrm = LinkSetting(profile_, keys::kSingleResponse);
  settings_.SingleResponse = profile_.GetInt(keys::kMain, keys::kSingleResponse, 1) != 0 &&
                                     (linkSrm.empty() || ProfileInteger(linkSrm) != 0)
                                 ? 1
                                 : 0;
  timerRead_ = true;
  if (!frame_->StartPollTimer()) {
    ui_.ShowMessage(MSG_NO_TIMER);
    DestroyMainFrame();
    return false;
  }
  if (profile_.GetString(keys::kMain, keys::kFirstTime, "").empty()) frame_->ShowHelpBeside();
  return true;
}

int CIrApp::ExitInstance() {
  profile_.WriteString(keys::kMain, keys::kFirstTime, "no");
  if (!settings_.FileDlgPath.empty())
    profile_.WriteString(keys::kMain, keys::kFileDlgPath, settings_.FileDlgPath);
  if (!settings_.InboxDir.empty())
    profile_.WriteString(keys::kMain, keys::kInboxDir, settings_.InboxDir);
  if (timerRead_) profile_.WriteInt(keys::kMain, keys::kTimerInterval, settings_.TimerInterval);
  return 0;
}

int CIrApp::Run() {
  QApplication::setQuitOnLastWindowClosed(false);
  SignalExit signalExit;
  const bool started = InitInstance();
  int code = 0;
  if (started) {
    signalExit.Watch([this] {
      if (frame_) frame_->CloseUnasked();
    });
    code = QApplication::exec();
  }
  DestroyMainFrame();
  int exitCode = ExitInstance();
  return started ? (code ? code : exitCode) : exitCode;
}

}  // namespace lumi
