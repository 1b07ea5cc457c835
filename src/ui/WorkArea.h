#pragma once
// The desktop work area (the primary screen without panels), asked once per
// run, and the placement of one window beside another within it. Window
// rectangles include the window manager's frame, which it adds only after a
// window is mapped; placements that need it wait for it.
#include <Qt>
#include <functional>

#include "ui/Placement.h"

class QWidget;

namespace lumi {

// Left, top, right, bottom of the primary screen's available geometry, right
// and bottom one past the last pixel; 60, 28, 580, 452 when no screen can tell.
ScreenRect GetWorkArea();

// The window rectangle of a top-level widget, frame included.
ScreenRect WindowRect(const QWidget* window);

// Whether the window manager's frame of a shown window is known: at once on
// platforms without frames, else once its extents arrived.
bool FrameKnown(const QWidget* window);

// Runs then once window (and other, when given) are framed and other is not
// itself waiting to be placed; at once where windows get no frames. A window
// manager that never frames a window is waited for at most a few seconds.
void WhenFramed(QWidget* window, const QWidget* other, std::function<void()> then);

// Moves dialog beside other (below, right, left or above, in that order of
// preference) without changing its size or stacking. Before dialog has a
// frame of its own, its frame is taken to be as wide as other's.
void PlaceBeside(QWidget* dialog, const QWidget* other);

// Places a window that is about to be shown beside other now, from the
// expected frame, and again once both frames are known.
void ShowBeside(QWidget* window, const QWidget* other);

// Moves a shown window so that its window rectangle lies in the work area:
// back from the right and bottom edges first, then onto the left and top.
void KeepInsideWorkArea(QWidget* window);

// The same each time the window is shown, once its frame is known: a dialog
// centred over a smaller owner near an edge (or at a large scale) would
// otherwise hang past it.
void KeepInsideWhenShown(QWidget* window);

// The window flags of the fixed-size dialogs and boxes: a title, the system
// menu and the close box, and no minimise or maximise button, which a window
// manager otherwise offers by default.
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;

}  // namespace lumi
