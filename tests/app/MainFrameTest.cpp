// The main window on its own, over recording engines and a recording display.
#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QToolButton>
#include <QtTest>

#include <fstream>

#include "AppTests.h"
#include "Fixtures.h"
#include "ModalDriver.h"
#include "RecordingDisplay.h"
#include "app/IrMainFrame.h"
#include "platform/ProfileFile.h"
#include "ui/InboxViewer.h"
#include "ui/ReadySendDlg.h"
#include "ui/WorkArea.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

using namespace lumi;
using lumi::test::FakeEngines;
using lumi::test::Profile;
using lumi::test::RecordingDisplay;
using lumi::test::TypeIntoNameField;
using lumi::test::WhenModal;

namespace {

// What start-up gives the window, without the application object.
struct Frame {
  Frame() : profileFile(profile.Ini()), ui(display, remote) {}
  CIrMainFrame& Make(PeerSource peers = {}, PeerTrust trust = {}) {
    MainFrameParts parts{settings, prefs, remote, ui, readySend, profileFile, engines, nullptr};
    parts.peers = std::move(peers);
    parts.trustPeer = std::move(trust);
    frame = std::make_unique<CIrMainFrame>(parts);
    return *frame;
  }
  Profile profile;
  ProfileFile profileFile;
  RecordingDisplay display;
  RemoteState remote;
  CTransferUi ui;
  AppSettings settings;
  Preferences prefs;
  CReadySendList readySend;
  FakeEngines engines;
  std::unique_ptr<CIrMainFrame> frame;
};

QStringList Texts(const QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
  return out;
}

// The action the window answered, or IgnoreAction when it refused the drop.
Qt::DropAction Drop(QWidget* target, const QList<QUrl>& urls,
                    Qt::DropActions offered = Qt::CopyAction,
                    Qt::KeyboardModifiers keys = Qt::NoModifier) {
  QMimeData data;
  data.setUrls(urls);
  QDropEvent drop(QPointF(10, 10), offered, &data, Qt::LeftButton, keys);
  // Straight to the window's handler: the application delivers a drop only
  // inside a drag it runs itself.
  static_cast<QObject*>(target)->event(&drop);
  return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

}  // namespace

void MainFrameTest::windowPosition_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("y");
  const ScreenRect area = GetWorkArea();
  const QSize size = CIrMainFrame::ClientSize();
  QTest::newRow("top left") << "-500,-500" << area.left << area.top;
  QTest::newRow("x alone") << "10" << std::max(10, area.left) << std::max(200, area.top);
  QTest::newRow("past the far edges") << "100000,100000" << area.right - size.width() - 0
                                      << -1;  // y checked against the frame's own height
}

void MainFrameTest::windowPosition() {
  QFETCH(QString, stored);
  QFETCH(int, x);
  QFETCH(int, y);
  Frame f;
  f.profile.WriteIni("[main]\nWindowPosition=" + stored.toStdString() + "\n");
  CIrMainFrame& w = f.Make();
  const ScreenRect area = GetWorkArea();
  if (y < 0) {
    QCOMPARE(w.pos().x(), area.right - w.width());
    QCOMPARE(w.pos().y(), area.bottom - w.height());
  } else {
    QCOMPARE(w.pos(), QPoint(x, y));
  }
  // Closing writes the position back.
  w.close();
  const QPoint pos = w.frameGeometry().topLeft();
  QCOMPARE(f.profile.Main("WindowPosition"),
           std::to_string(pos.x()) + "," + std::to_string(pos.y()));
}

