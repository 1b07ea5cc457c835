/*
 * Draws the icons from SVG resources at the pixel size needed. IconResourcePath registers the
 * resources on its first call and gives an empty path for an unknown id; Render turns that into a
 * null pixmap, which callers skip or pass on.
 */
#include "ui/Icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

// The resources sit in a static library; nothing else pulls them in.
static void InitUiResources() {
  Q_INIT_RESOURCE(ui);
}

namespace lumi {

namespace {

bool IsKnownIcon(int id) {
  return id == 100 || (id >= 200 && id <= 208) || id == kToolbarBitmap;
}

qreal PixelRatio() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

QPixmap Render(int id, QSize size, qreal ratio) {
  QSvgRenderer renderer(IconResourcePath(id));
  if (!renderer.isValid()) return {};
  // Size 32 at ratio 2 gives 64 x 64 real pixels; the ratio is set after painting, so the drawing
  // fills them all and the pixmap still counts as 32 wide.
  QPixmap pm(size * ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  renderer.render(&p);
  p.end();
  pm.setDevicePixelRatio(ratio);
  return pm;
}

}  // namespace

QString IconResourcePath(int id) {
  static const bool loaded = (InitUiResources(), true);
  (void)loaded;
  if (!IsKnownIcon(id)) return {};
  return QStringLiteral(":/icons/%1.svg").arg(id);
}

QPixmap IconPixmap(int id, int size) {
  // The toolbar strip is three times as wide as high and would be squashed into a square.
  if (!IsKnownIcon(id) || id == kToolbarBitmap) return {};
  return Render(id, QSize(size, size), PixelRatio());
}

QIcon LumiIcon(int id) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    QPixmap pm = Render(id, QSize(size, size), 1.0);
    if (!pm.isNull()) icon.addPixmap(pm);
  }
  return icon;
}

std::vector<QPixmap> ToolbarImages() {
  const qreal ratio = PixelRatio();
  const int s = kToolbarButtonSize;
  QPixmap strip = Render(kToolbarBitmap, QSize(3 * s, s), ratio);
  std::vector<QPixmap> out;
  if (strip.isNull()) return out;
  for (int i = 0; i < 3; ++i) {
    // copy counts real pixels: at ratio 2 the second button starts at 64, not 32.
    QPixmap button = strip.copy(QRect(QPoint(int(i * s * ratio), 0), QSize(s, s) * ratio));
    button.setDevicePixelRatio(ratio);
    out.push_back(button);
  }
  return out;
}

}  // namespace lumi
