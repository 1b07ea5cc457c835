#pragma once
// The Save As dialog in which the user renames an incoming item.
#include <QString>
#include <memory>
#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace lumi {

// Labels the dialog's one filter "All Files (*.*)" while its listing still
// shows every file, names without a dot included.
void SetAllFilesFilter(QFileDialog& dlg);

// "Enter New Item Name": Qt's own dialog, the initial name (a path or a bare
// name) filled in, "All Files (*.*)" listing every file, no default extension
// and no question when the chosen file exists.
std::unique_ptr<QFileDialog> MakeNewNameDialog(QWidget* owner, const std::string& initialName);

// Runs that dialog; the chosen path, or nullopt on Cancel.
std::optional<std::string> AskNewItemName(QWidget* owner, const std::string& initialName);

}  // namespace lumi
