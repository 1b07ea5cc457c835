#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ModalDriver.h"
#include "UiTests.h"
#include "ui/AboutDlg.h"
#include "ui/ConfirmDialogs.h"
#include "ui/FileIcon.h"
#include "ui/Icons.h"
#include "ui/MessageBox.h"
#include "ui/QtUserDisplay.h"
#include "ui/ReadySendFileDialog.h"
#include "ui/SaveAsDialog.h"

namespace lumi::test {

namespace {

// How the user ends a dialog: a button by its id, Escape, or the close box.
constexpr int kEscape = -1;
// Negative values cannot clash with the button ids in the tables, which are positive.
constexpr int kCloseBox = -2;

// Buttons carry their numeric id as object name, so 1701 is looked up as "1701". The action must
// really end the dialog, because the blocked call in the test returns only then.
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

// The order is file name, old size, old date, new size, new date. Only the path matters to the
// callers; the other texts are fixed samples.
ReplaceQuestion Question(const std::string& path) {
  return {path, "12 bytes", "modified on Monday, 1 June 2026, 10:00:00", "file size is unknown",
          "modification date and time are unknown"};
}

}  // namespace

// Escape and the close box must both give 2, the same as Cancel, so that closing the window never
// counts as consent to replace.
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
  // A display picks up the automatic mode from the environment when it is built; this clears it so
  // that the real dialog appears.
  display.SetAutoAnswer(std::nullopt);
  // Armed before the call below, which does not return until the dialog is closed.
  WhenModal([how](QWidget* w) {
    QCOMPARE(w->windowTitle(), QStringLiteral("Confirm File Replace"));
    Answer(w, how);
  });
  QCOMPARE(display.ConfirmReplace(Question("/tmp/report.txt")), result);
}

// Yes is 1 in this dialog but 6 in the replace dialog, so the two result sets must not be mixed.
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
    // The label is gone once the dialog closes, so its text is copied out while the window is up.
    line = w->findChild<QLabel*>("1601")->text();
    Answer(w, how);
  });
  QCOMPARE(display.ConfirmReceive("Receiving from: Ann's phone"), result);
  QCOMPARE(line, QStringLiteral("Receiving from: Ann's phone"));
}

// A network peer the user has not chosen: who, where and its code; only a
// secure one can be accepted from now on.
void ConfirmDialogsTest::newPeerQuestion_data() {
  QTest::addColumn<bool>("secure");
  QTest::addColumn<bool>("always");
  QTest::addColumn<int>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("once") << true << false << 1 << int(IDOK);
  QTest::newRow("always") << true << true << 1 << int(IDALWAYS);
  QTest::newRow("no, box ticked") << true << true << 2 << int(IDCANCEL);
  QTest::newRow("plain") << false << false << 1 << int(IDOK);
  QTest::newRow("plain, Escape") << false << false << kEscape << int(IDCANCEL);
}

void ConfirmDialogsTest::newPeerQuestion() {
  QFETCH(bool, secure);
  QFETCH(bool, always);
  QFETCH(int, how);
  QFETCH(int, result);
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  QString details;
  bool hasBox = false;
  WhenModal([&](QWidget* w) {
    QCOMPARE(w->windowTitle(), QStringLiteral("Confirm Lumisend Receive"));
    details = w->findChild<QLabel*>("1602")->text();
    auto* box = w->findChild<QCheckBox*>(QString::number(IDALWAYS));
    hasBox = box != nullptr;
    if (box) box->setChecked(always);
    Answer(w, how);
  });
  NewPeerQuestion q{"Receiving from: mallory", "192.0.2.3:40000", secure ? "012345" : "", secure};
  QCOMPARE(display.ConfirmNewPeer(q), result);
  QCOMPARE(hasBox, secure);
  QVERIFY2(details.contains("192.0.2.3:40000"), qPrintable(details));
  QVERIFY2(details.contains(secure ? "Code: 012 345" : "nothing is encrypted"),
           qPrintable(details));
}

