/*
 * Connects FitText to the screen: candidates are decoded from UTF-8 and measured in pixels by a
 * callback that borrows fm, which is used only during the call.
 */
#include "ui/FitTextToControl.h"

#include <QFontMetrics>
#include <QWidget>

#include "ui/DialogUnits.h"
#include "ui/FitText.h"

namespace lumi {

std::string FitTextToControl(const QWidget* dialog, int controlId, const std::string& text) {
  const QWidget* control = FindControl(dialog, controlId);
  if (!control) return text;
  const QFontMetrics fm(dialog->font());
  return FitText(text, control->width(), [&fm](std::string_view s) {
    return fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
  });
}

}  // namespace lumi
