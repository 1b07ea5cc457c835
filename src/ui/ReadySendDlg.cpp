/*
 * Two dialogs for a stored list of items to send: one lists the entries and sends, adds, names and
 * deletes them, the other asks for one entry's display name. The list widget mirrors the caller's
 * entries row for row, so a row number doubles as an index into them and each change has to reach
 * both. Queuing, picking files and running the name dialog go through replaceable service
 * functions, and m_queued tells the caller how many entries the last send queued.
 */
#include "ui/ReadySendDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/Icons.h"
#include "ui/WorkArea.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

namespace lumi {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect r) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  // Qt makes push buttons in a dialog auto-default, so the focused one would take over Enter. With
  // that off, Enter stays with the button on which the constructor calls setDefault.
  b->setAutoDefault(false);
  b->setGeometry(r);
  return b;
}

// One string shared by all calls, so the caption memory outlives the ReadySend dialog and is still
// there when it is opened again.
std::string& AddHookMemory() {
  static std::string remembered;  // kept for the whole run, as the caption rule needs
  return remembered;
}

}  // namespace

FilePick PickReadySendFiles(QWidget* parent, const std::string& initialDir) {
  return PickExistingFiles(parent, QString::fromUtf8(MessageText(MSG_ADD_READYSEND_TITLE)),
                           QString::fromUtf8(MessageText(MSG_ADD_CAPTION)), initialDir,
                           AddHookMemory());
}

// ---- 1400 ----------------------------------------------------------------

