// Stacking and placement of the main window, the progress dialogs, the help
// window and the boxes, as the window manager reports them.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>

#include "Desk.h"
#include "DesktopTests.h"
#include "XSession.h"
#include "ui/HelpWindow.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDialogs.h"

namespace lumi::test {

namespace {

bool Apart(const QRect& a, const QRect& b) {
  return !a.isEmpty() && !b.isEmpty() && !a.intersects(b);
}

}  // namespace

void WindowsTest::onTopTogglesKeepDialogAboveItsOwner() {
  Desk d;
  CIrMainFrame& w = d.Show();  // OnTop defaults to 1
  QVERIFY(WaitFramed(d.x, &w));
  const WId id = w.winId();
  QTRY_VERIFY_WITH_TIMEOUT(d.x.HasState(id, "_NET_WM_STATE_ABOVE"), kSettleMs);
  d.ui.OpenSendProgress(3019);
  CProgressDialog* dlg = d.display.ProgressDialog(ProgressSide::Send);
  QVERIFY(dlg);
  QVERIFY(WaitFramed(d.x, dlg));

  for (int on : {0, 1}) {
    w.OnToggleOnTop();
    QCOMPARE(d.prefs.onTop, on);
    QTRY_VERIFY_WITH_TIMEOUT(d.x.HasState(id, "_NET_WM_STATE_ABOVE") == (on == 1), kSettleMs);
  }
  // The same native window all along, still shown and still the dialog's owner,
  // and the dialog above it.
  QCOMPARE(w.winId(), id);
  QVERIFY(d.x.Viewable(id));
  QCOMPARE(d.x.TransientFor(dlg->winId()), static_cast<unsigned long>(id));
  QTRY_VERIFY_WITH_TIMEOUT(
      d.x.StackIndex(id) >= 0 && d.x.StackIndex(dlg->winId()) > d.x.StackIndex(id), kSettleMs);
}

void WindowsTest::progressDialogsBesideEachOther() {
  Desk d;
  CIrMainFrame& w = d.Show();
  QVERIFY(WaitFramed(d.x, &w));
  d.ui.OpenSendProgress(3019);
  CProgressDialog* send = d.display.ProgressDialog(ProgressSide::Send);
  d.ui.OpenReceiveProgress("Ann's phone", 3020);
  CProgressDialog* receive = d.display.ProgressDialog(ProgressSide::Receive);
  QVERIFY(send && receive);
  QVERIFY(WaitFramed(d.x, send));
  QVERIFY(WaitFramed(d.x, receive));
  // Frames included: no title bar over the other's Cancel, and the main
  // window's menus and toolbar stay visible.
  QTRY_VERIFY2_WITH_TIMEOUT(
      Apart(Outer(d.x, send), Outer(d.x, receive)) && Apart(Outer(d.x, send), Outer(d.x, &w)) &&
          Apart(Outer(d.x, receive), Outer(d.x, &w)),
      qPrintable(Describe(Outer(d.x, &w)) + " / " + Describe(Outer(d.x, send)) + " / " +
                 Describe(Outer(d.x, receive))),
      kSettleMs);
  const QRect area = d.x.WorkArea();
  QVERIFY(area.contains(Outer(d.x, send)));
  QVERIFY(area.contains(Outer(d.x, receive)));
}

void WindowsTest::firstHelpBesideTheWindow() {
  Desk d;
  CIrMainFrame& w = d.Show();
  w.ShowHelpBeside();
  CHelpWindow* help = w.HelpWindow();
  QVERIFY(WaitFramed(d.x, &w));
  QVERIFY(WaitFramed(d.x, help));
  QTRY_VERIFY2_WITH_TIMEOUT(
      Apart(Outer(d.x, help), Outer(d.x, &w)),
      qPrintable(Describe(Outer(d.x, &w)) + " / " + Describe(Outer(d.x, help))), kSettleMs);
}

void WindowsTest::positionClampedWithTheFrame_data() {
  QTest::addColumn<QString>("stored");
  QTest::newRow("past the far edges") << "5000,5000";
  QTest::newRow("before the near edges") << "-500,-500";
}

void WindowsTest::positionClampedWithTheFrame() {
  QFETCH(QString, stored);
  Desk d;
  CIrMainFrame& w = d.Show("[main]\nWindowPosition=" + stored.toStdString() + "\n");
  QVERIFY(WaitFramed(d.x, &w));
  const QRect area = d.x.WorkArea();
  QVERIFY(!area.isEmpty());
  const bool far = stored.startsWith('5');
  // The whole window, frame included, in the work area, against the edge the
  // position pointed past.
  auto placed = [&] {
    const QRect r = Outer(d.x, &w);
    if (!area.contains(r)) return false;
    return far ? r.right() == area.right() && r.bottom() == area.bottom()
               : r.topLeft() == area.topLeft();
  };
  QTRY_VERIFY2_WITH_TIMEOUT(
      placed(), qPrintable(Describe(Outer(d.x, &w)) + " in " + Describe(area)), kSettleMs);
}

void WindowsTest::boxTitleNotElided_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("a word") << "Error: 5";
  QTest::newRow("one line") << "Transfer complete.";
}

