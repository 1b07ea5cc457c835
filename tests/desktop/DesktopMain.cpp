// Starts a private X server and window manager, then runs the desktop test
// classes (or the one named first) on it through the xcb platform.
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "DesktopTests.h"
#include "TestClasses.h"
#include "XSession.h"

int main(int argc, char** argv) {
  // The drag source speaks to the server from a thread of its own.
  lumi::test::XSession::InitThreads();
  QTemporaryDir dir;
  lumi::test::XSession session;
  std::string why;
  // A class of what one window manager does runs under that one.
  const bool icewm = argc > 1 && std::string(argv[1]) == "IcewmTest";
  const auto wm = icewm ? lumi::test::WindowManager::Icewm : lumi::test::WindowManager::Openbox;
  if (!dir.isValid() || !session.Start(dir.path().toStdString(), &why, wm)) {
    std::fprintf(stderr, "no X session: %s\n", why.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (argc > 1 && std::string(argv[1]) == "ScaledTest")
    qputenv("QT_SCALE_FACTOR", "2");
  else
    qunsetenv("QT_SCALE_FACTOR");
  return lumi::test::RunTestClasses<lumi::test::DropTest, lumi::test::WindowsTest,
                                    lumi::test::IcewmTest, lumi::test::ScaledTest>(argc, argv);
}
