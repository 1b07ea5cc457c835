#pragma once
// Dialog layouts are given in dialog units so that they keep their proportions
// with any font: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height.
#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

namespace lumi {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int du) const;
  int Y(int du) const;
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
  QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }

 private:
  int baseX_;
  int baseY_;
};

// The object name of a control with a numeric id ("1103"), by which dialogs
// find their controls and tests find them.
inline QString ControlName(int id) {
  return QString::number(id);
}

// The child of dialog named by its id, or nullptr.
QWidget* FindControl(const QWidget* dialog, int id);

}  // namespace lumi
