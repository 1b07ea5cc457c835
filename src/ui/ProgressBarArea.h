#pragma once
// The progress bar of the two transfer dialogs: a one-pixel outline filled
// white, and inside it, 3 pixels in, one block 8 pixels wide with a 2-pixel gap
// per tenth of a cell count, in dark blue. It repaints only when told and then
// at once, so that a transfer's many updates cost only the bar's rectangle.
#include <QColor>
#include <QWidget>

namespace lumi {

class ProgressBarArea : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kInset = 3;
  static constexpr int kBlockWidth = 8;
  static constexpr int kCellWidth = 10;
  static inline const QColor kBlockColour{0, 0, 190};

  explicit ProgressBarArea(QWidget* parent = nullptr);

  // Stores the percentage and repaints the bar synchronously.
  void Repaint(int percent);
  int Percent() const { return percent_; }
  // Resets the stored percentage without painting (a dialog window being made).
  void Reset() { percent_ = 0; }

  int Cells() const;
  static int BlocksFor(int percent, int cells) { return percent * cells / 100; }

  // How many times the bar has been painted; lets tests see that an update
  // with an unchanged percentage draws nothing.
  int PaintCount() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int percent_ = 0;
  int paints_ = 0;
};

}  // namespace lumi
