#pragma once
// A private X server with a window manager for the desktop tests: Xvfb on a
// display number it picks itself, and openbox with a fixed configuration (or
// icewm, for what only it does), so that frames, stacking and placement are
// the real window manager's.
#include <sys/types.h>
#include <string>

namespace lumi::test {

enum class WindowManager { Openbox, Icewm };

class XSession {
 public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Starts both under dir (a private directory) and sets DISPLAY for this
  // process; waits until the window manager has announced itself.
  bool Start(const std::string& dir, std::string* why, WindowManager wm = WindowManager::Openbox);
  // Lets threads with connections of their own talk to the server; called
  // before any connection is opened.
  static void InitThreads();
  const std::string& Display() const { return display_; }
  // The window manager's title font, as its configuration sets it.
  static constexpr const char* kTitleFont = "DejaVu Sans";
  static constexpr int kTitlePixels = 12;

 private:
  bool WaitForWindowManager(int ms);
  pid_t server_ = -1;
  pid_t wm_ = -1;
  std::string display_;
};

}  // namespace lumi::test
