#pragma once
// The modal box behind every message and question: the title as asked, the
// text as plain text, the buttons and icon of the request, and the results
// callers compare against (IDOK, IDCANCEL, IDRETRY, IDYES, IDNO).
#include <QMessageBox>
#include <QSpacerItem>

#include "uicore/UserDisplay.h"

namespace lumi {

class CLumiBox : public QMessageBox {
  Q_OBJECT
 public:
  CLumiBox(const BoxRequest& request, QWidget* owner);

  // Runs the box modally and returns the result of the button pressed.
  int Run();
  // The result for the button that ended the box (after exec()).
  int Result() const;

  // The narrowest box whose title bar shows title whole, with room for the
  // window manager's icon and buttons.
  static int WidthForTitle(const QString& title, const QFont& font);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QSpacerItem* titleRoom_ = nullptr;
  BoxButtons buttons_;
  QAbstractButton* first_ = nullptr;
  QAbstractButton* second_ = nullptr;
};

}  // namespace lumi
