/*
 * Lays out the receiving side's questions, whose answer is the code a button passes to done. The
 * replace and receive dialogs are built with empty labels and read their public fields when shown,
 * so a caller sets those between construction and showing; the new-peer dialog takes its question
 * in the constructor. Each one raises itself after the base class has handled the show event.
 */
#include "ui/ConfirmDialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogBuilder.h"
#include "ui/FitTextToControl.h"
#include "uicore/UserDisplay.h"

namespace lumi {

namespace {

constexpr int kFileLine = 1702;
constexpr int kOldIcon = 1703;

// raise puts the window above others, activateWindow asks for keyboard focus; neither implies the
// other.
void BringToFront(QDialog* dialog) {
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace

CConfirmReplaceDlg::CConfirmReplaceDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("1700"));
  setWindowTitle(QStringLiteral("Confirm File Replace"));
  DialogBuilder b(this, 280, 164);

  // Tab order follows creation order, so focus moves from Yes to Cancel to Rename.
  QPushButton* yes = b.Button(IDYES, QStringLiteral("&Yes"), 103, 143, 53, 14);
  QPushButton* cancel = b.Button(IDCANCEL, QStringLiteral("&Cancel"), 161, 143, 53, 14);
  QPushButton* rename = b.Button(IDC_RENAME, QStringLiteral("&Rename"), 219, 143, 54, 14);
  yes->setDefault(true);
  // IDYES is 6, which is neither Accepted nor Rejected in QDialog, so the accepted signal does not
  // fire and the caller has to read the result code.
  connect(yes, &QPushButton::clicked, this, [this] { done(IDYES); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  connect(rename, &QPushButton::clicked, this, [this] { done(IDC_RENAME); });

  b.Icon(-1, 206, 7, 9);
  b.Text(-1, QStringLiteral("This file already exists:"), 40, 7, 233, 8);
  b.Text(kFileLine, QString(), 50, 19, 223, 8);
  b.Text(-1, QStringLiteral("Would you like to replace the existing file"), 40, 35, 233, 8);
  b.Icon(kOldIcon, 207, 51, 48);
  b.Text(1704, QString(), 79, 49, 194, 8);
  b.Text(1705, QString(), 79, 57, 194, 8);
  b.Text(-1, QStringLiteral("with this one?"), 40, 75, 40, 8);
  b.Icon(1706, 208, 51, 88);
  b.Text(1707, QString(), 79, 88, 194, 8);
  b.Text(1708, QString(), 79, 97, 194, 8);
  b.Text(-1,
         QStringLiteral("Click Yes to replace, Cancel to end the file transfer, or Rename to "
                        "rename the incoming file."),
         40, 117, 233, 16, true);
}

// Labels are found by the names DialogBuilder gave them; an id without a label is skipped.
void CConfirmReplaceDlg::InitControls() {
  auto set = [this](int id, const QString& text) {
    if (auto* label = findChild<QLabel*>(ControlName(id))) label->setText(text);
  };
  set(1704, m_oldSize);
  set(1705, m_oldDate);
  set(1707, m_newSize);
  set(1708, m_newDate);
  if (!m_icon.isNull())
    if (auto* icon = findChild<QLabel*>(ControlName(kOldIcon))) icon->setPixmap(m_icon);
  set(kFileLine,
      QString::fromStdString(FitTextToControl(this, kFileLine, m_fileName.toStdString())));
}

void CConfirmReplaceDlg::showEvent(QShowEvent* event) {
  // The fields are copied on the first show only; later changes to them do not reach the labels.
  if (!initialised_) {
    InitControls();
    initialised_ = true;
  }
  QDialog::showEvent(event);
  BringToFront(this);
}

CConfirmReceiveDlg::CConfirmReceiveDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("1600"));
  setWindowTitle(QStringLiteral("Confirm Lumisend Receive"));
  DialogBuilder b(this, 234, 64);

  QPushButton* yes = b.Button(IDOK, QStringLiteral("&Yes"), 116, 44, 50, 14);
  QPushButton* no = b.Button(IDCANCEL, QStringLiteral("&No"), 176, 44, 50, 14);
  yes->setDefault(true);
  connect(yes, &QPushButton::clicked, this, [this] { done(IDOK); });
  connect(no, &QPushButton::clicked, this, [this] { done(IDCANCEL); });

  b.Icon(-1, 205, 10, 10);
  b.Text(-1, QStringLiteral("Do you wish to accept the incoming connection?"), 35, 25, 190, 15,
         true);
  b.Text(1601, QString(), 35, 10, 195, 8);
}

void CConfirmReceiveDlg::showEvent(QShowEvent* event) {
  // Copied at every show, unlike in the replace dialog, so a changed m_text appears the next time.
  if (auto* line = findChild<QLabel*>(ControlName(1601))) line->setText(m_text);
  QDialog::showEvent(event);
  BringToFront(this);
}

CConfirmNewPeerDlg::CConfirmNewPeerDlg(const NewPeerQuestion& q, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("1600"));
  setWindowTitle(QStringLiteral("Confirm Lumisend Receive"));
  DialogBuilder b(this, 234, 100);
  b.Icon(-1, 205, 10, 10);
  b.Text(1601, QString::fromStdString(q.peerLine), 35, 10, 195, 8);
  b.Text(1602, QString::fromStdString(NewPeerDetails(q)), 35, 21, 195, 30, true);
  b.Text(-1, QStringLiteral("Do you wish to accept the incoming connection?"), 35, 54, 190, 10,
         true);
  QCheckBox* always = nullptr;
  // Only a secure peer gets the check box; otherwise always stays null and no button can answer
  // IDALWAYS.
  if (q.secure) {
    always = new QCheckBox(QStringLiteral("&Always from this peer"), this);
    always->setObjectName(ControlName(IDALWAYS));
    always->setGeometry(b.Units().Rect(35, 66, 190, 10));
  }
  QPushButton* yes = b.Button(IDOK, QStringLiteral("&Yes"), 116, 80, 50, 14);
  QPushButton* no = b.Button(IDCANCEL, QStringLiteral("&No"), 176, 80, 50, 14);
  yes->setDefault(true);
  // The pointer is tested first because it is null for a peer that is not secure. Yes gives
  // IDALWAYS with the box checked and IDOK without; No ignores the box.
  connect(yes, &QPushButton::clicked, this,
          [this, always] { done(always && always->isChecked() ? IDALWAYS : IDOK); });
  connect(no, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

void CConfirmNewPeerDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  BringToFront(this);
}

}  // namespace lumi
