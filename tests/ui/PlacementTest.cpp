#include <QTest>

#include "UiTests.h"
#include "ui/Placement.h"
#include "ui/ProgressDialogs.h"
#include "ui/QtUserDisplay.h"
#include "ui/WorkArea.h"
#include "uicore/TransferUi.h"

// Needed for these types to travel through the test table's columns; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(lumi::ScreenRect)
Q_DECLARE_METATYPE(lumi::ScreenPoint)

namespace lumi::test {

namespace {

// A 100 x 50 dialog beside a 100 x 50 other in a 640 x 480 work area at 0,0.
constexpr ScreenRect kDialog{0, 0, 100, 50};
constexpr ScreenRect kArea{0, 0, 640, 480};

}  // namespace

void PlacementTest::placeBeside_data() {
  QTest::addColumn<ScreenRect>("other");
  QTest::addColumn<ScreenPoint>("expected");
  QTest::newRow("below") << ScreenRect{200, 100, 300, 150} << ScreenPoint{200, 150};
  QTest::newRow("below, touching the bottom")
      << ScreenRect{200, 380, 300, 430} << ScreenPoint{200, 430};
  // The side is chosen as before; along that side the dialog moves as far as
  // it must to keep every edge inside the work area.
  QTest::newRow("below, an other narrower at the right edge")
      << ScreenRect{580, 100, 640, 150} << ScreenPoint{540, 150};
  QTest::newRow("below, an other partly off the left edge")
      << ScreenRect{-20, 100, 80, 150} << ScreenPoint{0, 150};
  QTest::newRow("right, an other past the bottom")
      << ScreenRect{200, 431, 300, 481} << ScreenPoint{300, 430};
  QTest::newRow("right, touching the edge")
      << ScreenRect{440, 431, 540, 481} << ScreenPoint{540, 430};
  QTest::newRow("left") << ScreenRect{541, 431, 641, 481} << ScreenPoint{441, 430};
  QTest::newRow("left, touching the edge") << ScreenRect{100, 431, 600, 481} << ScreenPoint{0, 430};
  QTest::newRow("above") << ScreenRect{99, 431, 600, 481} << ScreenPoint{99, 381};
  QTest::newRow("above, no room there either")
      << ScreenRect{-10, 10, 650, 480} << ScreenPoint{0, 0};
}

void PlacementTest::placeBeside() {
  QFETCH(ScreenRect, other);
  QFETCH(ScreenPoint, expected);
  QCOMPARE(PlaceBesidePosition(kDialog, other, kArea), expected);
}

void PlacementTest::secondDialogGoesBelowTheFirst() {
  RemoteState remote;
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  CTransferUi ui(display, remote);

  ui.OpenReceiveProgress("Peer", 3020);
  CProgressDialog* recv = display.ProgressDialog(ProgressSide::Receive);
  recv->move(40, 30);
  QVERIFY(QTest::qWaitForWindowExposed(recv));
  // Read after the window is exposed and before the second one opens, since the second is placed
  // from this rectangle.
  const ScreenRect first = WindowRect(recv);

  ui.OpenSendProgress(3019);
  CProgressDialog* send = display.ProgressDialog(ProgressSide::Send);
  QVERIFY(QTest::qWaitForWindowExposed(send));
  const ScreenRect area = GetWorkArea();
  // The expectation below holds only if there is room under the first dialog, so that is verified
  // first.
  QVERIFY2(first.bottom + send->frameGeometry().height() <= area.bottom,
           "the offscreen screen leaves room below");
  QCOMPARE(send->frameGeometry().topLeft(), QPoint(first.left, first.bottom));
  QCOMPARE(recv->frameGeometry().topLeft(), QPoint(40, 30));
}

// A usable answer is kept and the screen is not asked again; without one, the fixed fallback
// rectangle is returned.
void PlacementTest::workAreaAskedOnce() {
  WorkAreaCache cache;
  int asked = 0;
  auto screen = [&]() -> std::optional<ScreenRect> {
    ++asked;
    return ScreenRect{0, 0, 1024, 740};
  };
  QCOMPARE(cache.Get(screen), (ScreenRect{0, 0, 1024, 740}));
  QCOMPARE(cache.Get(screen), (ScreenRect{0, 0, 1024, 740}));
  QCOMPARE(asked, 1);

  WorkAreaCache blind;
  QCOMPARE(blind.Get([] { return std::optional<ScreenRect>(); }), kFallbackWorkArea);
  QCOMPARE(kFallbackWorkArea, (ScreenRect{60, 28, 580, 452}));
  // A screen that reports right 0 counts as not asked; it is asked again.
  WorkAreaCache zero;
  int zeroAsked = 0;
  auto empty = [&]() -> std::optional<ScreenRect> {
    ++zeroAsked;
    return ScreenRect{0, 0, 0, 0};
  };
  zero.Get(empty);
  zero.Get(empty);
  QCOMPARE(zeroAsked, 2);
}

}  // namespace lumi::test
