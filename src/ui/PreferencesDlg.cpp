/*
 * Edits three settings as check boxes, on copies that reach the caller's preferences only after
 * OK. RunPreferencesDialog fills the members before exec, the first showEvent moves them into the
 * boxes, and accept reads them back before the dialog ends. Members set after that first show
 * would not appear in the boxes.
 */
#include "ui/PreferencesDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include "ui/AutoAnswer.h"
#include "ui/DialogBuilder.h"

namespace lumi {

namespace {

constexpr int kOnTopBox = 1501;
constexpr int kPromptRcvBox = 1502;
constexpr int kPromptReplaceBox = 1503;

// 0 unchecked, 1 checked, 2 indeterminate; anything else shows as unchecked.
void SetBoxFromValue(QCheckBox* box, int& value) {
  // value is a reference, so an out-of-range member is itself reset to 0.
  if (value < 0 || value > 2) value = 0;
  if (value == 2) {
    // Setting this state also turns tristate on in Qt; the first click then moves the box on to
    // checked.
    box->setCheckState(Qt::PartiallyChecked);
    // A click leaves the third state for good, as with a two-state box.
    QObject::connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); });
  } else {
    box->setTristate(false);
    box->setCheckState(value ? Qt::Checked : Qt::Unchecked);
  }
}

// Spelled out because Qt numbers the states differently: partially checked is 1 and checked is 2
// there, the reverse of the stored values.
int ValueFromBox(const QCheckBox* box) {
  switch (box->checkState()) {
    case Qt::Checked:
      return 1;
    case Qt::PartiallyChecked:
      return 2;
    case Qt::Unchecked:
      return 0;
  }
  return 0;
}

}  // namespace

CPreferencesDlg::CPreferencesDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("1500"));
  setWindowTitle(QStringLiteral("Lumisend Preferences"));
  DialogBuilder b(this, 250, 103);
  const DialogUnits& du = b.Units();

  auto* group = new QGroupBox(QStringLiteral("Handling Incoming Items"), this);
  group->setGeometry(du.Rect(10, 25, 232, 45));
  auto check = [&](int id, const char* text, QRect r) {
    auto* box = new QCheckBox(QString::fromLatin1(text), this);
    box->setObjectName(ControlName(id));
    box->setGeometry(r);
    // The boxes are siblings of the group frame, not its children, so their rectangles count from
    // the dialog's corner and they must lie above the frame.
    box->raise();
  };
  check(kOnTopBox, "  Keep Lumisend on top of other applications", du.Rect(15, 10, 175, 10));
  check(kPromptRcvBox, "  Prompt before accepting incoming connection", du.Rect(15, 40, 220, 10));
  check(kPromptReplaceBox, "  Prompt before replacing existing item of same name",
        du.Rect(15, 55, 220, 10));

  // The ids 1 and 2 are also the results the two buttons end the dialog with.
  QPushButton* ok = b.Button(1, QStringLiteral("OK"), 130, 80, 50, 14);
  QPushButton* cancel = b.Button(2, QStringLiteral("Cancel"), 190, 80, 50, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CPreferencesDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CPreferencesDlg::reject);
}

QCheckBox* CPreferencesDlg::Box(int id) const {
  return findChild<QCheckBox*>(ControlName(id));
}

void CPreferencesDlg::showEvent(QShowEvent* event) {
  // Filled once only, so hiding and showing the dialog again keeps what the user has ticked.
  if (!initialised_) {
    SetBoxFromValue(Box(kPromptRcvBox), m_promptOnRcv);
    SetBoxFromValue(Box(kOnTopBox), m_onTop);
    SetBoxFromValue(Box(kPromptReplaceBox), m_promptOnReplace);
    initialised_ = true;
  }
  QDialog::showEvent(event);
}

void CPreferencesDlg::accept() {
  m_promptOnRcv = ValueFromBox(Box(kPromptRcvBox));
  m_onTop = ValueFromBox(Box(kOnTopBox));
  m_promptOnReplace = ValueFromBox(Box(kPromptReplaceBox));
  // The members are read first, since done ends the exec loop and the caller then copies them.
  done(1);
}

int RunPreferencesDialog(QWidget* owner, Preferences& prefs) {
  // Answered before any dialog is built, so prefs stays as it was.
  if (auto auto_ = AutoAnswer::FromEnvironment())
    return auto_->AnswerDialog(1500, "Lumisend Preferences");
  CPreferencesDlg dlg(owner);
  dlg.m_promptOnRcv = prefs.promptOnRcv;
  dlg.m_onTop = prefs.onTop;
  dlg.m_promptOnReplace = prefs.promptOnReplace;
  const int result = dlg.exec();
  if (result == 1) {
    prefs.promptOnRcv = dlg.m_promptOnRcv;
    prefs.onTop = dlg.m_onTop;
    prefs.promptOnReplace = dlg.m_promptOnReplace;
  }
  // Any result other than 1 counts as Cancel, so callers see just two values.
  return result == 1 ? 1 : 2;
}

}  // namespace lumi
