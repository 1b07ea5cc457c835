#pragma once
// Preferences (1500): the on-top state and the two prompts for incoming items.
#include <QDialog>

#include "platform/AppSettings.h"

class QCheckBox;

namespace lumi {

class CPreferencesDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPreferencesDlg(QWidget* owner = nullptr);

  int m_promptOnRcv = 0;
  int m_onTop = 0;
  int m_promptOnReplace = 0;

  // Results: 1 (OK, the members read back from the boxes) or 2 (Cancel, the
  // members untouched).
  void accept() override;
  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCheckBox* Box(int id) const;
  bool initialised_ = false;
};

// Runs the dialog over prefs as the Preferences command does: on OK the three
// values are stored back, on Cancel nothing is. Under LUMISEND_AUTOANSWER the
// dialog is recorded and cancelled. Returns 1 or 2.
int RunPreferencesDialog(QWidget* owner, Preferences& prefs);

}  // namespace lumi
