#pragma once
// The multiple-selection open dialog that Send Files and ReadySend's Add use:
// Qt's own dialog (not the desktop's), existing files only, all files shown,
// and the OK button reading the command's caption ("&Send", "&Add") while
// files are chosen and "&Open" once the selection moved to something that
// left the file names unchanged, such as a folder.
#include <string>
#include <vector>

#include <QString>

class QFileDialog;
class QWidget;

namespace lumi {

struct FilePick {
  enum class Result { Ok, Cancel, Error };
  Result result = Result::Cancel;
  std::vector<std::string> paths;  // absolute, in the dialog's order
};

// The dialog's fixed settings: Qt's own dialog, existing files, one filter
// "All Files (*.*)" that lists every file, and the accept caption.
void SetUpExistingFilesDialog(QFileDialog& dlg, const QString& acceptCaption);

// `remembered` is the caption rule's memory; the caller keeps one for the
// whole run of the program.
FilePick PickExistingFiles(QWidget* parent, const QString& title, const QString& acceptCaption,
                           const std::string& initialDir, std::string& remembered);

// The caption rule on its own, applied at each selection change: returns the
// caption and clears the name box text when it repeats the remembered one.
QString NextAcceptCaption(QString& nameText, const QString& acceptCaption, std::string& remembered);

// The directory part of a chosen path with its trailing '/', for FileDlgPath.
std::string DirectoryWithSlash(const std::string& path);

}  // namespace lumi
