#include "ui/Icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <memory>

// The resources sit in a static library; nothing else pulls them in.
static void InitUiResources() {
  Q_INIT_RESOURCE(ui);
}

namespace lumi {

namespace {

bool IsKnownIcon(int id) {
  return id == 100 || (id >= 200 && id <= 210) || id == kToolbarBitmap;
}

qreal PixelRatio() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

QPixmap Render(QSvgRenderer& renderer, QSize size, qreal ratio) {
  if (!renderer.isValid()) return {};
  QPixmap pm(size * ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  renderer.render(&p);
  p.end();
  pm.setDevicePixelRatio(ratio);
  return pm;
}

QPixmap Render(int id, QSize size, qreal ratio) {
  QSvgRenderer renderer(IconResourcePath(id));
  return Render(renderer, size, ratio);
}

// An icon drawn from its SVG at the size asked, when it is asked: the SVG is
// read once, on first use, and a size nobody shows is never drawn, so that a
// start does not read and draw every size before its window exists.
class SvgIconEngine : public QIconEngine {
 public:
  explicit SvgIconEngine(int id) : id_(id) {}

  QIconEngine* clone() const override { return new SvgIconEngine(id_); }
  QString key() const override { return QStringLiteral("LumiSvgIcon"); }

  // The sizes a window manager is offered, as when they were drawn up front.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> out;
    for (int size : {16, 24, 32, 48, 64, 128}) out.append(QSize(size, size));
    return out;
  }

  // Square icons: the largest square that fits.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = qMin(size.width(), size.height());
    return QSize(side, side);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize side = actualSize(size, mode, state);
    if (side.isEmpty()) return {};
    if (!renderer_) renderer_ = std::make_unique<QSvgRenderer>(IconResourcePath(id_));
    QPixmap pm = Render(*renderer_, side, 1.0);
    if (pm.isNull() || mode == QIcon::Normal || mode == QIcon::Active) return pm;
    // Disabled and selected looks come from the style, as for any icon.
    if (QStyle* style = QApplication::style()) {
      QStyleOption opt;
      opt.palette = QGuiApplication::palette();
      const QPixmap generated = style->generatedIconPixmap(mode, pm, &opt);
      if (!generated.isNull()) return generated;
    }
    return pm;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pm = pixmap(rect.size() * ratio, mode, state);
    pm.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect.topLeft(), pm);
  }

 private:
  int id_;
  std::unique_ptr<QSvgRenderer> renderer_;
};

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
  if (!IsKnownIcon(id) || id == kToolbarBitmap) return {};
  return QIcon(new SvgIconEngine(id));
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
