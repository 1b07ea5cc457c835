// Starts a private X server and window manager, then runs every desktop test
// class on it through the xcb platform.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "DesktopTests.h"
#include "XSession.h"

int main(int argc, char** argv) {
  // The drag source speaks to the server from a thread of its own.
  lumi::test::XSession::InitThreads();
  QTemporaryDir dir;
  lumi::test::XSession session;
  std::string why;
  if (!dir.isValid() || !session.Start(dir.path().toStdString(), &why)) {
    std::fprintf(stderr, "no X session: %s\n", why.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  qunsetenv("QT_SCALE_FACTOR");
  QApplication app(argc, argv);
  int failed = 0;
  auto run = [&](QObject&& tests) { failed += QTest::qExec(&tests, argc, argv); };
  run(lumi::test::DropTest());
  run(lumi::test::WindowsTest());
  return failed == 0 ? 0 : 1;
}
