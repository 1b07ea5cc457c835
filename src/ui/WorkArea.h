#pragma once
// The desktop work area (the primary screen without panels), asked once per
// run, and the placement of one window beside another within it.
#include "ui/Placement.h"

class QWidget;

namespace lumi {

// Left, top, right, bottom of the primary screen's available geometry, right
// and bottom one past the last pixel; 60, 28, 580, 452 when no screen can tell.
ScreenRect GetWorkArea();

// The window rectangle of a top-level widget, frame included.
ScreenRect WindowRect(const QWidget* window);

// Moves dialog beside other (below, right, left or above, in that order of
// preference) without changing its size or stacking.
void PlaceBeside(QWidget* dialog, const QWidget* other);

}  // namespace lumi
