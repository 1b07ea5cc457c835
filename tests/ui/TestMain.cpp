#include <QApplication>
#include <QTest>

#include "UiTests.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  auto run = [&](QObject&& tests) { failed += QTest::qExec(&tests, argc, argv); };
  run(lumi::test::FitTextTest());
  run(lumi::test::ProgressTest());
  run(lumi::test::PlacementTest());
  run(lumi::test::ConfirmDialogsTest());
  run(lumi::test::PreferencesTest());
  run(lumi::test::AutoAnswerTest());
  return failed == 0 ? 0 : 1;
}
