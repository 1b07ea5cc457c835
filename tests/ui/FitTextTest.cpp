/*
 * Checks how a path too long for its space is shortened by putting "..." in place of its middle
 * folders. The table cases replace font measuring with a count of bytes, so each width limit can
 * be worked out by hand. The last case measures with real font metrics against a label found by
 * its id.
 */
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "UiTests.h"
#include "ui/FitText.h"
#include "ui/FitTextToControl.h"

namespace lumi::test {

namespace {

// 45 bytes long, so a width of 45 returns it whole and 44 is the first that forces a cut.
const std::string kReport = "/home/ann/Ir_Inbox/Reports/Week12/summary.txt";

// One unit per byte: the candidates' lengths decide.
int ByteWidth(std::string_view s) {
  return static_cast<int>(s.size());
}

}  // namespace

// Candidates grow by one component at a time, alternately at the front and at the back: 16, 21,
// 28, 32, then 40 bytes for this path. The last one that fits wins, so 31 still gives the 28-byte
// form.
void FitTextTest::candidatesInOrder_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("width");
  QTest::addColumn<QString>("expected");
  const QString report = QString::fromStdString(kReport);

  QTest::newRow("fits") << report << 45 << report;
  QTest::newRow("fits with dots") << "/a/.../b" << 8 << "/a/.../b";
  // Nothing fits in 3, so the shortest candidate is returned although it is too wide.
  QTest::newRow("too narrow for the first") << report << 3 << "/.../summary.txt";
  QTest::newRow("first") << report << 20 << "/.../summary.txt";
  QTest::newRow("front one") << report << 21 << "/home/.../summary.txt";
  QTest::newRow("back one") << report << 28 << "/home/.../Week12/summary.txt";
  QTest::newRow("front two") << report << 31 << "/home/.../Week12/summary.txt";
  QTest::newRow("front two fits") << report << 32 << "/home/ann/.../Week12/summary.txt";
  // The last candidate holds every component and never fits.
  QTest::newRow("one short") << report << 44 << "/home/ann/.../Reports/Week12/summary.txt";
  QTest::newRow("no separator") << "averyverylongname.txt" << 5 << "averyverylongname.txt";
  QTest::newRow("one separator") << "/averyverylongname.txt" << 5 << "/averyverylongname.txt";
  // The part between the two leading slashes is an empty component. Adding it turns the 13-byte
  // "/.../file.txt" into the 14-byte "//.../file.txt"; adding "/dir" at the back makes 18, which
  // fits in 20.
  QTest::newRow("double leading") << "//server/share/dir/file.txt" << 20 << "//.../dir/file.txt";
  QTest::newRow("double leading, first") << "//server/share/dir/file.txt" << 13 << "/.../file.txt";
  QTest::newRow("double leading, head grows")
      << "//server/share/dir/file.txt" << 14 << "//.../file.txt";
}

void FitTextTest::candidatesInOrder() {
  QFETCH(QString, text);
  QFETCH(int, width);
  QFETCH(QString, expected);
  QCOMPARE(QString::fromStdString(FitText(text.toStdString(), width, ByteWidth)), expected);
}

void FitTextTest::measuresWithTheDialogFont() {
  QWidget dialog;
  QFont font = dialog.font();
  font.setPointSize(11);
  dialog.setFont(font);
  auto* label = new QLabel(&dialog);
  label->setObjectName(QStringLiteral("1104"));
  const QFontMetrics fm(font);
  // Exactly as wide as the expected result in the dialog's font, so measuring in a different font
  // could select another candidate.
  label->setFixedWidth(fm.horizontalAdvance(QStringLiteral("/home/.../summary.txt")));

  QCOMPARE(FitTextToControl(&dialog, 1104, kReport), std::string("/home/.../summary.txt"));
  // The control is measured, not changed.
  QCOMPARE(label->text(), QString());
  // Without a control of that id there is no width to fit, and the text comes back unchanged.
  QCOMPARE(FitTextToControl(&dialog, 9999, kReport), kReport);
}

}  // namespace lumi::test
