#include "ui/ProgressDialogs.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/Icons.h"
#include "ui/ProgressBarArea.h"
#include "uicore/ProgressControls.h"

namespace lumi {

namespace {

constexpr int kIconSize = 32;
// 25 frames a second: faster than that the eye sees no difference, and a
// fast link would otherwise spend more time drawing icons than moving data.
constexpr int kIconFrameMs = 40;

}  // namespace

CProgressDialog::CProgressDialog(ProgressSide side, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      side_(side) {
  const DialogUnits du(font());
  setFixedSize(du.Size(210, 85));
  setModal(false);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(ControlName(kProgressCancel));
  cancel->setGeometry(du.Rect(154, 65, 50, 14));
  cancel->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &CProgressDialog::RequestCancel);

  AddText(kProgressStatusLine, QString(), du.Rect(6, 32, 198, 8));
  bar_ = new ProgressBarArea(this);
  bar_->setObjectName(ControlName(kProgressBarArea));
  bar_->setGeometry(du.Rect(6, 46, 198, 13));

  iconTimer_.setSingleShot(true);
  connect(&iconTimer_, &QTimer::timeout, this, &CProgressDialog::ApplyIcons);
}

QLabel* CProgressDialog::AddIcon(int controlId, int iconId, QRect rect) {
  auto* label = new QLabel(this);
  label->setObjectName(ControlName(controlId));
  label->setPixmap(IconPixmap(iconId, kIconSize));
  label->setGeometry(QRect(rect.topLeft(), QSize(kIconSize, kIconSize)));
  return label;
}

QLabel* CProgressDialog::AddText(int controlId, const QString& text, QRect rect) {
  auto* label = new QLabel(text, this);
  label->setObjectName(ControlName(controlId));
  // Item and peer names come from peers: never read them as markup.
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(rect);
  return label;
}

void CProgressDialog::SetLine(int controlId, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(FindControl(this, controlId))) label->setText(text);
}

void CProgressDialog::ShowIcon(int controlId, bool visible) {
  iconsWanted_[controlId] = visible;
  if (iconTimer_.isActive()) return;
  // Both frames of one update land in the same application, so the two icons
  // never show at once; the shown frame is still shown before the other hides.
  const qint64 since = iconClock_.isValid() ? iconClock_.elapsed() : kIconFrameMs;
  iconTimer_.start(since >= kIconFrameMs ? 0 : int(kIconFrameMs - since));
}

void CProgressDialog::ApplyIcons() {
  iconClock_.restart();
  for (bool show : {true, false})
    for (const auto& [id, visible] : iconsWanted_)
      if (visible == show)
        if (QWidget* icon = FindControl(this, id)) icon->setVisible(visible);
  iconsWanted_.clear();
}

int CProgressDialog::Percent() const {
  return bar_->Percent();
}

void CProgressDialog::reject() {
  RequestCancel();
}

void CProgressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  RequestCancel();
}

void CProgressDialog::RequestCancel() {
  if (onCancel_) onCancel_();
}

CSendProgressDlg::CSendProgressDlg(QWidget* owner) : CProgressDialog(ProgressSide::Send, owner) {
  setObjectName(ControlName(kSendProgressDialog));
  setWindowTitle(QStringLiteral("Beaming Data"));
  const DialogUnits du(font());
  AddIcon(kSendFrameA, 200, du.Rect(6, 6, 0, 0));
  AddIcon(kSendFrameB, 201, du.Rect(6, 6, 0, 0))->hide();
  AddText(kProgressPeerLine, QStringLiteral("Sending:"), du.Rect(30, 10, 174, 8));
}

CReceiveProgressDlg::CReceiveProgressDlg(QWidget* owner)
    : CProgressDialog(ProgressSide::Receive, owner) {
  setObjectName(ControlName(kReceiveProgressDialog));
  setWindowTitle(QStringLiteral("Receiving Beamed Data"));
  const DialogUnits du(font());
  AddIcon(kReceiveFrameA, 202, du.Rect(184, 6, 0, 0));
  AddIcon(kReceiveFrameB, 203, du.Rect(184, 6, 0, 0));
  AddText(kProgressPeerLine, QStringLiteral("Receiving:"), du.Rect(6, 10, 172, 8));
}

}  // namespace lumi
