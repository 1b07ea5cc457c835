#include <QApplication>
#include <csignal>

#include "app/IrApp.h"
#include "ui/Icons.h"

int main(int argc, char** argv) {
  // A full disk or a file-size limit must be a write error that the engines
  // report, not the end of the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // The application exists before anything else: the driver loader's boxes
  // need it.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(lumi::LumiIcon(100));
  std::vector<std::string> args(argv + 1, argv + argc);
  int code;
  {
    lumi::CIrApp irApp(argc > 0 ? argv[0] : "lumisend", std::move(args));
    code = irApp.Run();
  }
  return code;
}
