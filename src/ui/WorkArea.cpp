#include "ui/WorkArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lumi {

namespace {

std::optional<ScreenRect> AskScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect r = screen->availableGeometry();
  if (r.isEmpty()) return std::nullopt;
  return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

ScreenRect GetWorkArea() {
  static WorkAreaCache cache;
  return cache.Get(AskScreen);
}

ScreenRect WindowRect(const QWidget* window) {
  const QRect r = window->frameGeometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void PlaceBeside(QWidget* dialog, const QWidget* other) {
  const ScreenPoint at = PlaceBesidePosition(WindowRect(dialog), WindowRect(other), GetWorkArea());
  dialog->move(at.x, at.y);
}

}  // namespace lumi
