#include "ui/HelpWindow.h"

#include <QKeyEvent>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/WorkArea.h"

// Kept outside the namespace, where Q_INIT_RESOURCE cannot be used.
static void InitHelpResources() {
  Q_INIT_RESOURCE(app);
}

namespace lumi {

CHelpWindow::CHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  InitHelpResources();
  setObjectName("helpWindow");
  setWindowTitle("Lumisend Help");
  setAttribute(Qt::WA_DeleteOnClose, false);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("helpBrowser");
  browser_->setOpenExternalLinks(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(520, 560);
  KeepInsideWhenShown(this);
}

void CHelpWindow::keyPressEvent(QKeyEvent* event) {
  // Closes with Escape, as the dialogs do; the page passes the key on.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CHelpWindow::ShowPage(const QString& url) {
  browser_->setSource(QUrl(url));
  show();
  raise();
  activateWindow();
}

void CHelpWindow::ShowContents() {
  ShowPage("qrc:/help/index.html");
}
void CHelpWindow::ShowUsingHelp() {
  ShowPage("qrc:/help/using.html");
}

}  // namespace lumi
