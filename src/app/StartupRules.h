#pragma once
// Small rules of start-up and window placement, kept apart so that tests
// reach them without a window.
#include <string>

#include "platform/AppSettings.h"

namespace lumi {

// Sets InboxDir and InboxPrefix from the stored value: anything that is not an
// absolute path becomes home + "Ir_Inbox"; the root keeps "/" for both;
// otherwise one trailing '/' goes and the prefix gets exactly one.
// home ends with '/'.
void NormaliseInbox(const std::string& stored, const std::string& home, AppSettings& s);

// The user's home directory with one trailing '/': the default of the file
// dialogs and the parent of the default inbox.
std::string HomeRoot();

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// "x,y" scanned as two decimal integers; a number that cannot be scanned
// leaves the value passed in.
void ScanWindowPosition(const std::string& text, int& x, int& y);
// Moves a window of the size inside the work area, right and bottom edges
// first, then left and top.
void ClampToWorkArea(int& x, int& y, int width, int height, const Rect& area);

}  // namespace lumi
