#include "remote/RemoteControl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "control/SharedObjects.h"
#include "inbox/InboxFs.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

namespace lumi {

RemoteControl::~RemoteControl() {
  // The engines may outlive us; they must not publish into closed views.
  if (remote_.shared == &blocks_) remote_.shared = nullptr;
}

int64_t RemoteControl::Handle(uint32_t message, int64_t wParam, int64_t lParam) {
  switch (message) {
    case WM_REMOTE_ATTACH:
      return Attach(wParam, lParam);
    case WM_REMOTE_DETACH:
      return Detach();
    case WM_REMOTE_QUERY:
      return Query();
    case WM_REMOTE_GET_OPTIONS:
      return GetOptions();
    case WM_REMOTE_SET_OPTIONS:
      return SetOptions();
    case WM_REMOTE_GET_INBOX:
      return GetInbox();
    case WM_REMOTE_SET_INBOX:
      return SetInbox();
    case WM_REMOTE_SEND_FILE:
      return SendFile();
    case WM_REMOTE_CANCEL_SEND:
      return CancelSend();
    case WM_REMOTE_CANCEL_RECEIVE:
      return CancelReceive();
    case WM_REMOTE_GET_CLIENT_STATUS:
      return GetStatus(Side::Client);
    case WM_REMOTE_GET_SERVER_STATUS:
      return GetStatus(Side::Server);
    case WM_REMOTE_CLOSE:
      return Close();
    default:
      return -1;
  }
}

void RemoteControl::CloseAll() {
  blocks_.Close();
  blocks_.CloseEvent(Side::Client);
  blocks_.CloseEvent(Side::Server);
}

// Opens or closes one side's event as the controller asked. A missing event
// only means no signal; one that is not safe to use fails the attach.
bool RemoteControl::UseEvent(Side side, bool wanted) {
  if (!wanted) {
    blocks_.CloseEvent(side);
    return true;
  }
  return blocks_.OpenEvent(side) != NamedEvent::OpenResult::Refused;
}

// A refused attach always ends detached, as a detach leaves it: its result 1
// tells the controller that Lumisend is not under its control, so neither the
// window nor the engines may stay in remote mode, and nothing half-opened
// stays behind for a later attach to pick up.
int64_t RemoteControl::Attach(int64_t wParam, int64_t lParam) {
  if (host_.Ui().IsBusy()) return REMOTE_BUSY;
  bool ok = remote_.RemoteAttached || blocks_.Open();
  ok = ok && UseEvent(Side::Client, wParam != 0);
  ok = ok && UseEvent(Side::Server, lParam != 0);
  if (!ok) {
    LeaveRemoteMode();
    return REMOTE_FAILED;
  }
  remote_.RemoteAttached = true;
  remote_.shared = &blocks_;
  host_.SetMainWindowEnabled(false);
  return REMOTE_OK;
}

void RemoteControl::LeaveRemoteMode() {
  remote_.shared = nullptr;
  CloseAll();
  host_.SetMainWindowEnabled(true);
  remote_.RemoteAttached = false;
}

void RemoteControl::RemoveObjects() {
  remote_.shared = nullptr;
  CloseAll();
  RemoveSharedObjects(blocks_.Names());
}

// The attach the objects served is over: they go with it, so that nothing is
// left in /dev/shm once the controller is done (the next attach brings its
// own). One that was refused leaves them to the controller, to try again.
int64_t RemoteControl::Detach() {
  if (host_.Ui().IsBusy()) return REMOTE_BUSY;
  LeaveRemoteMode();
  RemoveSharedObjects(blocks_.Names());
  return REMOTE_OK;
}

int64_t RemoteControl::Query() {
  return remote_.RemoteAttached ? 1 : 0;
}

int64_t RemoteControl::GetOptions() {
  std::optional<ControlBlock> control = blocks_.Control();
  if (!control) return REMOTE_FAILED;
  const Preferences& prefs = host_.Prefs();
  uint32_t options = 0;
  if (prefs.onTop) options |= RO_ONTOP;
  if (prefs.promptOnRcv) options |= RO_PROMPT_RCV;
  if (prefs.promptOnReplace) options |= RO_PROMPT_REPLACE;
  control->setOptions(options);
  return REMOTE_OK;
}

int64_t RemoteControl::SetOptions() {
  std::optional<ControlBlock> control = blocks_.Control();
  if (!control) return REMOTE_FAILED;
  if (host_.Ui().IsReceiving()) return REMOTE_BUSY;
  uint32_t options = control->options();
  Preferences& prefs = host_.Prefs();
  prefs.onTop = (options & RO_ONTOP) ? 1 : 0;
  prefs.promptOnRcv = (options & RO_PROMPT_RCV) ? 1 : 0;
  prefs.promptOnReplace = (options & RO_PROMPT_REPLACE) ? 1 : 0;
  return REMOTE_OK;
}

int64_t RemoteControl::GetInbox() {
  std::optional<ControlBlock> control = blocks_.Control();
  if (!control) return REMOTE_FAILED;
  control->setPath(host_.Settings().InboxDir);
  return REMOTE_OK;
}

int64_t RemoteControl::SetInbox() {
  std::optional<ControlBlock> control = blocks_.Control();
  if (!control) return REMOTE_FAILED;
  if (host_.Ui().IsReceiving()) return REMOTE_BUSY;
  std::string path = control->path();
  if (path.empty() || path[0] != '/') return REMOTE_FAILED;

  AppSettings& settings = host_.Settings();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  settings.InboxDir = path;
  // "//" loses one '/' and becomes the root, whose prefix is itself.
  settings.InboxPrefix = path == "/" ? path : path + "/";

  // An inbox that another user could redirect would be refused at every
  // connection; it is reported as unusable at once.
  struct stat st;
  std::string why;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      why = path + " is not a directory";
    else if (OpenInbox(settings, &why))
      return REMOTE_OK;
  } else if (errno != ENOENT || CreatePath(path) != 1) {
    why = path + " cannot be made: " + std::strerror(errno);
  } else if (OpenInbox(settings, &why)) {
    return REMOTE_OK;
  }
  host_.Ui().ShowMessageWithCause(MSG_INBOX_UNUSABLE, why);
  return REMOTE_FAILED;
}

int64_t RemoteControl::CancelSend() {
  host_.CancelSend();
  return REMOTE_OK;
}

int64_t RemoteControl::CancelReceive() {
  host_.CancelReceive();
  return REMOTE_OK;
}

// The first request after a publication leaves the published snapshot in the
// view; later ones copy the engine's current record, progress included.
int64_t RemoteControl::GetStatus(Side side) {
  if (!blocks_.HasView(side)) return REMOTE_FAILED;
  bool& published = remote_.Published(side);
  if (published)
    published = false;
  else
    blocks_.WriteView(side, remote_.Record(side));
  return REMOTE_OK;
}

int64_t RemoteControl::Close() {
  if (host_.Ui().IsBusy()) return REMOTE_BUSY;
  host_.PostClose();
  return REMOTE_OK;
}

}  // namespace lumi
