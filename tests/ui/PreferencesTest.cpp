/*
 * Drives the preferences dialog through its check boxes and buttons and checks the numbers left in
 * Preferences. Each run arms WhenModal first, because RunPreferencesDialog blocks until a button
 * or key ends it. It returns 1 for OK and 2 for Cancel, and only OK may write to the structure.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "ModalDriver.h"
#include "UiTests.h"
#include "ui/PreferencesDlg.h"

namespace lumi::test {

namespace {

Qt::CheckState StateOf(QWidget* w, const char* id) {
  return w->findChild<QCheckBox*>(id)->checkState();
}

}  // namespace

// 0, 1 and 2 survive the round trip, 2 being the half-checked state. Other numbers are shown as
// unchecked, and OK then stores what is shown, so 5 and -1 both become 0.
void PreferencesTest::valuesShownAndStored_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("shown");
  QTest::addColumn<int>("stored");
  QTest::newRow("0") << 0 << int(Qt::Unchecked) << 0;
  QTest::newRow("1") << 1 << int(Qt::Checked) << 1;
  QTest::newRow("2 indeterminate") << 2 << int(Qt::PartiallyChecked) << 2;
  QTest::newRow("5 out of range") << 5 << int(Qt::Unchecked) << 0;
  QTest::newRow("-1 out of range") << -1 << int(Qt::Unchecked) << 0;
}

void PreferencesTest::valuesShownAndStored() {
  QFETCH(int, value);
  QFETCH(int, shown);
  QFETCH(int, stored);
  // With the variable set, the dialog would be answered without appearing and the action below
  // would never run.
  qunsetenv("LUMISEND_AUTOANSWER");
  Preferences prefs;
  prefs.onTop = value;
  prefs.promptOnRcv = 1;
  prefs.promptOnReplace = 0;
  // Filled in while the dialog is up and compared after it has closed.
  Qt::CheckState onTop{}, rcv{}, replace{};
  WhenModal([&](QWidget* w) {
    QCOMPARE(w->windowTitle(), QStringLiteral("Lumisend Preferences"));
    QCOMPARE(w->findChild<QCheckBox*>("1501")->text(),
             QStringLiteral("  Keep Lumisend on top of other applications"));
    onTop = StateOf(w, "1501");
    rcv = StateOf(w, "1502");
    replace = StateOf(w, "1503");
    QTest::mouseClick(w->findChild<QPushButton*>("1"), Qt::LeftButton);
  });
  QCOMPARE(RunPreferencesDialog(nullptr, prefs), 1);
  QCOMPARE(int(onTop), shown);
  QCOMPARE(rcv, Qt::Checked);
  QCOMPARE(replace, Qt::Unchecked);
  QCOMPARE(prefs.onTop, stored);
  QCOMPARE(prefs.promptOnRcv, 1);
  QCOMPARE(prefs.promptOnReplace, 0);
}

void PreferencesTest::cancelStoresNothing() {
  qunsetenv("LUMISEND_AUTOANSWER");
  for (int how : {0, 1}) {
    Preferences prefs;
    // An out-of-range value makes a stray write visible: OK would turn 5 into 0, while Cancel must
    // leave the 5.
    prefs.onTop = 5;
    prefs.promptOnRcv = 0;
    prefs.promptOnReplace = 1;
    WhenModal([how](QWidget* w) {
      // Both boxes are toggled before leaving, so unchanged values afterwards prove that the edits
      // were dropped.
      QTest::mouseClick(w->findChild<QCheckBox*>("1502"), Qt::LeftButton);
      QTest::mouseClick(w->findChild<QCheckBox*>("1503"), Qt::LeftButton);
      if (how == 0)
        QTest::mouseClick(w->findChild<QPushButton*>("2"), Qt::LeftButton);
      else
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QCOMPARE(RunPreferencesDialog(nullptr, prefs), 2);
    QCOMPARE(prefs.onTop, 5);
    QCOMPARE(prefs.promptOnRcv, 0);
    QCOMPARE(prefs.promptOnReplace, 1);
  }
}

}  // namespace lumi::test
