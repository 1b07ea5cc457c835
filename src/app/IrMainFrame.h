#pragma once
// CIrMainFrame: Lumisend's only top-level window. A small fixed-size window
// with menu 100 and a toolbar of three buttons; it owns the poll timer, the
// window socket and the remote-control handlers, accepts dropped files and
// routes every command. The engines and the global objects belong to the
// application object and are passed in.
#include <memory>
#include <string>

#include <QMainWindow>

#include "app/SendToMenu.h"
#include "control/WindowMessages.h"
#include "platform/AppSettings.h"
#include "poll/PollLoop.h"
#include "remote/RemoteHost.h"

class QAction;
class QMenu;

namespace lumi {

class CHelpWindow;
class CInboxViewer;
class CReadySendList;
class CTransferUi;
class LinkWake;
class IEngineHost;
class IrDevice;
class ObjectNames;
class InstanceServer;
class ProfileFile;
class QtUserDisplay;
class RemoteControl;
struct RemoteState;

// Command ids of menu 100, the toolbar and the context menu.
enum CommandId : int {
  ID_VIEW_RECEIVED = 36864,
  ID_READYSEND = 36880,
  ID_SEND_FILES = 36896,
  ID_PREFERENCES = 36912,
  ID_ON_TOP = 36928,
  ID_EXPLORE = 36944,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_HELP_INDEX = 57666,
  ID_HELP_USING = 57668,
  ID_CONTEXT_HELP = 57670,
  ID_DEFAULT_HELP = 57671,
};

// System commands of the window manager that arrive as WM_SYSCOMMAND.
enum SystemCommand : int { SC_MINIMIZE = 0xF020, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };

struct MainFrameParts {
  AppSettings& settings;
  Preferences& prefs;
  RemoteState& remote;
  CTransferUi& ui;
  CReadySendList& readySend;
  ProfileFile& profile;
  IEngineHost& engines;
  QtUserDisplay* display = nullptr;  // owner of ReadySend's boxes; null in some tests
  IrDevice* link = nullptr;  // its wake-up descriptor drives the fast poll mode; may be null
  // The shared objects' names that start-up gave controllers; fresh ones
  // (that no controller knows) when null.
  const ObjectNames* objectNames = nullptr;
  // The peers the link driver knows now, for "Send To"; empty without a driver.
  PeerSource peers = {};
  // Makes a peer the driver lists known, when picked in "Send To".
  PeerTrust trustPeer = {};
  // This profile's key, shown in About; empty without one.
  std::string fingerprint = {};
};

class CIrMainFrame : public QMainWindow, public ITimer, public IRemoteHost {
  Q_OBJECT
 public:
  explicit CIrMainFrame(MainFrameParts parts);
  ~CIrMainFrame() override;

  // Start-up steps that belong to the window.
  void EnableDrops() { setAcceptDrops(true); }
  // The listening window socket, served by HandleFrame once the poll timer
  // runs.
  void ServeInstances(std::unique_ptr<InstanceServer> socket);
  bool StartPollTimer();  // false: no timer could be had
  void ApplyOnTop();

  // Commands, by id as menus, buttons and other programs give them. The
  // guarded form is the one of the context menu and WM_SYSCOMMAND: out of
  // memory shows 3037, any other failure 3062.
  void OnCommand(int id);
  void OnGuardedCommand(int id);
  void OnViewReceived();
  void OnReadySend();
  void OnSendFiles();
  void OnPreferences();
  void OnToggleOnTop();
  void OnExplore();
  void OnAbout();
  void OnHelp();
  void OnUsingHelp();
  // Dropped or forwarded paths, queued in order and followed by one Start.
  void QueueDropped(const std::vector<std::string>& paths);

  // A frame from the window socket; the result answers a sent frame.
  int64_t HandleFrame(const WindowFrame& frame);
  // The progress dialogs' Cancel buttons.
  void CancelSendMessage();
  void CancelReceiveMessage();

  // The destruction handler: shuts both engines down, saves the ReadySend
  // list and the three preferences. Runs once, at the accepted close or when
  // start-up gives up.
  void OnDestroy();
  // The close that SIGTERM and SIGINT ask for: the normal close handling,
  // position saved and window destroyed, without the question and also while
  // a controller is attached.
  void CloseUnasked();

  QMenu* ContextMenu() const { return sysMenu_; }
  QAction* OnTopAction() const { return onTopAction_; }
  CHelpWindow* HelpWindow();
  // The help contents of the first start, beside the window rather than over it.
  void ShowHelpBeside();
  void PlaceHelp();
  CInboxViewer* InboxViewer() const { return viewer_; }
  PollLoop* Poll() const { return poll_.get(); }
  static QSize ClientSize();

  // ITimer
  int Start(int id, int ms) override;
  void Stop(int id) override;

  // IRemoteHost
  void SetMainWindowEnabled(bool enabled) override { setEnabled(enabled); }
  void PostClose() override;
  Preferences& Prefs() override { return p_.prefs; }
  AppSettings& Settings() override { return p_.settings; }
  CTransferUi& Ui() override { return p_.ui; }
  SendQueue& Queue() override;
  void StartSend() override;
  void CancelSend() override;
  void CancelReceive() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  static bool AcceptAsCopy(QDropEvent* event);  // false: the drop is refused
  void BuildMenus();
  void BuildToolbar();
  void BuildContextMenu();
  void PlaceWindow();
  int AskToClose();  // the close question 3036, No the default
  QAction* Command(QMenu* menu, const char* text, int id);

  MainFrameParts p_;
  std::unique_ptr<LinkWake> linkWake_;  // outlives poll_, which watches through it
  std::unique_ptr<PollLoop> poll_;
  std::unique_ptr<InstanceServer> socket_;
  std::unique_ptr<RemoteControl> remoteControl_;
  CInboxViewer* viewer_ = nullptr;
  CHelpWindow* help_ = nullptr;
  QMenu* sysMenu_ = nullptr;
  QAction* onTopAction_ = nullptr;
  bool destroyed_ = false;
  bool unasked_ = false;
  bool placed_ = false;  // kept inside the work area at the first show
  bool framed_ = false;  // mapped and framed once: the on-top state may be set
};

}  // namespace lumi
