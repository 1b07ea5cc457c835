/*
 * Runs the open dialog for several files and switches its accept button between the command's
 * caption and the open caption. Each selection change passes the name box text through
 * NextAcceptCaption, which compares it with the text remembered from the change before.
 */
#include "ui/ReadySendFileDialog.h"

#include <QFileDialog>
#include <QLineEdit>

#include "ui/SaveAsDialog.h"
#include "uicore/MessageTexts.h"

namespace lumi {

QString NextAcceptCaption(QString& nameText, const QString& acceptCaption,
                          std::string& remembered) {
  // A repeat empties both texts, so the same name arriving a third time counts as new again.
  if (nameText.toStdString() == remembered) nameText.clear();
  if (!nameText.isEmpty()) {
    remembered = nameText.toStdString();
    return acceptCaption;
  }
  remembered.clear();
  return QString::fromUtf8(MessageText(MSG_OPEN_CAPTION));
}

std::string DirectoryWithSlash(const std::string& path) {
  // "/home/a.txt" gives "/home/", "/a.txt" gives "/", and a path without a slash gives an empty
  // string.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

void SetUpExistingFilesDialog(QFileDialog& dlg, const QString& acceptCaption) {
  dlg.setObjectName("fileDialog");
  // The name box is looked up as a child widget, which a native dialog would not offer.
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::ReadOnly, false);
  dlg.setFileMode(QFileDialog::ExistingFiles);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  SetAllFilesFilter(dlg);
  dlg.setLabelText(QFileDialog::Accept, acceptCaption);
}

FilePick PickExistingFiles(QWidget* parent, const QString& title, const QString& acceptCaption,
                           const std::string& initialDir, std::string& remembered) {
  QFileDialog dlg(parent, title, QString::fromStdString(initialDir));
  SetUpExistingFilesDialog(dlg, acceptCaption);
  QLineEdit* nameBox = dlg.findChild<QLineEdit*>("fileNameEdit");
  QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [&](const QString&) {
    if (!nameBox) return;
    QString text = nameBox->text();
    if (text.isEmpty()) return;
    // Must be noted before the call, which changes the remembered text and clears only the local
    // copy of the name.
    const bool repeated = text.toStdString() == remembered;
    QString caption = NextAcceptCaption(text, acceptCaption, remembered);
    if (repeated) nameBox->clear();
    dlg.setLabelText(QFileDialog::Accept, caption);
  });
  FilePick pick;
  if (dlg.exec() != QDialog::Accepted) return pick;
  for (const QString& f : dlg.selectedFiles()) pick.paths.push_back(f.toStdString());
  // Accepted without any path is an error; a cancelled dialog has already returned the default
  // result.
  pick.result = pick.paths.empty() ? FilePick::Result::Error : FilePick::Result::Ok;
  return pick;
}

}  // namespace lumi
