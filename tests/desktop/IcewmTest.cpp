// What icewm does differently from openbox, under icewm.
#include <QTest>
#include <algorithm>
#include <memory>

#include "Desk.h"
#include "DesktopTests.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBox.h"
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

void IcewmTest::fixedSizeWindowsNotMinimisedOrMaximised_data() {
  QTest::addColumn<QString>("window");
  for (const char* w : {"box", "progress", "about"}) QTest::newRow(w) << QString(w);
}

// A box, a progress dialog and About have a fixed size and an owner: the
// window manager offers to close or move them, never to minimise or maximise.
// (openbox offers to minimise any dialog, whatever the window asks.)
void IcewmTest::fixedSizeWindowsNotMinimisedOrMaximised() {
  QFETCH(QString, window);
  Desk d;
  CIrMainFrame& w = d.Show();
  QVERIFY(WaitFramed(d.x, &w));
  std::unique_ptr<QWidget> own;
  QWidget* shown = nullptr;
  if (window == "box") {
    BoxRequest request;
    request.title = "Lumisend Message";
    request.text = "Unable to create or access Ir_Inbox directory.";
    own = std::make_unique<CLumiBox>(request, &w);
  } else if (window == "about") {
    own = std::make_unique<CAboutDlg>(&w);
  } else {
    d.ui.OpenSendProgress(3019);
    shown = d.display.ProgressDialog(ProgressSide::Send);
  }
  if (own) {
    own->show();
    shown = own.get();
  }
  QVERIFY(shown);
  QVERIFY(WaitFramed(d.x, shown));
  // The window manager sets the list once it has taken the window over.
  QTRY_VERIFY_WITH_TIMEOUT(!d.x.AllowedActions(shown->winId()).empty(), kSettleMs);
  const std::vector<std::string> offered = d.x.AllowedActions(shown->winId());
  QString all;
  for (const std::string& a : offered) all += QString::fromStdString(a) + " ";
  for (const char* unwanted :
       {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
    QVERIFY2(std::find(offered.begin(), offered.end(), unwanted) == offered.end(), qPrintable(all));
  QVERIFY2(std::find(offered.begin(), offered.end(), "_NET_WM_ACTION_CLOSE") != offered.end(),
           qPrintable(all));
}

}  // namespace lumi::test
