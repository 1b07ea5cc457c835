// Stacking and placement of the main window, the progress dialogs, the help
// window and the boxes, as the window manager reports them.
#include <QFont>
#include <QFontMetrics>
#include <QTest>

#include "Desk.h"
#include "DesktopTests.h"
#include "XSession.h"
#include "ui/HelpWindow.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDialogs.h"

namespace lumi::test {

namespace {

constexpr int kSettleMs = 15000;  // safety net for what the window manager does next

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

}  // namespace lumi::test
