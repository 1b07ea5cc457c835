#pragma once
// The help document, shipped in the program's resources and shown in one
// modeless window owned by the main window.
#include <QWidget>

class QTextBrowser;

namespace lumi {

class CHelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit CHelpWindow(QWidget* owner);
  void ShowContents();   // "&Lumisend Help", F1, the first start
  void ShowUsingHelp();  // "&Using Help"

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowPage(const QString& url);
  QTextBrowser* browser_;
};

}  // namespace lumi
