/*
 * Creates labels, icons and buttons as children of one dialog, converting dialog units to pixels
 * with the font that dialog has at construction. The dialog owns the controls; the builder holds
 * only a pointer to it, so it can be a local variable but must not be used after the dialog is
 * gone.
 */
#include "ui/DialogBuilder.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/Icons.h"
#include "ui/WorkArea.h"

namespace lumi {

namespace {

constexpr int kIconSize = 32;

}  // namespace

DialogBuilder::DialogBuilder(QDialog* dialog, int width, int height)
    : dialog_(dialog), du_(dialog->font()) {
  dialog_->setWindowFlags(kFixedDialogFlags);
  // With an average letter width of 6 and a font height of 16 pixels, 280 by 164 units become 420
  // by 328 pixels.
  dialog_->setFixedSize(du_.Size(width, height));
  KeepInsideWhenShown(dialog_);
}

QLabel* DialogBuilder::Text(int id, const QString& text, int x, int y, int w, int h, bool wrap) {
  auto* label = new QLabel(text, dialog_);
  if (id >= 0) label->setObjectName(ControlName(id));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QRect r = du_.Rect(x, y, w, h);
  // A fixed text laid out for another font may need a few more pixels; a
  // control with an id keeps its width, which path fitting measures against.
  if (id < 0 && !label->wordWrap()) r.setWidth(std::max(r.width(), label->sizeHint().width()));
  label->setGeometry(r);
  return label;
}

QLabel* DialogBuilder::Icon(int id, int iconId, int x, int y) {
  auto* label = new QLabel(dialog_);
  if (id >= 0) label->setObjectName(ControlName(id));
  label->setPixmap(IconPixmap(iconId, kIconSize));
  // The position scales with the font, while the size stays at 32 pixels.
  label->setGeometry(QRect(QPoint(du_.X(x), du_.Y(y)), QSize(kIconSize, kIconSize)));
  return label;
}

QPushButton* DialogBuilder::Button(int id, const QString& text, int x, int y, int w, int h) {
  auto* button = new QPushButton(text, dialog_);
  button->setObjectName(ControlName(id));
  // Keeps keyboard focus from making this the default button; that role stays with the one chosen
  // by setDefault.
  button->setAutoDefault(false);
  button->setGeometry(du_.Rect(x, y, w, h));
  return button;
}

}  // namespace lumi
