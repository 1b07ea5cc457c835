#pragma once
#include <QDialog>

namespace lumi {

// Dialog 1000, "About Lumisend".
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent);
};

}  // namespace lumi
