// Runs every test class of the application module in one executable.
#include <QApplication>
#include <QtTest>

#include "AppTests.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  {
    RulesTest t;
    failed += QTest::qExec(&t, argc, argv);
  }
  {
    SocketTest t;
    failed += QTest::qExec(&t, argc, argv);
  }
  {
    StartupTest t;
    failed += QTest::qExec(&t, argc, argv);
  }
  {
    MainFrameTest t;
    failed += QTest::qExec(&t, argc, argv);
  }
  return failed ? 1 : 0;
}
