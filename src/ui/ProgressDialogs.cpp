#include "ui/ProgressDialogs.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/FitTextToControl.h"
#include "ui/Icons.h"
#include "ui/ProgressBarArea.h"
#include "ui/WorkArea.h"
#include "uicore/ProgressControls.h"

namespace lumi {

namespace {

constexpr int kIconSize = 32;
// 25 frames a second: faster than that the eye sees no difference, and a
// fast link or many small files would otherwise spend more time measuring and
// drawing than moving data.
constexpr int kFrameMs = 40;

}  // namespace

CProgressDialog::CProgressDialog(ProgressSide side, QWidget* owner)
    : QDialog(owner, kFixedDialogFlags), side_(side) {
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

  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, &CProgressDialog::ApplyFrame);
}

QLabel* CProgressDialog::AddIcon(int controlId, int iconId, QRect rect) {
  auto* label = new QLabel(this);
  label->setObjectName(ControlName(controlId));
  label->setPixmap(IconPixmap(iconId, kIconSize));
  // Only the corner of rect counts, which is why callers pass 0 for width and height.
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

void CProgressDialog::SetLine(int controlId, const std::string& text, bool fit) {
  // A later call for the same control replaces the waiting text, so texts that were overtaken are
  // never measured.
  linesWanted_[controlId] = Line{text, fit};
  ScheduleFrame();
}

void CProgressDialog::ShowIcon(int controlId, bool visible) {
  iconsWanted_[controlId] = visible;
  ScheduleFrame();
}

void CProgressDialog::SetPercent(int percent) {
  percentWanted_ = percent;
  ScheduleFrame();
}

void CProgressDialog::ScheduleFrame() {
  // A running timer already covers this request, because ApplyFrame reads the stores only when it
  // fires.
  if (frameTimer_.isActive()) return;
  // Both icon frames of one update land in the same frame, so the two icons
  // never show at once; the shown frame is still shown before the other hides.
  const qint64 since = frameClock_.isValid() ? frameClock_.elapsed() : kFrameMs;
  // If the last frame was 15 ms ago the timer waits 25 ms. After 40 ms or more, or before the
  // first frame, it waits 0 ms, which still goes through the event loop, so calls made in a row
  // share one frame.
  frameTimer_.start(since >= kFrameMs ? 0 : int(kFrameMs - since));
}

void CProgressDialog::DrawPending() {
  // Without the stop, a waiting timer would fire again after everything has been drawn.
  frameTimer_.stop();
  ApplyFrame();
}

void CProgressDialog::ApplyFrame() {
  frameClock_.restart();
  for (const auto& [id, line] : linesWanted_) {
    auto* label = qobject_cast<QLabel*>(FindControl(this, id));
    if (!label) continue;
    const std::string shown = line.fit ? FitTextToControl(this, id, line.text) : line.text;
    label->setText(QString::fromUtf8(shown.data(), qsizetype(shown.size())));
  }
  linesWanted_.clear();
  // The map is ordered by id, so a single pass could hide one icon before showing the other and
  // leave neither visible for a moment.
  for (bool show : {true, false})
    for (const auto& [id, visible] : iconsWanted_)
      if (visible == show)
        if (QWidget* icon = FindControl(this, id)) icon->setVisible(visible);
  iconsWanted_.clear();
  // An unchanged percentage costs no painting: 50 asked for while 50 is shown is simply dropped.
  if (percentWanted_ && *percentWanted_ != bar_->Percent()) bar_->Repaint(*percentWanted_);
  percentWanted_.reset();
}

int CProgressDialog::Percent() const {
  return bar_->Percent();
}

void CProgressDialog::reject() {
  // The base class would hide the dialog here; Escape arrives by this way.
  RequestCancel();
}

void CProgressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  RequestCancel();
}

void CProgressDialog::RequestCancel() {
  // The handler may hide this dialog and schedule its deletion, so nothing is done with the
  // members after the call.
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
