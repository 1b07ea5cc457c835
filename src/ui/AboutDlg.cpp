/*
 * Builds the About box in one pass from labels, an icon and an OK button, placed in dialog units
 * taken from the dialog's own font. The constructor does all the work and keeps no copy of the
 * fingerprint beyond the label text; OK closes the dialog through accept.
 */
#include "ui/AboutDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/WorkArea.h"

namespace lumi {

namespace {

// The parent owns the label. Text wraps inside r, but r does not grow, so longer wording needs a
// taller rectangle.
QLabel* Text(QWidget* parent, const char* name, const QString& text, QRect r) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(r);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const std::string& fingerprint)
    : QDialog(parent, kFixedDialogFlags) {
  KeepInsideWhenShown(this);
  setObjectName("dialog1000");
  setWindowTitle("About Lumisend");
  const DialogUnits du(font());
  setFixedSize(du.Size(245, 119));
  auto* icon = new QLabel(this);
  icon->setObjectName("icon100");
  icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  icon->setGeometry(du.Rect(8, 8, 24, 24));
  Text(this, "version", QString::fromUtf8("Lumisend\u00ae  -  Version 1.20"),
       du.Rect(40, 8, 185, 8));
  Text(this, "line1", "Beams files to a nearby peer over OBEX.", du.Rect(40, 18, 188, 8));
  Text(this, "line2", "Sends and receives at the same time, on one thread.",
       du.Rect(8, 36, 206, 9));
  // In groups of four, so that two users can read it to each other.
  QString key;
  // 64 digits give 16 groups with 15 spaces between them. An empty fingerprint skips the loop, and
  // the empty key then picks the wording without a key.
  for (size_t i = 0; i < fingerprint.size(); i += 4)
    key += (i ? " " : "") + QString::fromStdString(fingerprint.substr(i, 4));
  Text(this, "line3",
       key.isEmpty() ? QStringLiteral("Received items land in your inbox with their folders and "
                                      "file times. Press F1 in the main window for help.")
                     : "Received items land in your inbox with their folders and file times. "
                       "Peers on the network know you by this key: " +
                           key,
       du.Rect(8, 54, 229, 36));
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("button1");
  ok->setDefault(true);
  ok->setGeometry(du.Rect(200, 97, 37, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace lumi