void MainFrameTest::onTopTwo() {
  Frame f;
  f.profile.WriteIni("[main]\nOnTop=2\n");
  CIrMainFrame& w = f.Make();
  w.show();  // the state is the shown window's
  QVERIFY(!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QCOMPARE(w.OnTopAction()->text(), QString::fromUtf8(MessageText(3011)));
  w.OnTopAction()->trigger();
  QCOMPARE(f.prefs.onTop, 1);
  QVERIFY(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QCOMPARE(w.OnTopAction()->text(), QString::fromUtf8(MessageText(3012)));
  w.close();
  QCOMPARE(f.profile.Main("OnTop"), std::string("1"));
}

void MainFrameTest::contextMenuOrder() {
  Frame f;
  CIrMainFrame& w = f.Make();
  QCOMPARE(Texts(w.ContextMenu()),
           (QStringList{"Do not &keep Lumisend on top", "&View Received Items", "Send &Files...",
                        "&ReadySend...", "Send &To", "-", "&Close"}));
  // A right-click anywhere on the window opens it, on the toolbar too.
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  for (QWidget* target : {static_cast<QWidget*>(w.findChild<QToolButton*>("button36896")),
                          w.findChild<QWidget*>("toolbar300"), w.centralWidget()}) {
    QVERIFY(target);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(target, &ev);
    QVERIFY2(w.ContextMenu()->isVisible(), qPrintable(target->objectName()));
    w.ContextMenu()->hide();
  }
  // From the keyboard: the Menu key and Shift+F10, the latter also when it
  // started at a button that leaves it unhandled. Sent to the widget itself,
  // so no window needs the focus.
  for (QWidget* target : {static_cast<QWidget*>(&w),
                          static_cast<QWidget*>(w.findChild<QToolButton*>("button36896"))}) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QApplication::sendEvent(target, &key);
    QVERIFY2(w.ContextMenu()->isVisible(), qPrintable(target->objectName()));
    w.ContextMenu()->hide();
  }
  QKeyEvent plainF10(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
  QApplication::sendEvent(&w, &plainF10);
  QVERIFY(!w.ContextMenu()->isVisible());
}

void MainFrameTest::menuAndToolbar() {
  Frame f;
  CIrMainFrame& w = f.Make();
  w.show();
  QCoreApplication::processEvents();
  QCOMPARE(w.windowTitle(), QString("Lumisend"));
  QCOMPARE(w.minimumSize(), w.maximumSize());  // fixed size
  QStringList menus;
  for (QAction* a : w.menuBar()->actions()) menus << a->text() + ":" + Texts(a->menu()).join("|");
  QCOMPARE(menus, (QStringList{
                      "&File:View &Received Items|-|E&xit",
                      "&Send:&ReadySend...|-|&Files...|-|Send &To",
                      "&Options:Lumisend &Preferences...",
                      "&Help:&Lumisend Help|&Using Help|-|&About Lumisend...",
                  }));
  auto* help = w.findChild<QAction*>("action57666");
  QVERIFY(help && help->shortcut() == QKeySequence(Qt::Key_F1));
  const struct {
    const char* name;
    const char* tip;
  } buttons[] = {{"button36880", "ReadySend"},
                 {"button36896", "Send Files"},
                 {"button36864", "View Received Items"}};
  int lastX = -1;
  for (const auto& b : buttons) {
    auto* tb = w.findChild<QToolButton*>(b.name);
    QVERIFY2(tb, b.name);
    QCOMPARE(tb->toolTip(), QString(b.tip));
    QCOMPARE(tb->size(), QSize(40, 40));
    QCOMPARE(tb->iconSize(), QSize(32, 32));
    QVERIFY(tb->x() > lastX);
    lastX = tb->x();
  }
  // View Received Items is set apart to the right.
  auto* send = w.findChild<QToolButton*>("button36896");
  auto* view = w.findChild<QToolButton*>("button36864");
  QVERIFY(view->x() - send->x() >= 40 + 80);
}

void MainFrameTest::closeQuestion() {
  Frame f;
  CIrMainFrame& w = f.Make();
  w.show();
  f.ui.m_sendOpen = 1;  // a sending run is shown
  f.display.QueueBoxAnswer(IDNO);
  QVERIFY(!w.close());
  QVERIFY(w.isVisible());
  QCOMPARE(f.engines.shutdowns, 0);
  QCOMPARE(f.profile.Main("WindowPosition"), std::string("<missing>"));
  const auto& box = f.display.calls().back().box;
  QCOMPARE(box.messageId, 3036);
  QCOMPARE(box.buttons, BoxButtons::YesNo);
  QCOMPARE(box.icon, BoxIcon::Stop);
  QCOMPARE(box.title, std::string("Lumisend Message"));
  QCOMPARE(box.defaultButton, 1);  // No

  // While a controller is attached the close is ignored without a question.
  f.remote.RemoteAttached = true;
  const size_t calls = f.display.calls().size();
  QVERIFY(!w.close());
  QCOMPARE(f.display.calls().size(), calls);
  f.remote.RemoteAttached = false;

  f.display.QueueBoxAnswer(IDYES);
  QVERIFY(w.close());
  QCOMPARE(f.engines.shutdowns, 1);
  QVERIFY(f.profile.Main("WindowPosition") != "<missing>");
  QCOMPARE(f.profile.Main("PromptOnReplace"), std::string("1"));

  // The close that a signal asks for: no question, also while attached.
  Frame g;
  CIrMainFrame& v = g.Make();
  v.show();
  g.ui.m_receiveOpen = 1;
  g.remote.RemoteAttached = true;
  v.CloseUnasked();
  QVERIFY(!v.isVisible());
  QVERIFY(g.display.calls().empty());
  QCOMPARE(g.engines.shutdowns, 1);
  QVERIFY(g.profile.Main("WindowPosition") != "<missing>");
}

void MainFrameTest::droppedFiles() {
  Frame f;
  CIrMainFrame& w = f.Make();
  w.EnableDrops();
  const std::string d = f.profile.Home();
  QList<QUrl> urls;
  for (const char* n : {"c.txt", "a.txt", "b dir"}) {
    std::ofstream(d + "/" + n) << n;
    urls << QUrl::fromLocalFile(QString::fromStdString(d + "/" + n));
  }
  Drop(&w, urls);
  QCOMPARE(f.engines.queued, (std::vector<std::string>{d + "/c.txt", d + "/a.txt", d + "/b dir"}));
  QCOMPARE(f.engines.starts, 1);

  // Never answered as a Move, which tells the source to delete the originals:
  // Copy when offered, else Link, else refused.
  const struct {
    Qt::DropActions offered;
    Qt::KeyboardModifiers keys;
    Qt::DropAction answer;
  } actions[] = {{Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, Qt::CopyAction},
                 {Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, Qt::CopyAction},
                 {Qt::MoveAction | Qt::LinkAction, Qt::NoModifier, Qt::LinkAction},
                 {Qt::MoveAction, Qt::NoModifier, Qt::IgnoreAction}};
  for (const auto& a : actions) {
    f.engines.queued.clear();
    QCOMPARE(Drop(&w, urls, a.offered, a.keys), a.answer);
    QCOMPARE(f.engines.queued.size(), a.answer == Qt::IgnoreAction ? 0u : 3u);
  }

  f.engines.queued.clear();
  f.engines.starts = 1;
  f.remote.RemoteAttached = true;
  Drop(&w, urls);
  QVERIFY(f.engines.queued.empty());
  QCOMPARE(f.engines.starts, 1);
}

void MainFrameTest::queueFileFrames() {
  Frame f;
  CIrMainFrame& w = f.Make();
  auto frame = [](uint32_t msg, int64_t w, const std::string& payload = {}) {
    WindowFrame fr;
    fr.message = msg;
    fr.wParam = w;
    fr.payload.assign(payload.begin(), payload.end());
    return fr;
  };
  QCOMPARE(w.HandleFrame(frame(WM_QUEUE_FILE, 0, "/x/a")), int64_t(0));
  QCOMPARE(w.HandleFrame(frame(WM_QUEUE_FILE, 0, "")), int64_t(0));
  QCOMPARE(w.HandleFrame(frame(WM_COMMAND, ID_EXPLORE)), int64_t(0));
  QCOMPARE(w.HandleFrame(frame(0x9999, 1)), int64_t(0));
  QCOMPARE(f.engines.queued, (std::vector<std::string>{"/x/a", "explore"}));
  QCOMPARE(f.engines.starts, 2);
  f.remote.RemoteAttached = true;
  w.HandleFrame(frame(WM_QUEUE_FILE, 0, "/x/b"));
  QCOMPARE(f.engines.queued.size(), size_t(2));
  // The explore request makes no check for a controller.
  w.HandleFrame(frame(WM_SYSCOMMAND, ID_EXPLORE | 0x3));
  QCOMPARE(f.engines.queued.back(), std::string("explore"));
  // Only the system menu's own commands: the menu bar's are no system
  // commands (57665, Exit, would read as 57664, About, once masked).
  w.show();
  for (int id : {int(ID_APP_EXIT), int(ID_PREFERENCES), int(ID_APP_ABOUT)})
    w.HandleFrame(frame(WM_SYSCOMMAND, id));
  QCoreApplication::processEvents();
  QVERIFY(w.isVisible());
  QCOMPARE(f.engines.shutdowns, 0);
  QVERIFY2(f.profile.AutoAnswerLog().find("dialog\t") == std::string::npos,
           f.profile.AutoAnswerLog().c_str());  // neither About nor Preferences ran
  w.HandleFrame(frame(WM_CANCEL_SEND, 2));
  QCOMPARE(f.engines.log.back(), std::string("cancel send"));
  w.HandleFrame(frame(WM_CANCEL_RECEIVE, 2));
  QCOMPARE(f.engines.log.back(), std::string("cancel receive"));
  // The window manager's close arrives as a posted close.
  w.show();
  w.HandleFrame(frame(WM_SYSCOMMAND, SC_CLOSE));
  QTRY_VERIFY(!w.isVisible());
  QCOMPARE(f.engines.shutdowns, 1);
}

void MainFrameTest::readySendDialog() {
  Profile profile;
  RecordingDisplay display;
  RemoteState remote;
  CTransferUi ui(display, remote);
  CReadySendList list;
  list.entries = {{"/r/a", {}}, {"/r/b", "Bee"}, {"/r/c", {}}};
  std::string fileDlgPath = "/start/";
  std::vector<std::string> queued;
  ReadySendServices services;
  services.queue = [&](const ReadySendEntry& e) {
    queued.push_back(e.path);
    return true;
  };
  std::vector<std::string> picked;
  services.pickFiles = [&](QWidget*) {
    FilePick p;
    p.result = FilePick::Result::Ok;
    p.paths = picked;
    return p;
  };
  CReadySendDlg dlg(list, ui, fileDlgPath, services, nullptr);
  QListWidget* lb = dlg.List();
  QCOMPARE(lb->count(), 3);
  QCOMPARE(lb->item(1)->text(), QString("Bee"));
  QVERIFY(lb->item(0)->isSelected());

  // Delete key on entry 1, answered Yes: the entry that moved up is selected.
  lb->clearSelection();
  lb->setCurrentRow(1);
  display.QueueBoxAnswer(IDYES);
  QTest::keyClick(lb, Qt::Key_Delete);
  QCOMPARE(display.calls().back().box.title, std::string("Confirm Delete"));
  QCOMPARE(list.entries.size(), size_t(2));
  QCOMPARE(lb->item(1)->text(), QString("/r/c"));
  QVERIFY(lb->item(1)->isSelected());
  // Answered No: nothing changes.
  QTest::keyClick(lb, Qt::Key_Delete);
  QCOMPARE(list.entries.size(), size_t(2));

  // Add two files: both added, the last selected, FileDlgPath follows them.
  picked = {"/docs/x.txt", "/docs/y.txt"};
  dlg.OnAdd();
  QCOMPARE(lb->count(), 4);
  QVERIFY(lb->item(3)->isSelected() && !lb->item(1)->isSelected());
  QCOMPARE(fileDlgPath, std::string("/docs/"));

  // Name: an empty name shows the path again.
  services.runName = [](CItemNameDlg& d) {
    d.m_itemName.clear();
    return true;
  };
  lb->setCurrentRow(0);
  CReadySendDlg named(list, ui, fileDlgPath, services, nullptr);
  named.List()->setCurrentRow(0);
  list.entries[0].displayName = "Ay";
  named.OnName();
  QCOMPARE(named.List()->item(0)->text(), QString("/r/a"));

  // Send queues the selected entries in list order and closes with OK.
  lb->clearSelection();
  lb->item(3)->setSelected(true);
  lb->item(0)->setSelected(true);
  dlg.OnSend();
  QCOMPARE(queued, (std::vector<std::string>{"/r/a", "/docs/y.txt"}));
  QCOMPARE(dlg.m_queued, 2);
  QCOMPARE(dlg.result(), int(QDialog::Accepted));

  // A double-click adds the entry under the caret to the selection and sends.
  queued.clear();
  CReadySendDlg twice(list, ui, fileDlgPath, services, nullptr);
  twice.List()->clearSelection();
  twice.List()->item(0)->setSelected(true);
  twice.List()->setCurrentRow(2, QItemSelectionModel::NoUpdate);
  twice.OnDoubleClick();
  QCOMPARE(queued, (std::vector<std::string>{"/r/a", "/docs/x.txt"}));
  QCOMPARE(twice.result(), int(QDialog::Accepted));

  // A selection that fills the list stops at 50, reports it and leaves
  // FileDlgPath alone.
  while (list.entries.size() < 49) list.entries.push_back({"/f", {}});
  picked = {"/more/p.txt", "/more/q.txt"};
  CReadySendDlg filling(list, ui, fileDlgPath, services, nullptr);
  filling.OnAdd();
  QCOMPARE(filling.List()->count(), 50);
  QCOMPARE(list.entries.back().path, std::string("/more/p.txt"));
  QCOMPARE(display.calls().back().box.messageId, 3046);
  QCOMPARE(fileDlgPath, std::string("/docs/"));

  // A full list refuses Add before the file dialog opens.
  bool asked = false;
  services.pickFiles = [&](QWidget*) {
    asked = true;
    return FilePick{};
  };
  CReadySendDlg full(list, ui, fileDlgPath, services, nullptr);
  full.OnAdd();
  QVERIFY(!asked);
  QCOMPARE(display.calls().back().box.messageId, 3046);
  QCOMPARE(display.calls().back().box.owner, BoxOwner::ReadySendDialog);

  // The name box takes at most 50 characters.
  CItemNameDlg nameDlg;
  QCOMPARE(nameDlg.NameEdit()->maxLength(), 50);
}

void MainFrameTest::inboxViewerFailures() {
  Profile profile;
  RecordingDisplay display;
  RemoteState remote;
  CTransferUi ui(display, remote);
  AppSettings settings;
  settings.InboxDir = profile.Home() + "/Ir_Inbox";
  CInboxViewer viewer(settings, remote, ui);
  viewer.useFileManagerBus = false;
  struct Case {
    const char* opener;
    const char* text;
  } cases[] = {{"false", ": (1)"}, {"/nonexistent/opener", ": (-1)"}};
  for (const Case& c : cases) {
    viewer.opener = c.opener;
    const size_t before = display.calls().size();
    viewer.Run();
    QVERIFY(viewer.Busy());
    viewer.Run();  // reached again while running: returns at once
    QTRY_VERIFY(!viewer.Busy());
    QCOMPARE(display.calls().size(), before + 1);
    const BoxRequest& box = display.calls().back().box;
    QCOMPARE(box.text, std::string(MessageText(3056)) + c.text);
  }
  QVERIFY(QFileInfo(QString::fromStdString(settings.InboxDir)).isDir());
  // A working opener shows nothing; an attached controller stops the command.
  viewer.opener = "true";
  const size_t before = display.calls().size();
  viewer.Run();
  QTRY_VERIFY(!viewer.Busy());
  remote.RemoteAttached = true;
  viewer.Run();
  QVERIFY(!viewer.Busy());
  QCOMPARE(display.calls().size(), before);
}

void MainFrameTest::sendFilesDialog() {
  Frame f;
  unsetenv("LUMISEND_AUTOANSWER");  // the real dialog, driven from a timer
  const std::string d = f.profile.Home() + "/docs";
  QDir().mkpath(QString::fromStdString(d));
  for (const char* n : {"a.txt", "b.txt"}) std::ofstream(d + "/" + n) << n;
  f.settings.FileDlgPath = d + "/";
  CIrMainFrame& w = f.Make();
  QString title, caption;
  WhenModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    QVERIFY(dlg);
    title = dlg->windowTitle();
    caption = dlg->labelText(QFileDialog::Accept);
    TypeIntoNameField(dlg, "\"a.txt\" \"b.txt\"");
  });
  w.OnCommand(ID_SEND_FILES);
  QCOMPARE(title, QString("Send Files"));
  QCOMPARE(caption, QString("&Send"));
  QCOMPARE(f.engines.queued, (std::vector<std::string>{d + "/a.txt", d + "/b.txt"}));
  QCOMPARE(f.engines.starts, 1);
  QCOMPARE(f.settings.FileDlgPath, d + "/");

  // Cancel queues nothing and shows nothing.
  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  w.OnCommand(ID_SEND_FILES);
  QCOMPARE(f.engines.queued.size(), size_t(2));
  QVERIFY(f.display.calls().empty());
}

