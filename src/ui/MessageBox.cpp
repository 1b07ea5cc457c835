#include "ui/MessageBox.h"

#include <QPushButton>

namespace lumi {

namespace {

QMessageBox::Icon BoxIconFor(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None:
      return QMessageBox::NoIcon;
    case BoxIcon::Exclamation:
      return QMessageBox::Warning;
    case BoxIcon::Error:
    case BoxIcon::Stop:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

struct BoxLayout {
  QMessageBox::StandardButton first;
  int firstResult;
  QMessageBox::StandardButton second;  // NoButton for a box with OK only
  int secondResult;
  bool canEscape;
};

BoxLayout LayoutFor(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok:
      return {QMessageBox::Ok, IDOK, QMessageBox::NoButton, IDOK, true};
    case BoxButtons::OkCancel:
      return {QMessageBox::Ok, IDOK, QMessageBox::Cancel, IDCANCEL, true};
    case BoxButtons::RetryCancel:
      return {QMessageBox::Retry, IDRETRY, QMessageBox::Cancel, IDCANCEL, true};
    case BoxButtons::YesNo:
      // Escape answers No, the refusing answer, rather than doing nothing.
      return {QMessageBox::Yes, IDYES, QMessageBox::No, IDNO, true};
  }
  return {QMessageBox::Ok, IDOK, QMessageBox::NoButton, IDOK, true};
}

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

CLumiBox::CLumiBox(const BoxRequest& request, QWidget* owner)
    : QMessageBox(BoxIconFor(request.icon), FromUtf8(request.title), FromUtf8(request.text),
                  QMessageBox::NoButton, owner),
      buttons_(request.buttons) {
  if (request.messageId >= 0) setObjectName(QString::number(request.messageId));
  // Texts carry peers' item names and paths: never markup.
  setTextFormat(Qt::PlainText);
  const BoxLayout layout = LayoutFor(buttons_);
  first_ = addButton(layout.first);
  if (layout.second != QMessageBox::NoButton) second_ = addButton(layout.second);
  QAbstractButton* def = request.defaultButton == 1 && second_ ? second_ : first_;
  setDefaultButton(qobject_cast<QPushButton*>(def));
  if (layout.canEscape) setEscapeButton(second_ ? second_ : first_);
}

int CLumiBox::Run() {
  exec();
  return Result();
}

int CLumiBox::Result() const {
  const BoxLayout layout = LayoutFor(buttons_);
  QAbstractButton* clicked = clickedButton();
  if (second_ && clicked == second_) return layout.secondResult;
  if (clicked == first_) return layout.firstResult;
  // Ended some other way: the way out the box offers, else its first answer.
  return layout.canEscape ? layout.secondResult : layout.firstResult;
}

}  // namespace lumi
