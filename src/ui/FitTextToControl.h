#pragma once
// Path fitting measured on screen: the dialog's font against the width of one
// of its controls.
#include <string>

class QWidget;

namespace lumi {

// text, shortened in its middle with "..." when it is wider than the control
// controlId of dialog (see FitText). Does not change the control. A missing
// control leaves the text whole.
std::string FitTextToControl(const QWidget* dialog, int controlId, const std::string& text);

}  // namespace lumi