// "Send To" in the Send menu and the right-click menu: "Any peer nearby",
// then the peers the driver knows now; the choice is Peer in [lxdrv], and a
// chosen peer that is gone stays shown as chosen.
// Network peers in "Send To": a name that would turn text around is shown
// with that made visible; a known nickname under another key is refused
// with a box; a peer new to the user is chosen, and made known, only once
// the user has seen its code and said OK.
void MainFrameTest::sendToStrangers() {
  Frame f;
  const std::string fp(64, 'c');
  std::vector<DriverPeer> around = {
      {"\xE2\x80\xAEgnp.exe", "tcp", "192.0.2.3:6500", "discovered", false, fp, "new", "123456"},
      {"alice", "tcp", "192.0.2.3:6501", "discovered", false, fp, "changed", ""},
      {"bob", "tcp", "192.0.2.2:6500", "discovered", false, std::string(64, 'b'), "new", "654321"}};
  std::vector<std::string> trusted;
  CIrMainFrame& w = f.Make([&] { return around; },
                           [&](const std::string& name) {
                             trusted.push_back(name);
                             return true;
                           });
  auto* bar = w.menuBar()->findChild<SendToMenu*>("sendTo");
  QVERIFY(bar);
  bar->Refill();
  QCOMPARE(Texts(bar),
           QStringList({"&Any peer nearby", "-", QString::fromUtf8("\uFFFDgnp.exe (tcp)"),
                        "alice (tcp, another key)", "bob (tcp)"}));

  bar->findChild<QAction*>("sendTo:alice")->trigger();
  QCOMPARE(f.profileFile.GetString("lxdrv", "Peer", "none"), std::string("none"));
  QVERIFY(trusted.empty());
  QCOMPARE(f.display.BoxTexts().back(),
           std::string("This peer is not the one you know by that name: it shows another key.\n"
                       "Nothing was sent to it."));

  f.display.QueueBoxAnswer(IDCANCEL);
  bar->findChild<QAction*>("sendTo:bob")->trigger();
  QCOMPARE(f.profileFile.GetString("lxdrv", "Peer", "none"), std::string("none"));
  QVERIFY(trusted.empty());
  QCOMPARE(f.display.BoxTexts().back(),
           std::string("bob is new to you. Its code is 654 321.\nWhen it asks about your files, it "
                       "shows the same code if it is who it says."));

  f.display.QueueBoxAnswer(IDOK);
  bar->findChild<QAction*>("sendTo:bob")->trigger();
  QCOMPARE(f.profileFile.GetString("lxdrv", "Peer", "none"), std::string("bob"));
  QCOMPARE(trusted, std::vector<std::string>{"bob"});
}

