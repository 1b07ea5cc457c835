#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace lumi {

namespace {

// Rounded a * b / c, as dialog templates are scaled.
int MulDiv(int a, int b, int c) {
  return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics fm(font);
  // The average width of the 52 Latin letters, rounded half up; steadier than
  // the font's own average, which many fonts leave at 0 or at an odd value.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  baseX_ = std::max(1, (fm.horizontalAdvance(kLetters) / 26 + 1) / 2);
  baseY_ = std::max(1, fm.height());
}

int DialogUnits::X(int du) const {
  return MulDiv(du, baseX_, 4);
}

int DialogUnits::Y(int du) const {
  return MulDiv(du, baseY_, 8);
}

QWidget* FindControl(const QWidget* dialog, int id) {
  if (!dialog) return nullptr;
  return dialog->findChild<QWidget*>(ControlName(id));
}

}  // namespace lumi