CItemNameDlg::CItemNameDlg(QWidget* parent) : QDialog(parent, kFixedDialogFlags) {
  KeepInsideWhenShown(this);
  setObjectName("dialog1400");
  setWindowTitle("ReadySend Item Name");
  const DialogUnits du(font());
  setFixedSize(du.Size(278, 90));
  auto* prompt = new QLabel("Enter a more meaningful name for this ReadySend Item:", this);
  prompt->setGeometry(du.Rect(8, 4, 228, 12));
  path_ = new QLabel(this);
  path_->setObjectName("static1402");
  path_->setGeometry(du.Rect(16, 20, 252, 8));
  auto* nameLabel = new QLabel("Name:", this);
  nameLabel->setGeometry(du.Rect(8, 40, 52, 8));
  edit_ = new QLineEdit(this);
  edit_->setObjectName("edit1401");
  // QLineEdit applies this limit to setText as well as to typing: a 60 character name passed in
  // through m_itemName appears cut to 50, and OK stores the cut form.
  edit_->setMaxLength(50);
  edit_->setGeometry(du.Rect(12, 52, 256, 13));
  nameLabel->setBuddy(edit_);
  QPushButton* ok = Button(this, "button1", "OK", du.Rect(160, 72, 50, 14));
  ok->setDefault(true);
  QPushButton* cancel = Button(this, "button2", "Cancel", du.Rect(220, 72, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Fills the fields at each run, because the caller sets m_itemPath and m_itemName after
// construction. Selecting the whole name lets the first key typed replace it. Any result but
// Accepted leaves m_itemName as the caller set it.
int CItemNameDlg::exec() {
  path_->setText(QString::fromStdString(m_itemPath));
  edit_->setText(QString::fromStdString(m_itemName));
  edit_->selectAll();
  int r = QDialog::exec();
  if (r == QDialog::Accepted) m_itemName = edit_->text().toStdString();
  return r;
}

// ---- 1300 ----------------------------------------------------------------

CReadySendDlg::CReadySendDlg(CReadySendList& list, CTransferUi& ui, std::string& fileDlgPath,
                             ReadySendServices services, QWidget* parent)
    : QDialog(parent, kFixedDialogFlags),
      entries_(list),
      ui_(ui),
      fileDlgPath_(fileDlgPath),
      services_(std::move(services)) {
  setObjectName("dialog1300");
  setWindowTitle("ReadySend");
  KeepInsideWhenShown(this);
  const DialogUnits du(font());
  setFixedSize(du.Size(295, 150));
  list_ = new QListWidget(this);
  list_->setObjectName("list1301");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setGeometry(du.Rect(10, 45, 215, 96));
  list_->installEventFilter(this);
  QPushButton* send = Button(this, "button1302", "&Send", du.Rect(236, 44, 50, 14));
  send->setDefault(true);
  QPushButton* close = Button(this, "button2", "&Close", du.Rect(236, 62, 50, 14));
  QPushButton* add = Button(this, "button1303", "&Add", du.Rect(236, 89, 50, 14));
  QPushButton* name = Button(this, "button1304", "&Name", du.Rect(236, 108, 50, 14));
  QPushButton* del = Button(this, "button1305", "&Delete", du.Rect(236, 127, 50, 14));
  auto* icon = new QLabel(this);
  icon->setObjectName("icon204");
  icon->setPixmap(IconPixmap(204, 32));
  icon->setGeometry(du.Rect(8, 8, 20, 20));
  auto* text = new QLabel(
      "Add items you frequently send to this ReadySend list, where they will be handy for "
      "instant beaming. To select multiple consecutive items, hold down the primary mouse "
      "button and drag. ",
      this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setGeometry(du.Rect(35, 5, 250, 34));
  connect(send, &QPushButton::clicked, this, &CReadySendDlg::OnSend);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &CReadySendDlg::OnAdd);
  connect(name, &QPushButton::clicked, this, &CReadySendDlg::OnName);
  connect(del, &QPushButton::clicked, this, &CReadySendDlg::OnDelete);
  connect(list_, &QListWidget::itemDoubleClicked, this, &CReadySendDlg::OnDoubleClick);
  // The default picker reads fileDlgPath_ when it is called, so a directory that OnAdd stored is
  // where the next Add starts.
  if (!services_.pickFiles) {
    services_.pickFiles = [this](QWidget* p) { return PickReadySendFiles(p, fileDlgPath_); };
  }
  Fill();
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
    list_->item(0)->setSelected(true);
  }
  m_queued = 0;
  list_->setFocus();
}

void CReadySendDlg::Fill() {
  for (const ReadySendEntry& e : entries_.entries)
    list_->addItem(QString::fromStdString(e.DisplayText()));
}

void CReadySendDlg::FocusList() {
  list_->setFocus();
}

// Queues the selected rows from top to bottom and closes the dialog as accepted even after a
// failure. With three rows selected and the second one refused, the user gets one message, the
// third is not tried and m_queued is 1. An unset queue function counts as a refusal.
void CReadySendDlg::OnSend() {
  m_queued = 0;
  int taken = 0;
  for (int i = 0; i < list_->count() && taken < CReadySendList::kMaxEntries; ++i) {
    if (!list_->item(i)->isSelected()) continue;
    ++taken;
    if (!services_.queue || !services_.queue(entries_.entries[size_t(i)])) {
      ui_.ShowMessage(MSG_NO_MEMORY);
      break;
    }
    ++m_queued;
  }
  accept();
}

void CReadySendDlg::OnDoubleClick() {
  int i = list_->currentRow();
  if (i < 0 || i >= list_->count()) return;
  // OnSend goes by the selection, not by the current row, so this row must be selected first;
  // other rows still selected go with it.
  list_->item(i)->setSelected(true);
  OnSend();
}

void CReadySendDlg::OnAdd() {
  if (list_->count() >= CReadySendList::kMaxEntries) {
    ui_.ShowMessageFor(MSG_READYSEND_FULL, BoxOwner::ReadySendDialog);
    return;
  }
  FilePick pick = services_.pickFiles(this);
  if (pick.result != FilePick::Result::Ok) {
    if (pick.result == FilePick::Result::Error)
      ui_.ShowMessageFor(MSG_FILE_SELECTION_ERROR, BoxOwner::ReadySendDialog);
    FocusList();
    return;
  }
  list_->clearSelection();
  // New entries start at this index, so only they get rows and the existing rows keep their
  // numbers.
  const size_t before = entries_.entries.size();
  CReadySendList::AddResult r = entries_.AddFiles(pick.paths);
  for (size_t i = before; i < entries_.entries.size(); ++i)
    list_->addItem(QString::fromStdString(entries_.entries[i].path));
  // A selection cut short by the full list leaves FileDlgPath as it was.
  if (r.added > 0 && !r.full) {
    std::string dir = DirectoryWithSlash(pick.paths.front());
    if (!dir.empty()) fileDlgPath_ = dir;
  }
  if (r.full) ui_.ShowMessageFor(MSG_READYSEND_FULL, BoxOwner::ReadySendDialog);
  // With nothing added the first row is chosen; in an empty list the test below fails, as 0 < 0 is
  // false, and no row is touched.
  int last = r.added > 0 ? list_->count() - 1 : 0;
  if (last < list_->count()) {
    list_->setCurrentRow(last);
    list_->item(last)->setSelected(true);
  }
  FocusList();
}

void CReadySendDlg::OnName() {
  if (list_->count() == 0) return;
  // Only the current row is renamed, however many are selected; with no current row (-1) the first
  // one is taken.
  int i = list_->currentRow();
  if (i < 0 || i >= list_->count()) i = 0;
  ReadySendEntry& e = entries_.entries[size_t(i)];
  CItemNameDlg dlg(this);
  dlg.m_itemPath = e.path;
  dlg.m_itemName = e.displayName;
  if (services_.runName(dlg)) {
    e.displayName = dlg.m_itemName;
    // takeItem hands ownership to the caller, hence the delete. The new item starts out
    // unselected, so the current row and selection are set again.
    delete list_->takeItem(i);
    list_->insertItem(i, QString::fromStdString(e.DisplayText()));
    list_->setCurrentRow(i);
    list_->item(i)->setSelected(true);
  }
  FocusList();
}

void CReadySendDlg::OnDelete() {
  if (list_->count() == 0) return;
  BoxRequest box;
  box.messageId = MSG_CONFIRM_DELETE;
  box.text = MessageText(MSG_CONFIRM_DELETE);
  box.title = MessageText(MSG_CONFIRM_DELETE_TITLE);
  box.buttons = BoxButtons::YesNo;
  box.icon = BoxIcon::None;
  box.owner = BoxOwner::ReadySendDialog;
  if (ui_.Display().ShowBox(box) == IDYES) {
    std::vector<bool> selected(size_t(list_->count()));
    // The flags are copied before anything is removed, so that entries and rows are reduced by the
    // same snapshot.
    for (int i = 0; i < list_->count(); ++i) selected[size_t(i)] = list_->item(i)->isSelected();
    int next = entries_.RemoveSelected(selected);
    // Going from the bottom up keeps the remaining indexes valid: with rows 1 and 2 of four
    // selected, row 2 goes first and row 1 is still row 1.
    for (int i = list_->count() - 1; i >= 0; --i)
      if (selected[size_t(i)]) delete list_->takeItem(i);
    list_->clearSelection();
    if (next >= 0 && next < list_->count()) {
      list_->setCurrentRow(next);
      list_->item(next)->setSelected(true);
    }
  }
  FocusList();
}

bool CReadySendDlg::eventFilter(QObject* watched, QEvent* event) {
  // The filter sits on the list alone, so Delete works only while the list has the focus.
  // Returning true keeps the key from the list itself.
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    OnDelete();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace lumi
