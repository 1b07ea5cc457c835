/*
 * Shows fixed pages from the compiled-in resources in a single text browser, which both public
 * commands reach through ShowPage.
 */
#include "ui/HelpWindow.h"

#include <QTextBrowser>
#include <QVBoxLayout>

// Kept outside the namespace, where Q_INIT_RESOURCE cannot be used.
static void InitHelpResources() {
  Q_INIT_RESOURCE(app);
}

namespace lumi {

CHelpWindow::CHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  InitHelpResources();
  setObjectName("helpWindow");
  setWindowTitle("Lumisend Help");
  // Closing only hides the window, so the owner's pointer stays valid and ShowPage can bring it
  // back.
  setAttribute(Qt::WA_DeleteOnClose, false);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("helpBrowser");
  browser_->setOpenExternalLinks(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(520, 560);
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