void MainFrameTest::sendToChoice() {
  Frame f;
  std::vector<DriverPeer> known = {{"alpha", "tcp", "192.0.2.1:6500", "discovered", false},
                                   {"phone", "bluetooth", "AA:BB:CC:DD:EE:FF", "paired", false},
                                   {"alpha", "tcp", "192.0.2.7:6500", "discovered", false}};
  CIrMainFrame& w = f.Make([&] { return known; });
  auto* bar = w.menuBar()->findChild<SendToMenu*>("sendTo");
  auto* context = w.ContextMenu()->findChild<SendToMenu*>("sysSendTo");
  QVERIFY(bar && context);
  const auto checked = [](SendToMenu* m) {
    m->Refill();
    QStringList out;
    for (QAction* a : m->actions()) {
      if (a->isChecked()) out << a->text();
    }
    return out;
  };
  bar->Refill();
  QCOMPARE(Texts(bar), QStringList({"&Any peer nearby", "-", "alpha (tcp)", "phone (bluetooth)"}));
  QCOMPARE(checked(bar), QStringList{"&Any peer nearby"});

  QCOMPARE(bar->title(), QString("Send &To"));
  bar->findChild<QAction*>("sendTo:phone")->trigger();
  QCOMPARE(f.profileFile.GetString("lxdrv", "Peer", ""), std::string("phone"));
  QCOMPARE(checked(context), QStringList{"phone (bluetooth)"});
  // The item that opens either menu names the choice.
  QCOMPARE(bar->title(), QString("Send &To: phone"));
  emit w.ContextMenu()->aboutToShow();
  QCOMPARE(context->title(), QString("Send &To: phone"));

  known.erase(known.begin() + 1);  // the phone went away
  QCOMPARE(checked(bar), QStringList{"phone (not found now)"});

  context->findChild<QAction*>("sendToAny")->trigger();
  QCOMPARE(f.profileFile.GetString("lxdrv", "Peer", "none"), std::string("none"));
  QCOMPARE(checked(bar), QStringList{"&Any peer nearby"});
  QCOMPARE(context->title(), QString("Send &To"));
}

