#include "app/IrMainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include "app/EngineHost.h"
#include "app/InstanceSocket.h"
#include "app/LinkWake.h"
#include "app/ReadySendStore.h"
#include "app/StartupRules.h"
#include "platform/ProfileFile.h"
#include "platform/SettingsKeys.h"
#include "status/StatusRecords.h"
#include "ui/HelpWindow.h"
#include "ui/Icons.h"
#include "ui/InboxViewer.h"
#include "ui/WorkArea.h"
#include "uicore/MessageTexts.h"
#include "uicore/ReadySendList.h"
#include "uicore/TransferUi.h"

#include "remote/RemoteControl.h"

namespace lumi {

namespace {

// The client area of the window, as the toolbar needs it, and the margin the
// window keeps below it.
constexpr int kClientWidth = 235;
constexpr int kClientHeight = 43;
constexpr int kBottomMargin = 5;

// Images by toolbar order: ReadySend, Send Files, View Received Items.
QIcon ToolbarIcon(int image) {
  static const std::vector<QPixmap> strip = ToolbarImages();  // View Received first
  static const int order[] = {1, 2, 0};
  if (strip.size() == 3) return QIcon(strip[size_t(order[image])]);
  return QIcon();
}

}  // namespace

QSize CIrMainFrame::ClientSize() {
  return QSize(kClientWidth, kClientHeight + kBottomMargin);
}

CIrMainFrame::CIrMainFrame(MainFrameParts parts) : QMainWindow(nullptr), p_(parts) {
  setObjectName("mainFrame");
  setWindowTitle(QString::fromUtf8(MessageText(MSG_APP_TITLE)));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  BuildMenus();
  BuildToolbar();
  BuildContextMenu();
  setFixedSize(QSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight + kBottomMargin));
  PlaceWindow();

  p_.prefs.promptOnRcv = p_.profile.GetInt(keys::kMain, keys::kPromptOnRcv, 0);
  p_.prefs.promptOnReplace = p_.profile.GetInt(keys::kMain, keys::kPromptOnReplace, 1);
  p_.prefs.onTop = p_.profile.GetInt(keys::kMain, keys::kOnTop, 1);
  ApplyOnTop();
  viewer_ = new CInboxViewer(p_.settings, p_.remote, p_.ui, this);
  remoteControl_ = std::make_unique<RemoteControl>(
      *this, p_.remote, p_.objectNames ? *p_.objectNames : ObjectNames::Fresh());
}

CIrMainFrame::~CIrMainFrame() {
  OnDestroy();
  poll_.reset();
  socket_.reset();
}

QAction* CIrMainFrame::Command(QMenu* menu, const char* text, int id) {
  QAction* a = menu->addAction(QString::fromUtf8(text));
  a->setObjectName(QString("action%1").arg(id));
  a->setData(id);
  connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  return a;
}

void CIrMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("menu100");
  QMenu* file = bar->addMenu("&File");
  Command(file, "View &Received Items", ID_VIEW_RECEIVED);
  file->addSeparator();
  Command(file, "E&xit", ID_APP_EXIT);
  QMenu* send = bar->addMenu("&Send");
  Command(send, "&ReadySend...", ID_READYSEND);
  send->addSeparator();
  Command(send, "&Files...", ID_SEND_FILES);
  send->addSeparator();
  send->addMenu(new SendToMenu(p_.profile, p_.peers, send, &p_.ui, p_.trustPeer));
  QMenu* options = bar->addMenu("&Options");
  Command(options, "Lumisend &Preferences...", ID_PREFERENCES);
  QMenu* help = bar->addMenu("&Help");
  Command(help, "&Lumisend Help", ID_HELP_INDEX)->setShortcut(QKeySequence(Qt::Key_F1));
  Command(help, "&Using Help", ID_HELP_USING);
  help->addSeparator();
  Command(help, "&About Lumisend...", ID_APP_ABOUT);
}

