/*
 * Builds and runs a Qt file dialog that asks for the path of an incoming item. MakeNewNameDialog
 * configures the dialog and hands it over in a unique_ptr; AskNewItemName runs it modally, lets it
 * die on return and passes back the first selected path. Cancel and an empty selection both come
 * back as nullopt, so callers have one case to handle.
 */
#include "ui/SaveAsDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

#include "uicore/MessageTexts.h"

namespace lumi {

namespace {
const QString kAllFiles = QStringLiteral("All Files (*.*)");

}  // namespace

void SetAllFilesFilter(QFileDialog& dlg) {
  dlg.setNameFilter(kAllFiles);
  // "*.*" means every file here, names without a dot included; the label stays
  // as it reads, the listing is widened to match.
  auto widen = [d = &dlg] {
    if (auto* model = d->findChild<QFileSystemModel*>())
      model->setNameFilters({QStringLiteral("*")});
  };
  widen();
  // Choosing a filter applies the label's own pattern to the model again, so the widening has to
  // follow each choice.
  QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, widen);
}

std::unique_ptr<QFileDialog> MakeNewNameDialog(QWidget* owner, const std::string& initialName) {
  auto dlg =
      std::make_unique<QFileDialog>(owner, QString::fromUtf8(MessageText(MSG_NEW_NAME_TITLE)));
  dlg->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  dlg->setDefaultSuffix(QString());
  SetAllFilesFilter(*dlg);

  const QString initial = QString::fromUtf8(initialName);
  const QFileInfo info(initial);
  // "/a/b.txt" opens directory "/a" with "b.txt" filled in; a bare name leaves the dialog's
  // directory alone.
  if (initial.contains(u'/')) {
    dlg->setDirectory(info.absolutePath());
    dlg->selectFile(info.fileName());
  } else {
    dlg->selectFile(initial);
  }
  return dlg;
}

std::optional<std::string> AskNewItemName(QWidget* owner, const std::string& initialName) {
  std::unique_ptr<QFileDialog> dlg = MakeNewNameDialog(owner, initialName);
  if (dlg->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dlg->selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first().toStdString();
}

}  // namespace lumi
