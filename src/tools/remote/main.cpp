/*
 * Runs the command on the arguments after the program name and exits with its status.
 */
#include <iostream>

#include "tools/remote/RemoteCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return lumi::RunRemoteCommand(args, std::cout, std::cerr);
}
