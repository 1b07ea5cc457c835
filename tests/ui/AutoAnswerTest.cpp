/*
 * Exercises the mode in which boxes and dialogs are answered without appearing, leaving one
 * tab-separated line each in a text file. The cases move outwards: first the answering object
 * alone, then the same object behind a display and CTransferUi, then the mode switched on by an
 * environment variable. Each case writes to a file in its own temporary folder, so the expected
 * lists hold the complete log in call order.
 */
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "UiTests.h"
#include "ui/AutoAnswer.h"
#include "ui/PreferencesDlg.h"
#include "ui/QtUserDisplay.h"
#include "uicore/TransferUi.h"

namespace lumi::test {

namespace {

QTemporaryDir* g_dir = nullptr;

// A file that cannot be opened gives an empty list, the same as an empty file. The log ends with a
// newline, so "a\nb\n" splits into "a", "b" and "", and the last empty piece is dropped.
QStringList Lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

void AutoAnswerTest::init() {
  g_dir = new QTemporaryDir;
  path_ = g_dir->filePath("answers.txt");
}

// The environment belongs to the whole process, so the variable is removed here, or a display
// built by a later case would start in automatic mode.
void AutoAnswerTest::cleanup() {
  qunsetenv(kAutoAnswerVariable);
  delete g_dir;
  g_dir = nullptr;
}

void AutoAnswerTest::linesAndAnswers() {
  const AutoAnswer a(path_.toStdString());
  struct Case {
    BoxButtons buttons;
    int answer;
  };
  // The answer is the refusing button wherever the box has one; OK comes back only when it is the
  // sole choice.
  const Case cases[] = {{BoxButtons::Ok, IDOK},
                        {BoxButtons::OkCancel, IDCANCEL},
                        {BoxButtons::RetryCancel, IDCANCEL},
                        {BoxButtons::YesNo, IDNO}};
  for (const Case& c : cases) {
    BoxRequest box;
    box.messageId = 3038;
    box.text = "Lumisend cannot connect.\nMake sure\tready.";
    box.buttons = c.buttons;
    QCOMPARE(a.AnswerBox(box), c.answer);
  }
  BoxRequest ready;
  ready.text = "Could not set timestamp on file:  /x";
  QCOMPARE(a.AnswerBox(ready), IDOK);
  QCOMPARE(a.AnswerDialog(1700, "a\nb"), IDCANCEL);

  // Line breaks and tabs inside a text are written as a backslash and a letter, which keeps one
  // record per line and leaves real tabs as separators. A box without a message id gets "-" in the
  // second column.
  const QString text = "Lumisend cannot connect.\\nMake sure\\tready.";
  QCOMPARE(Lines(path_),
           (QStringList{"box\t3038\t" + text, "question\t3038\t" + text, "question\t3038\t" + text,
                        "question\t3038\t" + text, "box\t-\tCould not set timestamp on file:  /x",
                        "dialog\t1700\ta\\nb"}));
}

void AutoAnswerTest::displayShowsNothing() {
  QtUserDisplay display;
  display.SetAutoAnswer(AutoAnswer(path_.toStdString()));
  RemoteState remote;
  CTransferUi ui(display, remote);

  ui.ShowMessage(3039);
  QCOMPARE(ui.Ask(3036, BoxButtons::YesNo, BoxIcon::Stop), int(IDNO));
  QCOMPARE(display.ConfirmReplace({"/in/a.txt", "1 byte", "modified on x", "2 bytes", "y"}),
           int(IDCANCEL));
  QCOMPARE(display.ConfirmReceive("Receiving from: Ann"), int(IDCANCEL));
  // An empty optional is the cancelled result here, as IDCANCEL is for the two confirmations
  // above.
  QVERIFY(!display.AskNewName("/in/a.txt"));
  QDialog own;
  QCOMPARE(display.RunModal(own, 3006, "Send Files", 0), 0);
  for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());

  QCOMPARE(Lines(path_),
           (QStringList{"box\t3039\tTransfer was terminated by other side.",
                        "question\t3036\tClosing while a connection is active is not "
                        "recommended.\\nDo you still want to close Lumisend?",
                        "dialog\t1700\t/in/a.txt\\n1 byte\\nmodified on x\\n2 bytes\\ny",
                        "dialog\t1600\tReceiving from: Ann", "dialog\t3033\t/in/a.txt",
                        "dialog\t3006\tSend Files"}));
}

void AutoAnswerTest::environmentTurnsItOn() {
  qputenv(kAutoAnswerVariable, path_.toUtf8());
  QtUserDisplay display;
  QVERIFY(display.AutoAnswerMode());
  BoxRequest box;
  box.messageId = 3040;
  box.text = "Transfer terminated.";
  QCOMPARE(display.ShowBox(box), int(IDOK));
  Preferences prefs;
  prefs.onTop = 0;
  // No display is passed in, so only the variable can put this dialog into automatic mode. It
  // reports 2, the Cancel result, and leaves prefs alone.
  QCOMPARE(RunPreferencesDialog(nullptr, prefs), 2);
  QCOMPARE(prefs.onTop, 0);
  QCOMPARE(Lines(path_),
           (QStringList{"box\t3040\tTransfer terminated.", "dialog\t1500\tLumisend Preferences"}));

  // A variable that is set but empty counts as off.
  qputenv(kAutoAnswerVariable, "");
  QVERIFY(!AutoAnswer::FromEnvironment());
}

}  // namespace lumi::test