void CIrMainFrame::BuildToolbar() {
  auto* tb = new QToolBar(this);
  tb->setObjectName("toolbar300");
  tb->setMovable(false);
  tb->setFloatable(false);
  tb->setIconSize(QSize(32, 32));
  // A right-click on the toolbar reaches the window's own context menu, which
  // stands in for the library's toolbar menu.
  tb->setContextMenuPolicy(Qt::DefaultContextMenu);
  tb->setStyleSheet("QToolBar { border: 0px; spacing: 0px; padding: 0px; }");
  // Separators of 8 pixels: one before each of the first two buttons and
  // eleven that set View Received Items apart to the right.
  auto gap = [tb](int count) {
    auto* w = new QWidget(tb);
    w->setFixedSize(8 * count, 40);
    tb->addWidget(w);
  };
  struct Button {
    int id, image;
    const char* tip;
  };
  const Button buttons[] = {{ID_READYSEND, 0, "ReadySend"},
                            {ID_SEND_FILES, 1, "Send Files"},
                            {ID_VIEW_RECEIVED, 2, "View Received Items"}};
  const int gaps[] = {1, 1, 11};
  for (int i = 0; i < 3; ++i) {
    gap(gaps[i]);
    auto* b = new QToolButton(tb);
    b->setObjectName(QString("button%1").arg(buttons[i].id));
    b->setIcon(ToolbarIcon(buttons[i].image));
    b->setIconSize(QSize(32, 32));
    b->setFixedSize(40, 40);
    b->setToolTip(buttons[i].tip);
    b->setAutoRaise(true);
    const int id = buttons[i].id;
    connect(b, &QToolButton::clicked, this, [this, id] { OnCommand(id); });
    tb->addWidget(b);
  }
  addToolBar(Qt::TopToolBarArea, tb);
  auto* centre = new QWidget(this);
  centre->setObjectName("client");
  setCentralWidget(centre);
}

void CIrMainFrame::BuildContextMenu() {
  // The window manager's menu cannot be extended, so these are the items that
  // the window adds to it, in that menu's order.
  sysMenu_ = new QMenu(this);
  sysMenu_->setObjectName("systemMenu");
  onTopAction_ = new QAction(sysMenu_);
  onTopAction_->setObjectName(QString("action%1").arg(ID_ON_TOP));
  onTopAction_->setData(int(ID_ON_TOP));
  connect(onTopAction_, &QAction::triggered, this, [this] { OnGuardedCommand(ID_ON_TOP); });
  sysMenu_->addAction(onTopAction_);
  const struct {
    int text, id;
  } items[] = {{MSG_VIEW_RECEIVED, ID_VIEW_RECEIVED},
               {MSG_SEND_FILES, ID_SEND_FILES},
               {MSG_READYSEND, ID_READYSEND}};
  for (const auto& item : items) {
    QAction* a = sysMenu_->addAction(QString::fromUtf8(MessageText(item.text)));
    a->setObjectName(QString("sys%1").arg(item.id));
    a->setData(item.id);
    const int id = item.id;
    connect(a, &QAction::triggered, this, [this, id] { OnGuardedCommand(id); });
  }
  auto* sendTo = new SendToMenu(p_.profile, p_.peers, sysMenu_, &p_.ui, p_.trustPeer);
  sendTo->setObjectName("sysSendTo");
  sysMenu_->addMenu(sendTo);
  sysMenu_->addSeparator();
  QAction* close = sysMenu_->addAction("&Close");
  close->setObjectName("sysClose");
  connect(close, &QAction::triggered, this, [this] { this->close(); });
}

void CIrMainFrame::PlaceWindow() {
  int x = std::atoi(MessageText(MSG_WINDOW_X));
  int y = std::atoi(MessageText(MSG_WINDOW_Y));
  const std::string def = std::to_string(x) + "," + std::to_string(y);
  ScanWindowPosition(p_.profile.GetString(keys::kMain, keys::kWindowPosition, def), x, y);
  const QSize size = this->size();
  const ScreenRect area = GetWorkArea();
  ClampToWorkArea(x, y, size.width(), size.height(),
                  Rect{area.left, area.top, area.right, area.bottom});
  move(x, y);
}

void CIrMainFrame::ApplyOnTop() {
  const bool on = p_.prefs.onTop == 1;
  onTopAction_->setText(QString::fromUtf8(MessageText(on ? MSG_NOT_ON_TOP : MSG_KEEP_ON_TOP)));
  Qt::WindowFlags flags = windowFlags();
  // A window mapped with the state is kept above for good by some window
  // managers (icewm ignores the requests to end it): the window is mapped
  // without it, and it is added once the window is framed.
  flags.setFlag(Qt::WindowStaysOnTopHint, on && framed_);
  if (QWindow* handle = windowHandle()) {
    // Setting the flag on the widget would make a new native window, and the
    // progress dialogs would stay owned by the destroyed one; the same window
    // is restacked instead, without being moved or sized.
    if (handle->flags() == flags && windowFlags() == flags) return;
    overrideWindowFlags(flags);
    handle->setFlags(flags);
    return;
  }
  setWindowFlags(flags);
}

void CIrMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (placed_) return;
  placed_ = true;
  // The position was kept inside the work area with the client's size; the
  // frame is known only now, and the whole window has to fit.
  WhenFramed(this, nullptr, [this] {
    KeepInsideWorkArea(this);
    framed_ = true;
    ApplyOnTop();
  });
}