// Opened by the keyboard (Right on the item), the highlight is on the chosen
// peer, so that Return keeps the choice instead of going back to any peer.
void MainFrameTest::sendToByKeyboardKeepsTheChoice() {
  Frame f;
  f.profile.WriteIni("[lxdrv]\nPeer=phone\n");
  std::vector<DriverPeer> known = {{"alpha", "tcp", "192.0.2.1:6500", "discovered", false},
                                   {"phone", "bluetooth", "AA:BB:CC:DD:EE:FF", "paired", false}};
  CIrMainFrame& w = f.Make([&] { return known; });
  w.show();
  auto* sendTo = w.menuBar()->findChild<SendToMenu*>("sendTo");
  auto* send = qobject_cast<QMenu*>(sendTo->parent());
  QVERIFY(send);
  send->popup(w.mapToGlobal(QPoint(0, 0)));
  QTRY_VERIFY(send->isVisible());
  send->setActiveAction(sendTo->menuAction());
  QTest::keyClick(send, Qt::Key_Right);
  QTRY_VERIFY(sendTo->isVisible());
  QTRY_COMPARE(sendTo->activeAction(), sendTo->findChild<QAction*>("sendTo:phone"));
  QTest::keyClick(sendTo, Qt::Key_Return);
  QCOMPARE(f.profileFile.GetString("lxdrv", "Peer", ""), std::string("phone"));
}
