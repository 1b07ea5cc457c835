#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "UiTests.h"
#include "ui/DialogUnits.h"
#include "ui/ProgressBarArea.h"
#include "ui/ProgressDialogs.h"
#include "ui/QtUserDisplay.h"
#include "uicore/ProgressControls.h"
#include "uicore/TransferUi.h"

namespace lumi::test {

namespace {

// Blocks along the bar's middle row: runs of the block colour.
int CountBlocks(const QImage& image) {
  const QRgb blue = ProgressBarArea::kBlockColour.rgb();
  // The middle row crosses the blocks well away from the outline and the inset above and below
  // them.
  const int y = image.height() / 2;
  int blocks = 0;
  bool inBlock = false;
  for (int x = 0; x < image.width(); ++x) {
    const bool isBlue = image.pixel(x, y) == blue;
    // A block is counted where blue begins, so the gap between neighbours is what separates them;
    // two touching blocks would count as one.
    if (isBlue && !inBlock) ++blocks;
    inBlock = isBlue;
  }
  return blocks;
}

// isHidden() asks about the control's own flag, so the answer does not depend on whether the
// dialog around it is on screen. A missing control counts as not shown.
bool Shown(CProgressDialog* dlg, int id) {
  auto* w = dlg->findChild<QWidget*>(QString::number(id));
  return w && !w->isHidden();
}

QString Text(CProgressDialog* dlg, int id) {
  auto* label = dlg->findChild<QLabel*>(QString::number(id));
  // The marker keeps a missing label apart from one that is merely empty.
  return label ? label->text() : QStringLiteral("<none>");
}

// Member order matters: the display's callback writes to cancels, and ui holds on to display and
// remote, so both must be built before ui and destroyed after it.
struct Session {
  RemoteState remote;
  std::vector<ProgressSide> cancels;
  QtUserDisplay display{[this](ProgressSide side) { cancels.push_back(side); }};
  CTransferUi ui{display, remote};
  Session() { display.SetAutoAnswer(std::nullopt); }
};

}  // namespace

void ProgressTest::init() {
  // The dialogs of the previous case are deleted later: let that happen now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A cell is 10 pixels, 8 of block and 2 of gap, inside a 3-pixel inset on each side: (206 - 6) /
// 10 = 20 cells, and 153 / 10 gives 15. Partial blocks are dropped: 4 percent of 20 is 0.8, so
// none, and 99 percent of 15 is 14.85, so 14.
void ProgressTest::barBlocks_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("percent");
  QTest::addColumn<int>("blocks");
  QTest::newRow("half of 20 cells") << 206 << 50 << 10;
  QTest::newRow("4 percent of 20 is none") << 206 << 4 << 0;
  QTest::newRow("5 percent is one") << 206 << 5 << 1;
  QTest::newRow("full") << 206 << 100 << 20;
  QTest::newRow("zero") << 206 << 0 << 0;
  QTest::newRow("15 cells, 99 percent") << 159 << 99 << 14;
}

void ProgressTest::barBlocks() {
  QFETCH(int, width);
  QFETCH(int, percent);
  QFETCH(int, blocks);
  ProgressBarArea bar;
  bar.resize(width, 20);
  bar.Repaint(percent);
  // grab() renders the widget into a pixmap without its being shown.
  const QImage image = bar.grab().toImage();

  QCOMPARE(CountBlocks(image), blocks);
  // Outline black, 1 pixel; white inside it up to the 3-pixel inset.
  QCOMPARE(QColor(image.pixel(0, 10)), QColor(Qt::black));
  QCOMPARE(QColor(image.pixel(width - 1, 10)), QColor(Qt::black));
  QCOMPARE(QColor(image.pixel(10, 0)), QColor(Qt::black));
  QCOMPARE(QColor(image.pixel(10, 19)), QColor(Qt::black));
  QCOMPARE(QColor(image.pixel(2, 10)), QColor(Qt::white));
  QCOMPARE(QColor(image.pixel(10, 2)), QColor(Qt::white));
  if (blocks > 0) {
    // First block: x 3..10, rows 3..16; then a 2-pixel gap.
    QCOMPARE(QColor(image.pixel(3, 3)), ProgressBarArea::kBlockColour);
    QCOMPARE(QColor(image.pixel(10, 16)), ProgressBarArea::kBlockColour);
    QCOMPARE(QColor(image.pixel(11, 10)), QColor(Qt::white));
    // Row 17 is the first below the block: height 20 less the 3-pixel inset.
    QCOMPARE(QColor(image.pixel(3, 17)), QColor(Qt::white));
  }
}

// On scaled screens a one-unit outline must become exactly as many device pixels as the scale, on
// all four sides alike.
void ProgressTest::outlineEvenAtEveryScale_data() {
  QTest::addColumn<int>("scale");
  QTest::newRow("1") << 1;
  QTest::newRow("2") << 2;
  QTest::newRow("3") << 3;
}

void ProgressTest::outlineEvenAtEveryScale() {
  QFETCH(int, scale);
  ProgressBarArea bar;
  bar.resize(60, 20);
  bar.Repaint(50);
  // The image has 60 x 20 pixels times the scale, and the device pixel ratio set on it lets the
  // bar go on painting in its own 60 x 20 units.
  QImage image(bar.size() * scale, QImage::Format_RGB32);
  image.setDevicePixelRatio(scale);
  // A colour the bar does not use: an edge left unpainted stays green and gives a run of 0 there.
  image.fill(Qt::green);
  bar.render(&image);

  // Black pixels from each edge inwards, at the middle of that edge.
  auto run = [&](int x, int y, int dx, int dy) {
    int n = 0;
    while (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           QColor(image.pixel(x, y)) == QColor(Qt::black)) {
      ++n;
      x += dx;
      y += dy;
    }
    return n;
  };
  const int midX = image.width() / 2 + 1;  // between two blocks' columns is fine either way
  const int midY = image.height() / 2;
  const int left = run(0, midY, 1, 0);
  // Counting starts at the outermost pixel and goes inwards, so an outline shifted by even one
  // pixel gives 0.
  const int right = run(image.width() - 1, midY, -1, 0);
  const int top = run(midX, 0, 0, 1);
  const int bottom = run(midX, image.height() - 1, 0, -1);
  QCOMPARE(left, scale);
  QCOMPARE(right, scale);
  QCOMPARE(top, scale);
  QCOMPARE(bottom, scale);
}

void ProgressTest::samePercentRepaintsNothingButTogglesFrame() {
  Session s;
  s.ui.OpenSendProgress(3019);
  CProgressDialog* dlg = s.display.ProgressDialog(ProgressSide::Send);
  QVERIFY(dlg);
  QVERIFY(QTest::qWaitForWindowExposed(dlg));
  QCOMPARE(dlg->windowTitle(), QStringLiteral("Beaming Data"));
  // The opening text is drawn with a frame too, so it has to be waited for.
  QTRY_COMPARE(Text(dlg, kProgressStatusLine),
               QString("Lumisend is searching for someone to send to..."));
  QVERIFY(Shown(dlg, kSendFrameA));
  QVERIFY(!Shown(dlg, kSendFrameB));
  QTRY_VERIFY(dlg->Bar()->PaintCount() > 0);  // the window's first paint
  // Taken after the first paint, which would otherwise be counted as a repaint caused by an
  // update.
  const int before = dlg->Bar()->PaintCount();

  // A new percentage repaints the bar on the next frame, and only the bar.
  s.ui.UpdateSendProgress("Ann's phone", "", 30);
  QTRY_COMPARE(dlg->Percent(), 30);
  QCOMPARE(dlg->Bar()->PaintCount(), before + 1);
  QCOMPARE(Text(dlg, kProgressPeerLine), QString("Sending to: Ann's phone"));
  QVERIFY(Shown(dlg, kSendFrameB) && !Shown(dlg, kSendFrameA));

  // The same percentage again: the icons turn, which takes a frame period of
  // events, and the bar was neither repainted nor scheduled to be.
  s.ui.UpdateSendProgress(nullptr, "", 30);
  QTRY_VERIFY(Shown(dlg, kSendFrameA) && !Shown(dlg, kSendFrameB));
  QCOMPARE(dlg->Bar()->PaintCount(), before + 1);

  s.ui.CloseSendProgress();
  // The display stops handing out the dialog as soon as it is closed; dlg must not be used after
  // this point.
  QVERIFY(!s.display.ProgressDialog(ProgressSide::Send));
}

// The dialog opens on frame A and each update flips the frame, so seven updates end on B. Nothing
// in the loop processes events, so the flips are merged into one drawing.
void ProgressTest::burstOfUpdatesDrawsTheLastFrameOnly() {
  Session s;
  s.ui.OpenSendProgress(3019);
  CProgressDialog* dlg = s.display.ProgressDialog(ProgressSide::Send);
  QVERIFY(dlg);
  QVERIFY(QTest::qWaitForWindowExposed(dlg));
  QTRY_VERIFY(dlg->Bar()->PaintCount() > 0);
  // An odd number of updates within one frame period ends on frame B, and
  // the two frames are never both shown on the way.
  bool bothShown = false;
  for (int i = 0; i < 7; ++i) {
    s.ui.UpdateSendProgress(nullptr, "", 1);
    bothShown |= Shown(dlg, kSendFrameA) && Shown(dlg, kSendFrameB);
  }
  QTRY_VERIFY(Shown(dlg, kSendFrameB) && !Shown(dlg, kSendFrameA));
  QVERIFY(!bothShown);
  // 1 stands for frame B; the counter has followed every update, drawn or not.
  QCOMPARE(s.ui.m_sendFrame, 1);
}

void ProgressTest::manyFilesDrawOnlyTheLatestState() {
  Session s;
  s.ui.OpenSendProgress(3019);
  CProgressDialog* dlg = s.display.ProgressDialog(ProgressSide::Send);
  QVERIFY(QTest::qWaitForWindowExposed(dlg));
  QTRY_VERIFY(dlg->Bar()->PaintCount() > 0);
  QTRY_COMPARE(Text(dlg, kProgressStatusLine),
               QString("Lumisend is searching for someone to send to..."));
  const int before = dlg->Bar()->PaintCount();

  // A thousand files inside one frame: nothing is drawn while they come, the
  // bookkeeping follows each one, and the next frame shows the last of them.
  for (int i = 1; i <= 1000; ++i)
    s.ui.UpdateSendProgress("Ann's phone", "/home/ann/f" + std::to_string(i), i / 10);
  // The last update passes 1000 / 10 = 100, and the recorded value shows it before anything has
  // been drawn.
  QCOMPARE(s.ui.m_sendPercent, 100);
  // No events have run since the loop began, so the frame cannot have fired and the old status
  // line is still there.
  QCOMPARE(dlg->Bar()->PaintCount(), before);
  QCOMPARE(Text(dlg, kProgressStatusLine),
           QString("Lumisend is searching for someone to send to..."));
  // Waiting here processes events, which lets the pending frame draw; it must show the last file
  // and none of the earlier ones.
  QTRY_COMPARE(Text(dlg, kProgressStatusLine), QString("/home/ann/f1000"));
  QCOMPARE(dlg->Percent(), 100);
  QCOMPARE(dlg->Bar()->PaintCount(), before + 1);

  // The last word of a transfer reaches the dialog as well.
  s.ui.UpdateSendProgressId(nullptr, 3024, 100);
  // The text changes but the percentage stays at 100, so the label is updated without another bar
  // repaint.
  QTRY_COMPARE(Text(dlg, kProgressStatusLine), QString("Transfer complete."));
  QCOMPARE(dlg->Bar()->PaintCount(), before + 1);
}

// Unlike the send dialog, this one opens with both icons showing. The first update hides A, and
// from then on one of the two is visible at a time.
void ProgressTest::receiveFramesAlternate() {
  Session s;
  s.ui.OpenReceiveProgress("Ann's phone", 3020);
  CProgressDialog* dlg = s.display.ProgressDialog(ProgressSide::Receive);
  QVERIFY(dlg);
  QCOMPARE(dlg->windowTitle(), QStringLiteral("Receiving Beamed Data"));
  QTRY_COMPARE(Text(dlg, kProgressPeerLine), QString("Receiving from: Ann's phone"));
  QVERIFY(Shown(dlg, kReceiveFrameA) && Shown(dlg, kReceiveFrameB));
  s.ui.UpdateReceiveProgress("", 10);
  QTRY_VERIFY(!Shown(dlg, kReceiveFrameA) && Shown(dlg, kReceiveFrameB));
  s.ui.UpdateReceiveProgress("", 10);
  QTRY_VERIFY(Shown(dlg, kReceiveFrameA) && !Shown(dlg, kReceiveFrameB));
  QCOMPARE(dlg->Percent(), 10);
}

// Cancelling only reports the request; closing is left to whoever owns the session. The button,
// Escape and the close event all take this route, and repeated requests are each passed on.
void ProgressTest::cancelKeepsDialogOpen() {
  Session s;
  s.ui.OpenSendProgress(3019);
  s.ui.OpenReceiveProgress("Peer", 3020);
  CProgressDialog* send = s.display.ProgressDialog(ProgressSide::Send);
  CProgressDialog* recv = s.display.ProgressDialog(ProgressSide::Receive);
  QVERIFY(QTest::qWaitForWindowExposed(send));

  QTest::mouseClick(send->findChild<QPushButton*>("2"), Qt::LeftButton);
  QTest::mouseClick(send->findChild<QPushButton*>("2"), Qt::LeftButton);
  QTest::keyClick(recv, Qt::Key_Escape);
  QCloseEvent close;
  // sendEvent() delivers at once, so the event can be examined afterwards. It starts out accepted,
  // so the dialog must have refused it explicitly.
  QApplication::sendEvent(send, &close);

  QCOMPARE(s.cancels, (std::vector<ProgressSide>{ProgressSide::Send, ProgressSide::Send,
                                                 ProgressSide::Receive, ProgressSide::Send}));
  QVERIFY(send->isVisible());
  QVERIFY(recv->isVisible());
  QVERIFY(!close.isAccepted());

  // The engine ends the session from inside the cancel call itself.
  s.display.SetCancelHandler([&](ProgressSide) { s.ui.CloseSendProgress(); });
  // The dialog is closed while its own button click is still being handled, so its deletion has to
  // wait until the click has returned. Only the send side may go.
  QTest::mouseClick(send->findChild<QPushButton*>("2"), Qt::LeftButton);
  QVERIFY(!s.display.ProgressDialog(ProgressSide::Send));
  QVERIFY(s.display.ProgressDialog(ProgressSide::Receive));
}

// With a remote attached no window may open, but the session is still tracked, which is why
// IsBusy() is true at the end.
void ProgressTest::nothingShownInRemoteMode() {
  Session s;
  s.remote.RemoteAttached = true;
  s.ui.OpenSendProgress(3019);
  s.ui.OpenReceiveProgress("Peer", 3020);
  // Updates arrive although there is no dialog for them and must pass without effect on the
  // screen.
  s.ui.UpdateSendProgress("Peer", "a", 50);
  // Automatic answers are off and no action is armed, so a box appearing here would block the
  // test.
  s.ui.ShowMessage(3039);
  s.ui.ShowText("ready text");
  QVERIFY(!s.display.ProgressDialog(ProgressSide::Send));
  QVERIFY(!s.display.ProgressDialog(ProgressSide::Receive));
  for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
  QVERIFY(s.ui.IsBusy());
}

// Names and paths come from outside the program, so they must be shown as plain text and shortened
// to the width of their line.
void ProgressTest::linesAreFittedAndPlain() {
  Session s;
  s.ui.OpenReceiveProgress("<b>bold</b>", 3020);
  CProgressDialog* dlg = s.display.ProgressDialog(ProgressSide::Receive);
  auto* peer = dlg->findChild<QLabel*>("1103");
  QCOMPARE(peer->textFormat(), Qt::PlainText);

  std::string longPath = "/home/ann/Ir_Inbox";
  for (int i = 0; i < 40; ++i) longPath += "/folder" + std::to_string(i);
  longPath += "/summary.txt";
  s.ui.UpdateReceiveProgress(longPath, 5);
  // Waits for the frame that draws the path; until then the line still has its opening text.
  QTRY_VERIFY(Text(dlg, kProgressStatusLine).endsWith("/summary.txt"));
  const QString shown = Text(dlg, kProgressStatusLine);
  QVERIFY2(shown.startsWith("/home/") && shown.contains("...") && shown.endsWith("/summary.txt"),
           qPrintable(shown));
  auto* line = dlg->findChild<QLabel*>("1104");
  // Measured with the dialog's font, the one the fitting has to use for the text to stay inside
  // the label.
  QVERIFY(QFontMetrics(dlg->font()).horizontalAdvance(shown) <= line->width());
}

// A peer chosen in Send To is named from the start of the search; with any
// peer nearby the line says only "Sending:" until one is connected.
void ProgressTest::searchNamesTheChosenPeer() {
  for (const std::string chosen : {"Ann's phone", ""}) {
    Session s;
    s.display.SetChosenPeer([chosen] { return chosen; });
    s.ui.OpenSendProgress(3019);
    CProgressDialog* dlg = s.display.ProgressDialog(ProgressSide::Send);
    QVERIFY(dlg);
    QCOMPARE(Text(dlg, kProgressPeerLine), chosen.empty()
                                               ? QString("Sending:")
                                               : QString::fromStdString("Sending to: " + chosen));
    s.ui.CloseSendProgress();
  }
}

// Positions are given in dialog units, which scale with the font, so the expected pixels are
// computed from the dialog's own font. The dialogs are never shown; their constructors must
// already have laid everything out.
void ProgressTest::layoutInDialogUnits() {
  CSendProgressDlg send(nullptr);
  CReceiveProgressDlg recv(nullptr);
  const DialogUnits du(send.font());
  for (CProgressDialog* dlg :
       {static_cast<CProgressDialog*>(&send), static_cast<CProgressDialog*>(&recv)}) {
    QCOMPARE(dlg->size(), du.Size(210, 85));
    // The bar ends at 6 + 198 = 204, as does the Cancel button at 154 + 50, leaving a margin of 6
    // in the width of 210.
    QCOMPARE(dlg->Bar()->geometry(), du.Rect(6, 46, 198, 13));
    QCOMPARE(dlg->findChild<QWidget*>("1104")->geometry(), du.Rect(6, 32, 198, 8));
    auto* cancel = dlg->findChild<QPushButton*>("2");
    QCOMPARE(cancel->geometry(), du.Rect(154, 65, 50, 14));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(cancel->isDefault());
  }
  QCOMPARE(send.findChild<QLabel*>("1103")->text(), QStringLiteral("Sending:"));
  QCOMPARE(send.findChild<QWidget*>("1103")->geometry(), du.Rect(30, 10, 174, 8));
  // Only the corner of the icon is checked, not its size. The send icon sits at the left, at 6,
  // and the receive icon at the right, at 184.
  QCOMPARE(send.findChild<QWidget*>("1102")->geometry().topLeft(), QPoint(du.X(6), du.Y(6)));
  QCOMPARE(recv.findChild<QLabel*>("1103")->text(), QStringLiteral("Receiving:"));
  QCOMPARE(recv.findChild<QWidget*>("1201")->geometry().topLeft(), QPoint(du.X(184), du.Y(6)));
}

}  // namespace lumi::test