void WindowsTest::boxTitleNotElided() {
  QFETCH(QString, text);
  Desk d;
  CIrMainFrame& w = d.Show();
  BoxRequest request;
  request.title = "Lumisend Message";
  request.text = text.toStdString();
  CLumiBox box(request, &w);
  box.show();
  QVERIFY(WaitFramed(d.x, &box));

  // The window manager's title bar, as its configuration draws it: the title
  // in its font, then the icon and three buttons, each a square of the title
  // bar's height with the theme's padding, and the padding at both ends.
  QFont titleFont(XSession::kTitleFont);
  titleFont.setPixelSize(XSession::kTitlePixels);
  titleFont.setBold(true);
  const QFontMetrics fm(titleFont);
  const Extents e = d.x.FrameExtents(box.winId()).value_or(Extents{});
  const int barHeight = e.top - e.bottom;  // the title bar over the lower border
  const int needed = fm.horizontalAdvance("Lumisend Message") + 4 * (barHeight + 3) + 2 * 3;
  QVERIFY2(
      Outer(d.x, &box).width() >= needed,
      qPrintable(QString("%1 wide, the title needs %2").arg(Outer(d.x, &box).width()).arg(needed)));
}

// A window at the right edge of the work area, narrower than the dialog: the
// dialog below it keeps its right edge, and Cancel, on the screen.
void WindowsTest::progressDialogInsideBesideAWindowAtTheEdge() {
  Desk d;
  CIrMainFrame& w = d.Show("[main]\nWindowPosition=5000,100\n");
  QVERIFY(WaitFramed(d.x, &w));
  const QRect area = d.x.WorkArea();
  QTRY_VERIFY_WITH_TIMEOUT(Outer(d.x, &w).right() == area.right(), kSettleMs);
  d.ui.OpenSendProgress(3019);
  CProgressDialog* send = d.display.ProgressDialog(ProgressSide::Send);
  QVERIFY(send);
  QVERIFY(WaitFramed(d.x, send));
  QVERIFY(Outer(d.x, send).width() > Outer(d.x, &w).width());
  QTRY_VERIFY2_WITH_TIMEOUT(
      area.contains(Outer(d.x, send)) && Apart(Outer(d.x, send), Outer(d.x, &w)),
      qPrintable(Describe(Outer(d.x, &w)) + " / " + Describe(Outer(d.x, send)) + " in " +
                 Describe(area)),
      kSettleMs);
}

// F1 later in a session (the first start's help long closed): beside the
// window that stays on top, not where a new window would go; Escape closes it.
void WindowsTest::helpOpenedLaterBesideTheWindow() {
  Desk d;
  CIrMainFrame& w = d.Show("[main]\nWindowPosition=0,0\nFirstTime=no\n");
  QVERIFY(WaitFramed(d.x, &w));
  w.OnHelp();
  CHelpWindow* help = w.HelpWindow();
  QVERIFY(WaitFramed(d.x, help));
  const QRect area = d.x.WorkArea();
  QTRY_VERIFY2_WITH_TIMEOUT(
      Apart(Outer(d.x, help), Outer(d.x, &w)) && area.contains(Outer(d.x, help)),
      qPrintable(Describe(Outer(d.x, &w)) + " / " + Describe(Outer(d.x, help))), kSettleMs);
  QTest::keyClick(help, Qt::Key_Escape);
  QVERIFY(!help->isVisible());
  // Opened again, it is placed again.
  w.OnHelp();
  QVERIFY(WaitFramed(d.x, help));
  QTRY_VERIFY_WITH_TIMEOUT(Apart(Outer(d.x, help), Outer(d.x, &w)), kSettleMs);
}

// Preferences centred over the main window in the work area's corner would
// start left of and above it.
void WindowsTest::dialogOverASmallerWindowAtTheEdgeStaysInside() {
  Desk d;
  CIrMainFrame& w = d.Show("[main]\nWindowPosition=-500,-500\n");
  QVERIFY(WaitFramed(d.x, &w));
  unsetenv("LUMISEND_AUTOANSWER");  // the dialog is shown
  QRect seen;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    (void)QTest::qWaitFor(
        [&] {
          seen = Outer(d.x, dialog);
          return d.x.WorkArea().contains(seen);
        },
        kSettleMs);
    dialog->reject();
  });
  w.OnPreferences();
  QVERIFY2(d.x.WorkArea().contains(seen), qPrintable(Describe(seen)));
}

}  // namespace lumi::test
