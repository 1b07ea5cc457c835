#pragma once
// The lumisend-remote command: one subcommand per run, each ending with an
// exit status.
#include <iosfwd>
#include <string>
#include <vector>

namespace lumi {

enum RemoteExit : int {
  EXIT_DONE = 0,
  EXIT_REFUSED = 1,  // Lumisend answered 1 (not attached, cannot open, bad directory)
  EXIT_USAGE = 2,
  EXIT_UNREACHABLE = 3,  // no Lumisend, or the shared objects cannot be made
  EXIT_BUSY = 4,         // Lumisend answered 4
  EXIT_FAILED = 5,       // a wait ended with RS_ERROR
  EXIT_TIMEOUT = 6,
};

// args without the program name.
int RunRemoteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The commands in short, as a usage error shows them.
extern const char* const kRemoteUsage;
// What --help prints: the commands, what standard output holds, the option
// bits, the numbers of a status record and the exit statuses.
std::string RemoteHelp();

}  // namespace lumi