void CIrMainFrame::ShowHelpBeside() {
  PlaceHelp();
  HelpWindow()->ShowContents();
}

void CIrMainFrame::PlaceHelp() {
  // Opened anew beside the window, never over it (it is kept on top) nor
  // where the window system puts a new window.
  CHelpWindow* help = HelpWindow();
  if (!help->isVisible()) ShowBeside(help, this);
}

void CIrMainFrame::OnToggleOnTop() {
  p_.prefs.onTop = p_.prefs.onTop == 1 ? 0 : 1;
  ApplyOnTop();
}

void CIrMainFrame::ServeInstances(std::unique_ptr<InstanceServer> socket) {
  socket_ = std::move(socket);
  socket_->SetPaused(true);  // until the poll timer runs
  socket_->SetHandler([this](const WindowFrame& f) { return HandleFrame(f); });
}

bool CIrMainFrame::StartPollTimer() {
  IEngineHost& e = p_.engines;
  poll_ = std::make_unique<PollLoop>(
      [&e](bool timed) { e.StepClient(timed); }, [&e](bool) { e.StepServer(); }, *this,
      p_.settings.TimerInterval, [&e] { e.CancelSend(); }, [&e] { e.CancelReceive(); });
  linkWake_ = std::make_unique<LinkWake>(p_.link);
  linkWake_->SetLoop(poll_.get());
  poll_->SetWake(linkWake_.get(), linkWake_.get());
  poll_->SetWaits([&e] { return e.Waits(); });
  if (!poll_->Start()) return false;
  if (socket_) socket_->SetPaused(false);
  return true;
}

int CIrMainFrame::Start(int, int ms) {
  // A coarse timer may fire up to 5 % early; a period is a lower bound here.
  return startTimer(ms < 0 ? 0 : ms, Qt::PreciseTimer);
}

void CIrMainFrame::Stop(int id) {
  if (id > 0) killTimer(id);
}

void CIrMainFrame::timerEvent(QTimerEvent* event) {
  if (poll_) poll_->OnTimer(event->timerId());
}

void CIrMainFrame::closeEvent(QCloseEvent* event) {
  if (p_.ui.IsBusy() && !unasked_) {
    if (p_.remote.RemoteAttached || AskToClose() != IDYES) {
      event->ignore();
      return;
    }
  }
  const QPoint pos = frameGeometry().topLeft();
  p_.profile.WriteString(keys::kMain, keys::kWindowPosition,
                         std::to_string(pos.x()) + "," + std::to_string(pos.y()));
  event->accept();
  OnDestroy();
  if (help_) help_->close();
  // The program ends with this window, whatever other windows are open.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

int CIrMainFrame::AskToClose() {
  BoxRequest box;
  box.messageId = MSG_CLOSE_WHILE_ACTIVE;
  box.text = MessageText(MSG_CLOSE_WHILE_ACTIVE);
  box.title = MessageText(MSG_BOX_TITLE);
  box.buttons = BoxButtons::YesNo;
  box.icon = BoxIcon::Stop;
  box.defaultButton = 1;  // No
  return p_.ui.Display().ShowBox(box);
}

void CIrMainFrame::CloseUnasked() {
  unasked_ = true;
  close();
}

void CIrMainFrame::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (poll_) {
    if (poll_->timerId()) killTimer(poll_->timerId());
    poll_.reset();
  }
  p_.engines.Shutdown();
  if (remoteControl_) remoteControl_->RemoveObjects();
  ReadySendStore store(p_.profile);
  p_.readySend.Save(store);
  p_.profile.WriteInt(keys::kMain, keys::kPromptOnRcv, p_.prefs.promptOnRcv);
  p_.profile.WriteInt(keys::kMain, keys::kPromptOnReplace, p_.prefs.promptOnReplace);
  p_.profile.WriteInt(keys::kMain, keys::kOnTop, p_.prefs.onTop);
}

void CIrMainFrame::contextMenuEvent(QContextMenuEvent* event) {
  sysMenu_->popup(event->globalPos());
}

void CIrMainFrame::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 is the keyboard's other way to the right-click menu; the
  // platform turns only the Menu key into a context menu event. A key the
  // buttons and the toolbar leave unhandled ends here.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    const QWidget* at = focusWidget() ? focusWidget() : this;
    const QPoint centre = at->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at->mapTo(this, centre),
                           at->mapToGlobal(centre));
    contextMenuEvent(&menu);
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

CHelpWindow* CIrMainFrame::HelpWindow() {
  if (!help_) help_ = new CHelpWindow(this);
  return help_;
}

void CIrMainFrame::PostClose() {
  QTimer::singleShot(0, this, [this] { close(); });
}

}  // namespace lumi
