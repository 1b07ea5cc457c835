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
  // Filled, not stroked: a pen straddles the edge, and at a scale factor of 2
  // its outer half falls off the left and top sides only.
  p.fillRect(rect(), Qt::black);
  p.fillRect(rect().adjusted(1, 1, -1, -1), Qt::white);
  if (percent_ == 0) return;

  const int h = height() - 2 * kInset;
  const int n = BlocksFor(percent_, Cells());
  int x = kInset;
  for (int i = 0; i < n; ++i, x += kCellWidth)
    p.fillRect(QRect(x, kInset, kBlockWidth, h), kBlockColour);
}

}  // namespace lumi
