/*
 * Finds the usable screen area and positions windows in it by their outer, framed rectangles. A
 * window shown beside another is placed from an estimated frame, and again after a timer has
 * polled until both frames are known or the wait runs out. A property on the window marks it as
 * waiting, so that a window to be placed beside it holds back until it has settled.
 */
#include "ui/WorkArea.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace lumi {

namespace {

// How long a window manager may take to frame a new window, and how often
// the frame is looked for meanwhile.
constexpr int kFrameWaitMs = 3000;
constexpr int kFramePollMs = 10;
constexpr const char* kPlacing = "lumiPlacing";

std::optional<ScreenRect> AskScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect r = screen->availableGeometry();
  if (r.isEmpty()) return std::nullopt;
  // QRect::right() is left + width - 1, so the exclusive edge is computed from the width: left 0
  // and width 1920 give 1920.
  return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool PlatformFramesWindows() {
  // Only a window system with a window manager draws frames; the offscreen
  // and other test platforms report the client rectangle as the window's.
  return QGuiApplication::platformName() == QLatin1String("xcb") ||
         QGuiApplication::platformName() == QLatin1String("wayland");
}

ScreenRect FromQRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool Placing(const QWidget* w) {
  return w && w->property(kPlacing).toBool();
}

void Poll(QPointer<QWidget> window, QPointer<const QWidget> other, int left,
          std::function<void()> then) {
  if (!window) return;
  const bool ready = FrameKnown(window) && (!other || (FrameKnown(other) && !Placing(other)));
  // When the time is used up, then runs anyway: 3000 ms in steps of 10 make about 300 polls. The
  // window is also the timer's context, so destroying it drops the pending callback.
  if (ready || left <= 0) {
    window->setProperty(kPlacing, false);
    then();
    return;
  }
  QTimer::singleShot(kFramePollMs, window, [window, other, left, then = std::move(then)] {
    Poll(window, other, left - kFramePollMs, then);
  });
}

}  // namespace

ScreenRect GetWorkArea() {
  static WorkAreaCache cache;
  return cache.Get(AskScreen);
}

ScreenRect WindowRect(const QWidget* window) {
  return FromQRect(window->frameGeometry());
}

bool FrameKnown(const QWidget* window) {
  if (!PlatformFramesWindows()) return true;
  if (!window->isVisible() || (window->windowFlags() & Qt::FramelessWindowHint)) return true;
  // Both rectangles are equal until the frame's extents arrive, so a difference is the sign that
  // they have.
  return window->frameGeometry() != window->geometry();
}

void WhenFramed(QWidget* window, const QWidget* other, std::function<void()> then) {
  window->setProperty(kPlacing, true);
  Poll(window, other, kFrameWaitMs, std::move(then));
}

void PlaceBeside(QWidget* dialog, const QWidget* other) {
  ScreenRect rect = WindowRect(dialog);
  if (!dialog->isVisible() || !FrameKnown(dialog)) {
    // Not framed yet: the same window manager gives it a frame like other's.
    const QRect o = other->frameGeometry();
    const QRect c = other->geometry();
    const QRect d = dialog->geometry();
    // The offsets from other's client edges to its frame edges are added side by side: if its
    // frame starts 5 pixels further left and 30 higher, the dialog's rectangle is extended by as
    // much there.
    rect = FromQRect(d.adjusted(o.left() - c.left(), o.top() - c.top(), o.right() - c.right(),
                                o.bottom() - c.bottom()));
  }
  const ScreenPoint at = PlaceBesidePosition(rect, WindowRect(other), GetWorkArea());
  dialog->move(at.x, at.y);
}

void ShowBeside(QWidget* window, const QWidget* other) {
  PlaceBeside(window, other);
  window->show();
  QPointer<QWidget> w(window);
  QPointer<const QWidget> o(other);
  WhenFramed(window, other, [w, o] {
    if (w && o) PlaceBeside(w, o);
  });
}

namespace {

class KeepInsideFilter : public QObject {
 public:
  explicit KeepInsideFilter(QWidget* window) : QObject(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      QPointer<QWidget> w(static_cast<QWidget*>(watched));
      WhenFramed(w, nullptr, [w] {
        if (w && w->isVisible()) KeepInsideWorkArea(w);
      });
    }
    return false;
  }
};

}  // namespace

void KeepInsideWhenShown(QWidget* window) {
  window->installEventFilter(new KeepInsideFilter(window));
}

void KeepInsideWorkArea(QWidget* window) {
  const ScreenRect r = WindowRect(window);
  const ScreenRect area = GetWorkArea();
  int x = r.left, y = r.top;
  // The left edge is corrected last and so wins when the window is too wide: in an area from 0 to
  // 800, a width of 900 gives first -100, then 0. Top and bottom work alike.
  if (x + r.Width() > area.right) x = area.right - r.Width();
  if (x < area.left) x = area.left;
  if (y + r.Height() > area.bottom) y = area.bottom - r.Height();
  if (y < area.top) y = area.top;
  if (x != r.left || y != r.top) window->move(x, y);
}

}  // namespace lumi
