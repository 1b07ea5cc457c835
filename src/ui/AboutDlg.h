#pragma once
#include <QDialog>
#include <string>

namespace lumi {

// Dialog 1000, "About Lumisend".
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  // fingerprint: this profile's key as peers on the network know it (64 hex
  // digits; empty when it has none).
  explicit CAboutDlg(QWidget* parent, const std::string& fingerprint = {});
};

}  // namespace lumi
