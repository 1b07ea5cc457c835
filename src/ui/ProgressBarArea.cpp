#include "ui/ProgressBarArea.h"

#include <QPainter>
#include <algorithm>

namespace lumi {

ProgressBarArea::ProgressBarArea(QWidget* parent) : QWidget(parent) {
  // The bar paints every pixel of its rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressBarArea::Repaint(int percent) {
  percent_ = std::clamp(percent, 0, 100);
  repaint();
}

int ProgressBarArea::Cells() const {
  return (width() - 2 * kInset) / kCellWidth;
}

void ProgressBarArea::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  // A cosmetic pen around width-1 x height-1 covers exactly the outer pixels.
  p.drawRect(QRect(0, 0, width() - 1, height() - 1));
  if (percent_ == 0) return;

  const int h = height() - 2 * kInset;
  const int n = BlocksFor(percent_, Cells());
  int x = kInset;
  for (int i = 0; i < n; ++i, x += kCellWidth)
    p.fillRect(QRect(x, kInset, kBlockWidth, h), kBlockColour);
}

}  // namespace lumi
