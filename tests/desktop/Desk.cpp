/*
 * Builds the main window with its collaborators for one desktop test, and offers helpers that read
 * its frame through the X probe.
 */
#include "Desk.h"

#include <QTest>
#include <QWidget>

namespace lumi::test {

Desk::Desk() : profileFile(profile.Ini()), ui(display, remote) {
  display.SetAutoAnswer(std::nullopt);
}

Desk::~Desk() {
  // The display holds a pointer to the frame, so it is cleared before the frame is destroyed.
  display.SetMainWindow(nullptr);
  frame.reset();
}

CIrMainFrame& Desk::Show(const std::string& ini) {
  if (!ini.empty()) profile.WriteIni(ini);
  frame = std::make_unique<CIrMainFrame>(
      MainFrameParts{settings, prefs, remote, ui, readySend, profileFile, engines, &display});
  display.SetMainWindow(frame.get());
  frame->show();
  frame->EnableDrops();
  return *frame;
}

bool WaitFramed(const XProbe& x, const QWidget* w) {
  // The rectangle is an optional, so this tests that frame extents exist.
  return QTest::qWaitFor(
      [&] { return w->isVisible() && x.Viewable(w->winId()) && x.OuterRect(w->winId()); }, 15000);
}

QRect Outer(const XProbe& x, const QWidget* w) {
  return x.OuterRect(w->winId()).value_or(QRect());
}

QString Describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace lumi::test
