#pragma once
// Process-wide settings values, set once by start-up from the settings file and
// passed by reference to whoever reads them (engines, dialogs, remote control).
#include <string>

namespace lumi {

struct AppSettings {
  std::string InboxDir;         // inbox, no trailing '/' unless it is the root "/"
  std::string InboxPrefix;      // InboxDir with exactly one trailing '/'
  std::string FileDlgPath;      // initial directory of the file dialogs, default $HOME/
  std::string InstallPath;      // per-user data directory, $XDG_DATA_HOME/lumisend
  std::string SessionListPath;  // InstallPath + "/session.lst"
  int SendUTC = 0;              // 1: Time headers in UTC
  int TimerInterval = 50;       // poll period in milliseconds
  int SingleResponse = 1;       // 0: PUTs go lock-step, neither offering nor confirming SRM
};

// Preferences held by the main window; the receiving side reads the two prompts
// and the remote control reads and sets all three.
struct Preferences {
  int onTop = 1;
  int promptOnRcv = 0;
  int promptOnReplace = 1;
};

}  // namespace lumi
