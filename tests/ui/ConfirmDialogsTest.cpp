#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ConfirmDialogs.h"
#include "FileIcon.h"
#include "MessageBox.h"
#include "ModalDriver.h"
#include "QtUserDisplay.h"
#include "SaveAsDialog.h"
#include "UiTests.h"

namespace lumi::test {

namespace {

// How the user ends a dialog: a button by its id, Escape, or the close box.
constexpr int kEscape = -1;
constexpr int kCloseBox = -2;

void Answer(QWidget* dialog, int how) {
  if (how == kEscape) {
    QTest::keyClick(dialog, Qt::Key_Escape);
  } else if (how == kCloseBox) {
    dialog->close();
  } else {
    auto* button = dialog->findChild<QPushButton*>(QString::number(how));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
  }
}

ReplaceQuestion Question(const std::string& path) {
  return {path, "12 bytes", "modified on Monday, 1 June 2026, 10:00:00", "file size is unknown",
          "modification date and time are unknown"};
}

}  // namespace

void ConfirmDialogsTest::replaceResults_data() {
  QTest::addColumn<int>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("Yes") << 6 << 6;
  QTest::newRow("Cancel") << 2 << 2;
  QTest::newRow("Rename") << 1701 << 1701;
  QTest::newRow("Escape") << kEscape << 2;
  QTest::newRow("close box") << kCloseBox << 2;
}

void ConfirmDialogsTest::replaceResults() {
  QFETCH(int, how);
  QFETCH(int, result);
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  WhenModal([how](QWidget* w) {
    QCOMPARE(w->windowTitle(), QStringLiteral("Confirm File Replace"));
    Answer(w, how);
  });
  QCOMPARE(display.ConfirmReplace(Question("/tmp/report.txt")), result);
}

void ConfirmDialogsTest::receiveResults_data() {
  QTest::addColumn<int>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("Yes") << 1 << 1;
  QTest::newRow("No") << 2 << 2;
  QTest::newRow("Escape") << kEscape << 2;
  QTest::newRow("close box") << kCloseBox << 2;
}

void ConfirmDialogsTest::receiveResults() {
  QFETCH(int, how);
  QFETCH(int, result);
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  QString line;
  WhenModal([how, &line](QWidget* w) {
    QCOMPARE(w->windowTitle(), QStringLiteral("Confirm Lumisend Receive"));
    line = w->findChild<QLabel*>("1601")->text();
    Answer(w, how);
  });
  QCOMPARE(display.ConfirmReceive("Receiving from: Ann's phone"), result);
  QCOMPARE(line, QStringLiteral("Receiving from: Ann's phone"));
}

void ConfirmDialogsTest::replaceShowsLinesAndFitsPath() {
  std::string path = "/home/ann/Ir_Inbox";
  for (int i = 0; i < 30; ++i) path += "/deeper" + std::to_string(i);
  path += "/report.txt";
  CConfirmReplaceDlg dlg;
  const ReplaceQuestion q = Question(path);
  dlg.m_fileName = QString::fromStdString(q.fileName);
  dlg.m_oldSize = QString::fromStdString(q.oldSize);
  dlg.m_oldDate = QString::fromStdString(q.oldDate);
  dlg.m_newSize = QString::fromStdString(q.newSize);
  dlg.m_newDate = QString::fromStdString(q.newDate);
  dlg.show();
  auto text = [&](int id) { return dlg.findChild<QLabel*>(QString::number(id))->text(); };
  QVERIFY2(text(1702).startsWith("/home/") && text(1702).contains("/.../") &&
               text(1702).endsWith("/report.txt"),
           qPrintable(text(1702)));
  QCOMPARE(text(1704), dlg.m_oldSize);
  QCOMPARE(text(1705), dlg.m_oldDate);
  QCOMPARE(text(1707), dlg.m_newSize);
  QCOMPARE(text(1708), dlg.m_newDate);
  QCOMPARE(dlg.findChild<QLabel*>("1702")->textFormat(), Qt::PlainText);
  dlg.reject();
  QCOMPARE(dlg.result(), 2);
}

void ConfirmDialogsTest::ownFileIcon() {
  QTemporaryDir dir;
  const QString text = dir.filePath("notes.txt");
  const QString image = dir.filePath("photo.png");
  const QString misnamed = dir.filePath("photo.txt");
  const QString entry = dir.filePath("tool.desktop");
  const QString outside = dir.filePath("outside.desktop");
  {
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("just words\n");
  }
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QVERIFY(picture.save(image));
  QVERIFY(picture.save(misnamed, "PNG"));
  {
    QFile f(entry);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nType=Application\nIcon=" + image.toUtf8() + "\n");
  }

  QVERIFY(OwnFileIcon(text).isNull());
  const QPixmap own = OwnFileIcon(image);
  QCOMPARE(own.size(), QSize(32, 16));
  QVERIFY(!OwnFileIcon(misnamed).isNull());
  // A desktop entry pointing at a file outside the icon folders shows nothing.
  QVERIFY(OwnFileIcon(entry).isNull());
  QVERIFY(OwnFileIcon(dir.filePath("missing.png")).isNull());
  QVERIFY(OwnFileIcon(dir.path()).isNull());
  (void)outside;
}

void ConfirmDialogsTest::saveAsDialog() {
  QTemporaryDir dir;
  {
    QFile f(dir.filePath("noextension"));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  const std::string initial = dir.filePath("report.doc").toStdString();
  std::unique_ptr<QFileDialog> dlg = MakeNewNameDialog(nullptr, initial);
  QCOMPARE(dlg->windowTitle(), QStringLiteral("Enter New Item Name"));
  QCOMPARE(dlg->nameFilters(), QStringList{"All Files (*.*)"});
  QVERIFY(dlg->testOption(QFileDialog::DontUseNativeDialog));
  QVERIFY(dlg->testOption(QFileDialog::DontConfirmOverwrite));
  QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptSave);
  QCOMPARE(dlg->defaultSuffix(), QString());
  QCOMPARE(QFileInfo(dlg->directory().absolutePath()), QFileInfo(dir.path()));

  // Choosing an existing file returns it at once, without an overwrite question.
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  const QString existing = dir.filePath("noextension");
  WhenModal([existing](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    QVERIFY(fd);
    fd->selectFile(existing);
    QMetaObject::invokeMethod(fd, "accept");
  });
  const std::optional<std::string> chosen = display.AskNewName(initial);
  QVERIFY(chosen);
  QCOMPARE(QString::fromStdString(*chosen), existing);

  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  QVERIFY(!display.AskNewName(initial));
}

void ConfirmDialogsTest::boxResults_data() {
  QTest::addColumn<int>("buttons");
  QTest::addColumn<int>("defaultButton");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("result");
  const int ok = int(BoxButtons::Ok), okCancel = int(BoxButtons::OkCancel);
  const int retry = int(BoxButtons::RetryCancel), yesNo = int(BoxButtons::YesNo);
  QTest::newRow("OK by Enter") << ok << 0 << int(Qt::Key_Return) << int(IDOK);
  QTest::newRow("OK by Escape") << ok << 0 << int(Qt::Key_Escape) << int(IDOK);
  QTest::newRow("OK/Cancel by Enter") << okCancel << 0 << int(Qt::Key_Return) << int(IDOK);
  QTest::newRow("OK/Cancel by Escape") << okCancel << 0 << int(Qt::Key_Escape) << int(IDCANCEL);
  QTest::newRow("Retry by Enter") << retry << 0 << int(Qt::Key_Return) << int(IDRETRY);
  QTest::newRow("Retry/Cancel by Escape") << retry << 0 << int(Qt::Key_Escape) << int(IDCANCEL);
  QTest::newRow("Yes by Enter") << yesNo << 0 << int(Qt::Key_Return) << int(IDYES);
  QTest::newRow("No as the default") << yesNo << 1 << int(Qt::Key_Return) << int(IDNO);
}

void ConfirmDialogsTest::boxResults() {
  QFETCH(int, buttons);
  QFETCH(int, defaultButton);
  QFETCH(int, key);
  QFETCH(int, result);
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  BoxRequest box;
  box.messageId = 3036;
  box.title = "Lumisend Message";
  box.text = "<b>not bold</b>\nsecond line";
  box.buttons = static_cast<BoxButtons>(buttons);
  box.defaultButton = defaultButton;
  WhenModal([key](QWidget* w) {
    auto* mb = qobject_cast<QMessageBox*>(w);
    QVERIFY(mb);
    QCOMPARE(mb->windowTitle(), QStringLiteral("Lumisend Message"));
    QCOMPARE(mb->textFormat(), Qt::PlainText);
    QCOMPARE(mb->icon(), QMessageBox::NoIcon);
    QTest::keyClick(w, Qt::Key(key));
  });
  QCOMPARE(display.ShowBox(box), result);
}

void ConfirmDialogsTest::stopBoxEscapeAnswersNo() {
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  BoxRequest box;
  box.text = "question";
  box.buttons = BoxButtons::YesNo;
  box.icon = BoxIcon::Stop;
  WhenModal([](QWidget* w) {
    QCOMPARE(qobject_cast<QMessageBox*>(w)->icon(), QMessageBox::Critical);
    QTest::keyClick(w, Qt::Key_Escape);
  });
  QCOMPARE(display.ShowBox(box), int(IDNO));
}

}  // namespace lumi::test
