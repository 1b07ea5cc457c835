/*
 * Works out start-up values from the environment and from stored text: the home directory, the
 * inbox paths, and a window position that is scanned and then fitted to the work area. The
 * functions keep no state; results go into the return value or the caller's references. HomeRoot's
 * trailing '/' matters to NormaliseInbox, which appends the default folder name directly.
 */
#include "app/StartupRules.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace lumi {

std::string HomeRoot() {
  const char* home = std::getenv("HOME");
  std::string h;
  if (home && home[0] == '/') {
    h = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    h = pw->pw_dir;
  } else {
    h.assign(1, '/');
  }
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // Only the root still ends in '/' here, so it does not become "//".
  if (h.back() != '/') h += '/';
  return h;
}

void NormaliseInbox(const std::string& stored, const std::string& home, AppSettings& s) {
  std::string dir = stored;
  if (dir.empty() || dir[0] != '/') dir = home + "Ir_Inbox/";
  if (dir == "/") {
    s.InboxDir = dir;
    s.InboxPrefix = dir;
    return;
  }
  if (dir.back() == '/') dir.pop_back();
  s.InboxDir = dir;
  s.InboxPrefix = dir + "/";
}

namespace {

// Leading blanks, an optional sign and decimal digits, as scanf's %d takes
// them; false when no digit follows.
bool ScanInt(const char*& p, int& out) {
  const char* q = p;
  while (*q == ' ' || *q == '\t') ++q;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  long long v = 0;
  while (*q >= '0' && *q <= '9') {
    // Further digits are consumed but no longer counted once v has nine, so the result fits an
    // int: "12345678901" gives 123456789.
    if (v < 100000000) v = v * 10 + (*q - '0');
    ++q;
  }
  out = int(neg ? -v : v);
  p = q;
  return true;
}

}  // namespace

void ScanWindowPosition(const std::string& text, int& x, int& y) {
  const char* p = text.c_str();
  if (!ScanInt(p, x)) return;
  if (*p != ',') return;
  ++p;
  ScanInt(p, y);
}

void ClampToWorkArea(int& x, int& y, int width, int height, const Rect& area) {
  // Left and top come last, so an oversized window keeps its top left corner in view: width 1200
  // in 0..1000 gives x = -200, then 0.
  if (x + width > area.right) x = area.right - width;
  if (x < area.left) x = area.left;
  if (y + height > area.bottom) y = area.bottom - height;
  if (y < area.top) y = area.top;
}

}  // namespace lumi