void ConfirmDialogsTest::aboutShowsTheKeyInGroups() {
  CAboutDlg dlg(nullptr, std::string(60, 'a') + "b0b1");
  const QString text = dlg.findChild<QLabel*>("line3")->text();
  QVERIFY2(text.endsWith("aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa "
                         "aaaa b0b1"),
           qPrintable(text));
}

void ConfirmDialogsTest::replaceShowsLinesAndFitsPath() {
  std::string path = "/home/ann/Ir_Inbox";
  // Thirty more folders, /deeper0 to /deeper29, make the path far too long for its label. The
  // shortened text must keep the first folder and the file name, with "..." between them.
  for (int i = 0; i < 30; ++i) path += "/deeper" + std::to_string(i);
  path += "/report.txt";
  CConfirmReplaceDlg dlg;
  const ReplaceQuestion q = Question(path);
  dlg.m_fileName = QString::fromStdString(q.fileName);
  dlg.m_oldSize = QString::fromStdString(q.oldSize);
  dlg.m_oldDate = QString::fromStdString(q.oldDate);
  dlg.m_newSize = QString::fromStdString(q.newSize);
  dlg.m_newDate = QString::fromStdString(q.newDate);
  // show() does not block, so this case needs no WhenModal; the labels must already hold their
  // texts when it returns.
  dlg.show();
  auto text = [&](int id) { return dlg.findChild<QLabel*>(QString::number(id))->text(); };
  QVERIFY2(text(1702).startsWith("/home/") && text(1702).contains("/.../") &&
               text(1702).endsWith("/report.txt"),
           qPrintable(text(1702)));
  QCOMPARE(text(1704), dlg.m_oldSize);
  QCOMPARE(text(1705), dlg.m_oldDate);
  QCOMPARE(text(1707), dlg.m_newSize);
  QCOMPARE(text(1708), dlg.m_newDate);
  // With plain text, a file name that looks like markup is shown letter by letter.
  QCOMPARE(dlg.findChild<QLabel*>("1702")->textFormat(), Qt::PlainText);
  dlg.reject();
  // Rejecting gives 2 and not QDialog's usual 0, so callers see the same number as for the Cancel
  // button.
  QCOMPARE(dlg.result(), 2);
}

// Covers which files supply an icon of their own. A null pixmap means that there is none, and the
// replace dialog then falls back to a resource icon.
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
  // Twice as wide as high, to show that the proportions survive: 200 x 100 reduced to a width of
  // 32 gives 32 x 16.
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QVERIFY(picture.save(image));
  // PNG data under a .txt name, which must still produce an icon: the content counts, not the
  // extension.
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
  // A missing file and a folder both give a null pixmap.
  QVERIFY(OwnFileIcon(dir.filePath("missing.png")).isNull());
  QVERIFY(OwnFileIcon(dir.path()).isNull());

  // An entry naming a theme-folder file or a missing theme name.
  QTemporaryDir data;
  QVERIFY(QDir(data.path()).mkpath("icons/hicolor"));
  // The same picture as before, but now below an icons folder of the data directory, which is what
  // makes it acceptable to a desktop entry.
  const QString themed = data.filePath("icons/hicolor/tool.png");
  QVERIFY(picture.save(themed));
  const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
  // Makes the temporary folder the user's data directory, so that its icons/hicolor subfolder is
  // one of the icon folders during the lookup.
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  {
    QFile f(entry);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first Icon key belongs to another group and names nothing that exists. An icon is found
    // only if the key under [Desktop Entry] is the one that is read.
    f.write("[Desktop Action x]\nIcon=nothing\n[Desktop Entry]\nIcon=" + themed.toUtf8() + "\n");
  }
  QVERIFY(!OwnFileIcon(entry).isNull());
  {
    QFile f(outside);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nIcon=no-such-icon-name-anywhere\n");
  }
  QVERIFY(OwnFileIcon(outside).isNull());
  qputenv("XDG_DATA_HOME", oldHome);
}

