#include <QApplication>
#include <csignal>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/IrApp.h"
#include "ui/Icons.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Answered before anything starts, without a display.
  const lumi::SwitchKind sw = lumi::CheckSwitch(args);
  if (sw == lumi::SwitchKind::Help || sw == lumi::SwitchKind::Version) {
    std::fputs((sw == lumi::SwitchKind::Help ? lumi::UsageText() : lumi::VersionText()).c_str(),
               stdout);
    return 0;
  }
  // A full disk or a file-size limit must be a write error that the engines
  // report, not the end of the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // The application exists before anything else: the driver loader's boxes
  // need it.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(lumi::LumiIcon(100));
  int code;
  {
    lumi::CIrApp irApp(argc > 0 ? argv[0] : "lumisend", std::move(args));
    code = irApp.Run();
  }
  return code;
}
