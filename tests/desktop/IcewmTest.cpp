// What icewm does differently from openbox, under icewm.
#include <QTest>

#include "Desk.h"
#include "DesktopTests.h"
#include "ui/ProgressDialogs.h"

namespace lumi::test {

// icewm keeps a window above for good when it was mapped with the state.
void IcewmTest::onTopCanBeTurnedOff() {
  Desk d;
  CIrMainFrame& w = d.Show();  // OnTop defaults to 1
  QVERIFY(WaitFramed(d.x, &w));
  const WId id = w.winId();
  QTRY_VERIFY_WITH_TIMEOUT(d.x.HasState(id, "_NET_WM_STATE_ABOVE"), kSettleMs);
  for (int on : {0, 1, 0}) {
    w.OnToggleOnTop();
    QTRY_VERIFY_WITH_TIMEOUT(d.x.HasState(id, "_NET_WM_STATE_ABOVE") == (on == 1), kSettleMs);
  }
}

// Frames included, the dialog beside the window leaves its frame whole.
void IcewmTest::progressDialogsBesideTheFrameNotOverIt() {
  Desk d;
  CIrMainFrame& w = d.Show();
  QVERIFY(WaitFramed(d.x, &w));
  d.ui.OpenSendProgress(3019);
  CProgressDialog* send = d.display.ProgressDialog(ProgressSide::Send);
  QVERIFY(send);
  QVERIFY(WaitFramed(d.x, send));
  QTRY_VERIFY2_WITH_TIMEOUT(
      !Outer(d.x, send).intersects(Outer(d.x, &w)),
      qPrintable(Describe(Outer(d.x, &w)) + " / " + Describe(Outer(d.x, send))), kSettleMs);
}

}  // namespace lumi::test
