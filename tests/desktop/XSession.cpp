/*
 * Forks Xvfb and a window manager as children and returns once the window manager has announced
 * frame extents. Start works in the order its data needs: the server writes its display number
 * into a pipe, the number becomes display_ and DISPLAY, and the window manager, which finds its
 * server through that variable, is spawned after that. WaitForWindowManager then polls the root
 * window over a connection of its own. The pids stay in server_ and wm_ even when Start fails, so
 * the destructor can end whatever was started.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace lumi::test {

namespace {

// Every title shows the icon and all three buttons, the widest title bar the
// window manager draws; the font is one whose metrics the tests can take too.
constexpr const char* kRc = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <font place="ActiveWindow"><name>DejaVu Sans</name><size>9</size><weight>bold</weight></font>
    <font place="InactiveWindow"><name>DejaVu Sans</name><size>9</size><weight>bold</weight></font>
  </theme>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
)";

// Returns the child's pid, or -1 when fork fails, which Stop ignores. A failed exec is not
// reported here: the child just exits with 127, and Start notices that no display number or window
// manager appears.
pid_t Spawn(const std::vector<std::string>& argv, int keepFd, const std::string& home) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: its own process group, so that nothing reaches the test's,
  // and ended with the test however the test ends.
  setpgid(0, 0);
  // The kernel ties this signal to the thread that forked, not to the whole process, and the
  // setting survives execvp of an ordinary program. Start therefore belongs on a thread that
  // outlives the session.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  if (!getenv("LUMISEND_DESKTOP_VERBOSE")) {
    dup2(null, 1);
    dup2(null, 2);
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) close(fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Gives the process 200 waits of 10 ms, about two seconds, before SIGKILL. The guard matters
// because kill takes -1 as every process it may signal; setting pid to -1 afterwards makes a
// second call do nothing.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

void XSession::InitThreads() {
  XInitThreads();
}

XSession::~XSession() {
  Stop(wm_);
  Stop(server_);
}

bool XSession::Start(const std::string& dir, std::string* why, WindowManager wm) {
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "no pipe";
    return false;
  }
  // -displayfd: the server takes the first free display and writes its number.
  server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", "-dpi", "96"},
                  fds[1], {});
  // With the test's copy of the write end closed, an Xvfb that dies gives end of file, so read
  // returns 0 and the loop ends early instead of sitting out its 30 s.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    *why = "Xvfb gave no display number (is the xvfb package installed?)";
    return false;
  }
  number.resize(number.find('\n'));
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);

  const char* name = wm == WindowManager::Openbox ? "openbox" : "icewm";
  if (wm == WindowManager::Openbox) {
    const std::string rc = dir + "/rc.xml";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before openbox is started on it.
    std::ofstream(rc) << kRc;
    wm_ = Spawn({"openbox", "--sm-disable", "--config-file", rc}, -1, dir);
  } else {
    // Its configuration directory is the session's, and empty: the defaults.
    const std::string config = dir + "/icewm";
    mkdir(config.c_str(), 0700);
    setenv("ICEWM_PRIVCFG", config.c_str(), 1);
    wm_ = Spawn({"icewm"}, -1, dir);
  }
  if (!WaitForWindowManager(30000)) {
    *why = std::string(name) + " did not start on " + display_ + " (is the " + name +
           " package installed?)";
    return false;
  }
  return true;
}

bool XSession::WaitForWindowManager(int ms) {
  ::Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom frames = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
  bool up = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!up && std::chrono::steady_clock::now() < end) {
    // The window manager is ready once it lists what it supports, frame
    // extents among them.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1) {
      XFree(data);
      // Cleared so that the shared XFree below cannot free the first reply twice if the second
      // request yields none.
      data = nullptr;
      if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), supported, 0, 4096, False, XA_ATOM, &type,
                             &format, &count, &after, &data) == Success &&
          data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) up = up || atoms[i] == frames;
      }
    }
    if (data) XFree(data);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(dpy);
  return up;
}

}  // namespace lumi::test
