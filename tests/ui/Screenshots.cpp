// Renders every dialog and box of the user interface to PNG files in the
// folder given as the only argument, so that they can be looked at without
// running a transfer. Under an X server with a window manager each picture is
// the window as shown, frame included; elsewhere a plain strip stands in for
// the frame.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "ui/ConfirmDialogs.h"
#include "ui/Icons.h"
#include "ui/MessageBox.h"
#include "ui/PreferencesDlg.h"
#include "ui/ProgressBarArea.h"
#include "ui/ProgressDialogs.h"
#include "ui/SaveAsDialog.h"
#include "ui/WorkArea.h"
#include "uicore/MessageTexts.h"
#include "uicore/ProgressControls.h"

using namespace lumi;

namespace {

// Set once in main before the first picture; Save and Icons build their file paths from it.
QDir g_out;

// Lets the window manager frame and the window paint itself; a few seconds at
// most.
void Settle(QWidget* w) {
  QElapsedTimer t;
  t.start();
  // The handle is tested before isExposed is called on it, since a widget has no window handle
  // until its native window exists. If the time runs out, the picture is taken anyway.
  while (t.elapsed() < 5000 &&
         !(FrameKnown(w) && w->windowHandle() && w->windowHandle()->isExposed())) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  // Exposed only means that the window may paint now, so at least another 200 ms (20 rounds of 10
  // ms sleep) go by for the painting to reach the screen.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}

// Shows the widget, captures it and hides it again, so that it does not stay on screen for the
// next picture. The caller keeps ownership. A file that cannot be written is reported on stderr
// and the run goes on.
void Save(QWidget* w, const QString& name) {
  const QString path = g_out.filePath(name + ".png");
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    w->move(40, 40);
    w->show();
    Settle(w);
    // frameGeometry includes the window manager's frame, so it is read only after Settle has
    // waited for that frame. Window 0 stands for the whole screen; grabbing the widget's own
    // window would leave the frame out.
    const QRect r = w->frameGeometry();
    const QPixmap shot = w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    if (!shot.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    w->hide();
    return;
  }
  // The offscreen platform draws no window frame; a plain title strip stands
  // in for it so that the titles can be checked too.
  w->show();
  QApplication::processEvents();
  const QPixmap body = w->grab();
  const int strip = 24;
  // The fill colour stays visible as a one-pixel edge left, right and below, because the body is
  // drawn at (1, strip). A body of 300 x 100 gives a picture of 302 x 125.
  QPixmap shot(body.width() + 2, body.height() + strip + 1);
  shot.fill(QColor(0x45, 0x5a, 0x64));
  QPainter p(&shot);
  p.setPen(Qt::white);
  p.drawText(QRect(8, 0, shot.width() - 16, strip), Qt::AlignVCenter | Qt::AlignLeft,
             w->windowTitle());
  p.drawText(QRect(0, 0, shot.width() - 8, strip), Qt::AlignVCenter | Qt::AlignRight, "x");
  p.drawPixmap(1, strip, body);
  // The painter has to let go of the pixmap before it is saved.
  p.end();
  if (!shot.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  w->hide();
}

// Drives the dialogs directly, with no transfer behind them. Each group of settings ends with
// DrawPending, so that the picture is taken after the new state has been drawn.
void Progress() {
  CSendProgressDlg send(nullptr);
  send.SetLine(kProgressPeerLine, "Sending to: Ann's phone", false);
  send.SetLine(kProgressStatusLine, "/home/ann/Documents/.../report.doc", false);
  send.SetPercent(45);
  send.ShowIcon(kSendFrameA, true);
  send.DrawPending();
  Save(&send, "1100-beaming-data");
  // Frame A is still visible from the first picture, so it has to be hidden once B is shown;
  // otherwise both would be in the second one.
  send.ShowIcon(kSendFrameB, true);
  send.ShowIcon(kSendFrameA, false);
  send.SetPercent(100);
  send.SetLine(kProgressStatusLine, MessageText(3024), false);
  send.DrawPending();
  Save(&send, "1100-beaming-data-complete");

  CReceiveProgressDlg recv(nullptr);
  recv.SetLine(kProgressPeerLine, "Receiving from: Ann's phone", false);
  recv.SetLine(kProgressStatusLine, MessageText(3020), false);
  recv.SetPercent(70);
  recv.ShowIcon(kReceiveFrameA, false);
  recv.DrawPending();
  Save(&recv, "1200-receiving-beamed-data");
}

// The fields are filled by hand before Save shows each dialog; the sizes and dates are sample
// texts and no file is looked up for them.
void Dialogs() {
  CConfirmReplaceDlg replace;
  replace.m_fileName = "/home/ann/Ir_Inbox/Reports/Week12/Quarterly/summary-of-the-week.txt";
  replace.m_oldSize = "12345 bytes";
  replace.m_oldDate = "modified on Monday, 1 June 2026, 10:04:05";
  replace.m_newSize = "file size is unknown";
  replace.m_newDate = "modification date and time are unknown";
  Save(&replace, "1700-confirm-file-replace");

  CConfirmReceiveDlg receive;
  // Text 3023 ends in a blank, so the result reads "Receiving from: Ann's phone".
  receive.m_text = QString::fromUtf8(MessageText(3023)) + "Ann's phone";
  Save(&receive, "1600-confirm-receive");

  CPreferencesDlg prefs;
  prefs.m_onTop = 1;
  prefs.m_promptOnRcv = 0;
  prefs.m_promptOnReplace = 1;
  Save(&prefs, "1500-preferences");

  // A folder of its own, so that the picture shows sample items only; README
  // has no dot and still shows under "All Files (*.*)".
  QTemporaryDir inbox(QDir::tempPath() + "/Ir_Inbox-XXXXXX");
  for (const char* name : {"report.doc", "notes.txt", "README", "summary.txt"}) {
    QFile f(inbox.filePath(name));
    if (f.open(QIODevice::WriteOnly)) f.write("sample\n");
  }
  QDir(inbox.path()).mkdir("Reports");
  // The dialog is declared after the temporary folder and is therefore destroyed first; the folder
  // is deleted only when nothing shows it any more.
  std::unique_ptr<QFileDialog> saveAs =
      MakeNewNameDialog(nullptr, inbox.filePath("report.doc").toStdString());
  saveAs->resize(720, 400);
  Save(saveAs.get(), "save-as-enter-new-item-name");
}

// One box to draw. Id and text are separate because the text may have a path or number added: 3030
// keeps its id with a path appended, while the row with a number goes with -1.
struct BoxShot {
  const char* name;
  int messageId;
  std::string text;
  BoxButtons buttons;
  BoxIcon icon;
};

void Boxes() {
  const std::string title = MessageText(3005);
  const BoxShot shots[] = {
      {"box-3039-plain", 3039, MessageText(3039), BoxButtons::Ok, BoxIcon::None},
      {"box-3030-timestamp", 3030, std::string(MessageText(3030)) + "/home/ann/Ir_Inbox/report.doc",
       BoxButtons::Ok, BoxIcon::Exclamation},
      {"box-3047-driver", 3047, MessageText(3047), BoxButtons::Ok, BoxIcon::Error},
      {"box-3036-close-question", 3036, MessageText(3036), BoxButtons::YesNo, BoxIcon::Stop},
      {"box-3038-retry-question", 3038, MessageText(3038), BoxButtons::OkCancel, BoxIcon::None},
      {"box-3075-medium-busy", 3075, MessageText(3075), BoxButtons::OkCancel, BoxIcon::None},
      {"box-3058-with-number", -1, std::string(MessageText(3058)) + ": (4)", BoxButtons::Ok,
       BoxIcon::None},
  };
  for (const BoxShot& s : shots) {
    // A fresh request for each row, so that no setting carries over from the box before.
    BoxRequest request;
    request.messageId = s.messageId;
    request.text = s.text;
    request.title = title;
    request.buttons = s.buttons;
    request.icon = s.icon;
    // Only 3036, the question whether to close during an active connection, gets default button 1;
    // the other rows get 0.
    request.defaultButton = s.messageId == 3036 ? 1 : 0;
    CLumiBox box(request, nullptr);
    Save(&box, s.name);
  }
}

// Draws a contact sheet straight into a pixmap, without a window: large icons on top, small ones
// below, then the ids and the toolbar images.
void Icons() {
  const int ids[] = {100, 200, 201, 202, 203, 204, 205, 206, 207, 208};
  const int n = int(std::size(ids));
  // Each icon has a column of 72 pixels, with a margin of 8 on either side: ten ids make 10 * 72 +
  // 16 = 736 pixels.
  QPixmap sheet(n * 72 + 16, 200);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  for (int i = 0; i < n; ++i) {
    // Offsets 4 and 20 centre the icons in their column: (72 - 64) / 2 and (72 - 32) / 2.
    p.drawPixmap(8 + i * 72 + 4, 8, IconPixmap(ids[i], 64));
    p.drawPixmap(8 + i * 72 + 20, 80, IconPixmap(ids[i], 32));
    p.drawText(QRect(8 + i * 72, 120, 72, 16), Qt::AlignCenter, QString::number(ids[i]));
  }
  const std::vector<QPixmap> buttons = ToolbarImages();
  // Images start at 8, 48 and 88, and the caption at 140; a fourth image would start at 128 and
  // run into it.
  for (size_t i = 0; i < buttons.size(); ++i) p.drawPixmap(8 + int(i) * 40, 150, buttons[i]);
  p.drawText(QRect(140, 150, 300, 32), Qt::AlignVCenter,
             "300: View Received Items, ReadySend, Send Files");
  p.end();
  sheet.save(g_out.filePath("icons.png"));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Checked after QApplication is built, because that removes Qt's own options, such as -platform,
  // from argc and argv. Exit code 2 means wrong usage, 1 that the folder cannot be created.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  g_out = QDir(QString::fromLocal8Bit(argv[1]));
  // Creates missing parent folders too and succeeds if the folder is already there.
  if (!g_out.mkpath(".")) return 1;
  Progress();
  Dialogs();
  Boxes();
  Icons();
  return 0;
}