// The picture file must appear as its own icon, while the text file, which has none, must appear
// as resource icon 207.
void ConfirmDialogsTest::replaceShowsOwnIconOr207() {
  QTemporaryDir dir;
  const QString image = dir.filePath("photo.png");
  const QString text = dir.filePath("notes.txt");
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::green);
  QVERIFY(picture.save(image));
  QFile f(text);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("words");
  f.close();

  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  // Rendered at 32 pixels, the size the dialog shows, so the two images can be compared whole.
  const QImage resource = IconPixmap(207, 32).toImage();
  for (const QString& path : {image, text}) {
    QImage shown;
    WhenModal([&shown](QWidget* w) {
      shown = w->findChild<QLabel*>("1703")->pixmap().toImage();
      Answer(w, kEscape);
    });
    QCOMPARE(display.ConfirmReplace(Question(path.toStdString())), 2);
    // For the picture only the centre of the 32-pixel icon is compared, away from the edges.
    if (path == image)
      QCOMPARE(shown.pixelColor(16, 16), QColor(Qt::green));
    else
      QCOMPARE(shown, resource);
  }
}

void ConfirmDialogsTest::programIconDrawnWhenAsked() {
  // The window icon is drawn at the size asked, the same picture as the
  // resource, offered at the sizes a window manager takes.
  const QIcon icon = LumiIcon(100);
  QVERIFY(!icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  QCOMPARE(sizes.size(), 6);
  QCOMPARE(sizes.front(), QSize(16, 16));
  QCOMPARE(sizes.back(), QSize(128, 128));
  for (int side : {16, 32, 48}) {
    const QImage drawn = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage resource = IconPixmap(100, side).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(drawn.size(), QSize(side, side));
    QCOMPARE(drawn, resource);
  }
  // A disabled look is the style's, not the normal picture again.
  QVERIFY(icon.pixmap(32, 32, QIcon::Disabled).toImage() != icon.pixmap(32, 32).toImage());
  QVERIFY(LumiIcon(999).isNull());
}

void ConfirmDialogsTest::openDialogsListEveryFileUnderStarDotStar() {
  // Send Files and ReadySend's Add share the set-up; each labels its filter as
  // the Save As dialog does and still lists names without a dot.
  QTemporaryDir dir;
  for (const char* name : {"noextension", "report.doc"}) {
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  QFileDialog dlg(nullptr, "Send Files", dir.path());
  // The shared set-up is called on a dialog that is never shown; the assertions read its settings
  // and its internal model directly.
  SetUpExistingFilesDialog(dlg, "&Send");
  QCOMPARE(dlg.nameFilters(), QStringList{"All Files (*.*)"});
  QCOMPARE(dlg.fileMode(), QFileDialog::ExistingFiles);
  auto* model = dlg.findChild<QFileSystemModel*>();
  QVERIFY(model);
  // The label says "*.*" but the pattern in force is "*". Taken literally, "*.*" needs a dot in
  // the name and would refuse "noextension".
  QCOMPARE(model->nameFilters(), QStringList{"*"});
  const QModelIndex root = model->index(dir.path());
  // The model reads the folder in the background, so the rows arrive some time after index() is
  // called. The count reaches 2 even if a name is refused, which is why the flags are checked
  // below.
  QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(root), 2, 10000);
  QStringList shown;
  for (int i = 0; i < 2; ++i) {
    const QModelIndex item = model->index(i, 0, root);
    // The model hides what its filters refuse instead of removing it.
    if (model->flags(item) & Qt::ItemIsEnabled) shown << item.data().toString();
  }
  // Sorted so that the comparison does not depend on the model's own order.
  shown.sort();
  QCOMPARE(shown, (QStringList{"noextension", "report.doc"}));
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
  // The file system model looked up below belongs to Qt's own dialog; a platform dialog would not
  // offer it.
  QVERIFY(dlg->testOption(QFileDialog::DontUseNativeDialog));
  QVERIFY(dlg->testOption(QFileDialog::DontConfirmOverwrite));
  QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptSave);
  // With no default suffix, a name typed without an extension comes back as it was typed.
  QCOMPARE(dlg->defaultSuffix(), QString());
  // Comparing QFileInfo objects compares the files they refer to, so a temporary folder reached
  // through a symbolic link still matches.
  QCOMPARE(QFileInfo(dlg->directory().absolutePath()), QFileInfo(dir.path()));
  // "*.*" lists names without a dot too.
  auto* model = dlg->findChild<QFileSystemModel*>();
  QVERIFY(model);
  QCOMPARE(model->nameFilters(), QStringList{"*"});

  // Choosing an existing file returns it at once, without an overwrite question.
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  const QString existing = dir.filePath("noextension");
  WhenModal([](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    QVERIFY(fd);
    // Only the bare name is typed. It is resolved against the folder of the initial path, so the
    // result is a full path.
    TypeIntoNameField(fd, QStringLiteral("noextension"));
  });
  const std::optional<std::string> chosen = display.AskNewName(initial);
  QVERIFY(chosen);
  QCOMPARE(QString::fromStdString(*chosen), existing);

  // Escape leaves the caller with an empty optional instead of a name.
  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  QVERIFY(!display.AskNewName(initial));
}

