// The windows at scale 2 (QT_SCALE_FACTOR), under openbox.
#include <QTest>

#include "Desk.h"
#include "DesktopTests.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDialogs.h"

namespace lumi::test {

// The question's icon is drawn for the screen it is on, not for one at
// scale 1 and stretched.
void ScaledTest::boxIconDrawnForTheScreen() {
  Desk d;
  CIrMainFrame& w = d.Show();
  QVERIFY(WaitFramed(d.x, &w));
  BoxRequest request;
  request.title = "Lumisend Message";
  request.text = "Closing while a connection is active is not recommended.";
  request.buttons = BoxButtons::YesNo;
  request.icon = BoxIcon::Stop;
  CLumiBox box(request, &w);
  box.show();
  QVERIFY(WaitFramed(d.x, &box));
  QCOMPARE(box.devicePixelRatio(), 2.0);
  QCOMPARE(box.iconPixmap().devicePixelRatio(), 2.0);
}

// A dialog twice as large still starts inside the work area, beside the
// window where it was placed.
void ScaledTest::progressDialogInsideTheWorkArea() {
  Desk d;
  CIrMainFrame& w = d.Show("[main]\nWindowPosition=200,0\n");
  QVERIFY(WaitFramed(d.x, &w));
  d.ui.OpenSendProgress(3019);
  d.ui.OpenReceiveProgress("Ann's phone", 3020);
  for (ProgressSide side : {ProgressSide::Send, ProgressSide::Receive}) {
    CProgressDialog* dlg = d.display.ProgressDialog(side);
    QVERIFY(dlg);
    QVERIFY(WaitFramed(d.x, dlg));
    QTRY_VERIFY2_WITH_TIMEOUT(
        d.x.WorkArea().contains(Outer(d.x, dlg)),
        qPrintable(Describe(Outer(d.x, dlg)) + " in " + Describe(d.x.WorkArea())), kSettleMs);
  }
}

}  // namespace lumi::test
