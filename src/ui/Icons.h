#pragma once
// The program's own icons, drawn as SVG in the resources: 100 the program, 200
// and 201 the sending animation, 202 and 203 the receiving animation, 204
// ReadySend, 205 Confirm Receive, 206 to 208 Confirm File Replace, the stop
// and exclamation icons of message boxes (kBoxStopIcon, kBoxExclamationIcon)
// for a style that has none to draw at a large scale, and the toolbar strip
// 300 of three 32 x 32 buttons.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <vector>

namespace lumi {

inline constexpr int kToolbarBitmap = 300;
inline constexpr int kBoxStopIcon = 209;
inline constexpr int kBoxExclamationIcon = 210;
inline constexpr int kToolbarButtonSize = 32;

// The resource path of an icon or bitmap ("/icons/200.svg"); empty for an
// unknown id.
QString IconResourcePath(int id);

// The icon drawn at size x size device-independent pixels, sharp on the
// primary screen's pixel ratio. A null pixmap for an unknown id.
QPixmap IconPixmap(int id, int size = 32);
// The icon at the usual sizes, for window icons and buttons.
QIcon LumiIcon(int id);

// The three toolbar buttons of bitmap 300, left to right: View Received Items,
// ReadySend, Send Files.
std::vector<QPixmap> ToolbarImages();

}  // namespace lumi
