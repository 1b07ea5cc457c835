#pragma once
// ReadySend dialogs: the list of favourite items (1300) and the item's name
// (1400). The dialog works on the list in memory; sending an entry hands a
// copy of it to the caller, which puts a transfer item on the send queue.
#include <functional>
#include <string>

#include <QDialog>

#include "ui/ReadySendFileDialog.h"
#include "uicore/ReadySendList.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace lumi {

class CTransferUi;

class CItemNameDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CItemNameDlg(QWidget* parent = nullptr);
  int exec() override;  // shows m_itemPath and m_itemName; on OK reads the name back
  std::string m_itemPath;
  std::string m_itemName;
  QLineEdit* NameEdit() const { return edit_; }

 private:
  QLabel* path_;
  QLineEdit* edit_;
};

struct ReadySendServices {
  // Queues a copy of the entry; false when the item could not be made.
  std::function<bool(const ReadySendEntry&)> queue;
  // The Add file dialog; tests replace it.
  std::function<FilePick(QWidget* parent)> pickFiles;
  // Runs the Name dialog; tests replace it. Returns true on OK.
  std::function<bool(CItemNameDlg& dlg)> runName = [](CItemNameDlg& d) {
    return d.exec() == QDialog::Accepted;
  };
};

class CReadySendDlg : public QDialog {
  Q_OBJECT
 public:
  CReadySendDlg(CReadySendList& list, CTransferUi& ui, std::string& fileDlgPath,
                ReadySendServices services, QWidget* parent);

  int m_queued = 0;
  QListWidget* List() const { return list_; }

  void OnSend();
  void OnAdd();
  void OnName();
  void OnDelete();
  void OnDoubleClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill();
  void FocusList();

  CReadySendList& entries_;
  CTransferUi& ui_;
  std::string& fileDlgPath_;
  ReadySendServices services_;
  QListWidget* list_;
};

// The file dialog of Add, titled 3008 with the "&Add" caption.
FilePick PickReadySendFiles(QWidget* parent, const std::string& initialDir);

}  // namespace lumi
