/*
 * Finds the picture a file can show for itself and returns a null pixmap at every step that fails.
 * OwnFileIcon sends names ending in .desktop to the desktop entry reader and tries everything else
 * as an image. A desktop entry yields either a theme icon name or a path, and a path goes through
 * the folder check before it reaches the same image reader.
 */
#include "ui/FileIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QStandardPaths>
#include <QTextStream>

namespace lumi {

namespace {

// Images bigger than this are not decoded for a 32-pixel preview.
constexpr qint64 kMaxImageBytes = 32 * 1024 * 1024;
constexpr qint64 kMaxDesktopEntryBytes = 64 * 1024;

QPixmap FromImage(const QString& path, int size) {
  QImageReader reader(path);
  // The content picks the decoder, so a wrong or absent file extension does not matter.
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize full = reader.size();
  // Scaling is requested before the read so that a decoder able to do so works at the small size.
  // A 4000 x 10 image scales to 32 x 0, which expandedTo lifts to 32 x 1.
  if (full.isValid() && !full.isEmpty())
    reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Reached with a large image when the format gave no size before decoding.
  if (image.width() > size || image.height() > size)
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return QPixmap::fromImage(image);
}

QString DesktopEntryIconName(const QString& path) {
  QFile file(path);
  if (file.size() > kMaxDesktopEntryBytes || !file.open(QIODevice::ReadOnly | QIODevice::Text))
    return {};
  QTextStream in(&file);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(u'[')) {
      // Each group header switches this anew, so an Icon= line in another group is passed over.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (inEntry && line.startsWith(QLatin1String("Icon="))) return line.mid(5).trimmed();
  }
  return {};
}

// A received desktop entry may name any path; only files in the desktop's icon
// folders are read for it.
bool IsInIconFolders(const QString& path) {
  // Links and ".." are resolved before the prefixes are compared; a file that does not exist has
  // no canonical path and is refused.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return false;
  for (const QString& base :
       QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    for (const char* sub : {"/icons/", "/pixmaps/"}) {
      const QString folder = QDir(base).canonicalPath() + QLatin1String(sub);
      if (folder.size() > 1 && canonical.startsWith(folder)) return true;
    }
  }
  return false;
}

QPixmap FromDesktopEntry(const QString& path, int size) {
  const QString name = DesktopEntryIconName(path);
  if (name.isEmpty()) return {};
  if (name.contains(u'/')) return IsInIconFolders(name) ? FromImage(name, size) : QPixmap();
  const QIcon icon = QIcon::fromTheme(name);
  return icon.isNull() ? QPixmap() : icon.pixmap(size, size);
}

}  // namespace

QPixmap OwnFileIcon(const QString& path, int size) {
  const QFileInfo info(path);
  if (!info.isFile()) return {};
  if (info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0)
    return FromDesktopEntry(path, size);
  if (info.size() > kMaxImageBytes) return {};
  return FromImage(path, size);
}

}  // namespace lumi
