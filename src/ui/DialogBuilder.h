#pragma once
// Small helpers that place a dialog's controls from dialog-unit rectangles and
// name them by their ids, shared by the confirmation and preference dialogs.
#include <QString>

#include "ui/DialogUnits.h"

class QDialog;
class QLabel;
class QPushButton;

namespace lumi {

class DialogBuilder {
 public:
  DialogBuilder(QDialog* dialog, int width, int height);

  const DialogUnits& Units() const { return du_; }

  // id < 0 for a control without an id. Labels never read their text as markup.
  QLabel* Text(int id, const QString& text, int x, int y, int w, int h, bool wrap = false);
  QLabel* Icon(int id, int iconId, int x, int y);
  QPushButton* Button(int id, const QString& text, int x, int y, int w, int h);

 private:
  QDialog* dialog_;
  DialogUnits du_;
};

}  // namespace lumi