// defaultButton counts from 0, so 1 on a Yes/No box puts Enter on No. Escape takes the refusing
// button, or OK when that is the only one.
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
  // The tags must reach the screen as typed, hence the check for the plain text format inside the
  // action.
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

// A Yes/No box has no Cancel button, yet Escape must still close it and count as No. The Stop icon
// has to arrive as Qt's Critical.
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

// Checks which window becomes the parent of a box. A box meant for the ReadySend dialog falls back
// to the main window as long as no such dialog is registered.
void ConfirmDialogsTest::boxOwners() {
  QWidget mainWindow;
  QDialog readySend;
  QtUserDisplay display;
  display.SetAutoAnswer(std::nullopt);
  display.SetMainWindow(&mainWindow);
  mainWindow.show();
  struct Case {
    BoxOwner owner;
    QWidget* expected;
  };
  for (const Case& c : {Case{BoxOwner::MainWindow, &mainWindow}, Case{BoxOwner::None, nullptr},
                        Case{BoxOwner::ReadySendDialog, &mainWindow}}) {
    BoxRequest box;
    box.owner = c.owner;
    // A marker that is neither null nor one of the windows. If the action never ran, the
    // comparison would fail even for the owner None, where null is expected. It is never
    // dereferenced.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    WhenModal([&parent](QWidget* w) {
      parent = w->parentWidget();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    // A default BoxRequest has just an OK button, so Escape yields IDOK.
    QCOMPARE(display.ShowBox(box), int(IDOK));
    QCOMPARE(parent, c.expected);
  }
  // Once registered, the dialog itself is the parent, although it is not visible here.
  display.SetReadySendDialog(&readySend);
  BoxRequest box;
  box.owner = BoxOwner::ReadySendDialog;
  QWidget* parent = nullptr;
  WhenModal([&parent](QWidget* w) {
    parent = w->parentWidget();
    QTest::keyClick(w, Qt::Key_Return);
  });
  display.ShowBox(box);
  QCOMPARE(parent, static_cast<QWidget*>(&readySend));
}

// The locale is passed in, so the result does not depend on the machine's settings. Hour 14
// becomes 2 PM in the American form and stays 14 in the German one; the weekday is not among the
// six input values and has to be derived from the date.
void ConfirmDialogsTest::localDateTime() {
  const LocalTime t{2026, 6, 1, 14, 4, 5};
  const std::string us = FormatDateTimeIn(QLocale(QLocale::English, QLocale::UnitedStates), t);
  // The blank before "PM" differs between versions of the locale data.
  const QString usText = QString::fromStdString(us);
  QVERIFY2(usText.startsWith("Monday, June 1, 2026, 2:04:05") && usText.endsWith("PM"),
           qPrintable(usText));
  const std::string de = FormatDateTimeIn(QLocale(QLocale::German, QLocale::Germany), t);
  QCOMPARE(QString::fromStdString(de), QStringLiteral("Montag, 1. Juni 2026, 14:04:05"));
}

}  // namespace lumi::test
