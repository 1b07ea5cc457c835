#pragma once
// The icon a file carries itself, for the Confirm File Replace dialog: an image
// file shows itself scaled down, a desktop entry the icon it names. Other files
// carry none.
#include <QPixmap>
#include <QString>

namespace lumi {

// A null pixmap when the file carries no icon of its own.
QPixmap OwnFileIcon(const QString& path, int size = 32);

}  // namespace lumi
