#include "ui/MessageBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QProxyStyle>
#include <QPushButton>
#include <QSpacerItem>

#include "ui/Icons.h"
#include "ui/WorkArea.h"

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

// The box's stop and exclamation icons, drawn for the box's screen. Styles
// without an icon theme have them as 32-pixel images only, which a screen at
// scale 2 shows stretched and soft; there the program's own are drawn.
class BoxIconStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap sp, const QStyleOption* option,
                     const QWidget* widget) const override {
    QIcon icon = QProxyStyle::standardIcon(sp, option, widget);
    if (sp != SP_MessageBoxCritical && sp != SP_MessageBoxWarning) return icon;
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    const int needed = int(pixelMetric(PM_MessageBoxIconSize, option, widget) * ratio);
    for (const QSize& s : icon.availableSizes())
      if (s.width() >= needed) return icon;
    return LumiIcon(sp == SP_MessageBoxCritical ? kBoxStopIcon : kBoxExclamationIcon);
  }
};

QStyle* BoxStyle() {
  // One for every box, for the program's run: a widget does not own the style
  // it is given.
  static BoxIconStyle* style = new BoxIconStyle;
  return style;
}

}  // namespace

CLumiBox::CLumiBox(const BoxRequest& request, QWidget* owner)
    : QMessageBox(BoxIconFor(request.icon), FromUtf8(request.title), FromUtf8(request.text),
                  QMessageBox::NoButton, owner),
      buttons_(request.buttons) {
  if (request.messageId >= 0) setObjectName(QString::number(request.messageId));
  setWindowFlags(kFixedDialogFlags);
  setStyle(BoxStyle());
  KeepInsideWhenShown(this);
  // Texts carry peers' item names and paths: never markup.
  setTextFormat(Qt::PlainText);
  if (!request.detail.empty()) setDetailedText(FromUtf8(request.detail));
  const BoxLayout layout = LayoutFor(buttons_);
  first_ = addButton(layout.first);
  if (layout.second != QMessageBox::NoButton) second_ = addButton(layout.second);
  QAbstractButton* def = request.defaultButton == 1 && second_ ? second_ : first_;
  setDefaultButton(qobject_cast<QPushButton*>(def));
  if (layout.canEscape) setEscapeButton(second_ ? second_ : first_);
}

int CLumiBox::WidthForTitle(const QString& title, const QFont& font) {
  // Window managers draw titles in a bold face of about the dialog font's
  // size, beside an icon and up to three buttons about as wide as the title
  // bar is high, with some padding at each end.
  QFont bold(font);
  bold.setBold(true);
  const QFontMetrics fm(bold);
  constexpr int kTitleBarItems = 4;  // icon, minimize, maximize, close
  return fm.horizontalAdvance(title) + kTitleBarItems * (fm.height() + 10) + 2 * 8;
}

void CLumiBox::showEvent(QShowEvent* event) {
  // The box sizes itself to its text when shown; a spanning spacer in its
  // layout makes it at least wide enough for its title too.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    const QMargins m = grid->contentsMargins();
    const int room = WidthForTitle(windowTitle(), font()) - m.left() - m.right();
    if (!titleRoom_ || grid->indexOf(titleRoom_) < 0) {
      titleRoom_ = new QSpacerItem(room, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
      grid->addItem(titleRoom_, grid->rowCount(), 0, 1, grid->columnCount());
    } else {
      titleRoom_->changeSize(room, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    grid->invalidate();
  }
  // The standard icon was drawn when the box was made, for a screen at
  // scale 1 (the box had none yet); drawn again now for the one it is on, it
  // stays sharp at a larger scale.
  if (icon() != QMessageBox::NoIcon) setIcon(icon());
  QMessageBox::showEvent(event);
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
