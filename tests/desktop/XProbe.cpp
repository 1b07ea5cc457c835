/*
 * Asks the X server about windows over one connection, opened by the constructor and closed by the
 * destructor. The _NET_ properties are read through Longs, whose empty list for a missing property
 * becomes nullopt, -1, false or an empty result in its callers. The connection is null when the
 * display can't be opened, so Ok() has to hold before any query.
 */
#include "XProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace lumi::test {

XProbe::XProbe() : dpy_(XOpenDisplay(nullptr)) {}

XProbe::~XProbe() {
  if (dpy_) XCloseDisplay(dpy_);
}

unsigned long XProbe::AtomOf(const char* name) const {
  // False makes the server create an atom it doesn't know yet, so the result can be compared
  // without a check for None.
  return XInternAtom(dpy_, name, False);
}

std::vector<long> XProbe::Longs(unsigned long window, const char* property,
                                unsigned long type) const {
  ::Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // Success is also returned for a property that is absent or of another type, hence the checks of
  // format and type. The length counts 32-bit units, so up to 256 KiB are read.
  if (XGetWindowProperty(dpy_, window, AtomOf(property), 0, 65536, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && actual == type) {
    // Xlib hands 32-bit items over as longs.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  // Xlib may allocate data even when the checks above fail, so it is freed outside them.
  if (data) XFree(data);
  return out;
}

std::optional<Extents> XProbe::FrameExtents(unsigned long window) const {
  const std::vector<long> v = Longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (v.size() != 4) return std::nullopt;
  // The property's order is left, right, top, bottom, the same as the members of Extents.
  return Extents{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

QRect XProbe::ClientRect(unsigned long window) const {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy_, window, &a)) return {};
  int x = 0, y = 0;
  Window child;
  // A window manager may put the window inside a frame, which makes a.x and a.y relative to that
  // frame; translating the point 0,0 gives root coordinates.
  XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  return QRect(x, y, a.width, a.height);
}

std::optional<QRect> XProbe::OuterRect(unsigned long window) const {
  const std::optional<Extents> e = FrameExtents(window);
  if (!e) return std::nullopt;
  // With extents 1, 1, 20, 5, a client of 200 by 50 at 100,100 becomes 202 by 75 at 99,80.
  return ClientRect(window).adjusted(-e->left, -e->top, e->right, e->bottom);
}

bool XProbe::Viewable(unsigned long window) const {
  XWindowAttributes a{};
  // IsViewable needs the ancestors mapped as well, so a window in an unmapped frame doesn't count.
  return XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable;
}

std::vector<unsigned long> XProbe::Stacking() const {
  const std::vector<long> v =
      Longs(DefaultRootWindow(dpy_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return std::vector<unsigned long>(v.begin(), v.end());
}

int XProbe::StackIndex(unsigned long window) const {
  const std::vector<unsigned long> s = Stacking();
  const auto it = std::find(s.begin(), s.end(), window);
  return it == s.end() ? -1 : int(it - s.begin());
}

unsigned long XProbe::TransientFor(unsigned long window) const {
  Window owner = 0;
  if (!XGetTransientForHint(dpy_, window, &owner)) return 0;
  return owner;
}

bool XProbe::HasState(unsigned long window, const char* state) const {
  const std::vector<long> v = Longs(window, "_NET_WM_STATE", XA_ATOM);
  return std::find(v.begin(), v.end(), long(AtomOf(state))) != v.end();
}

std::vector<std::string> XProbe::AllowedActions(unsigned long window) const {
  std::vector<std::string> out;
  for (long atom : Longs(window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM)) {
    if (char* name = XGetAtomName(dpy_, ::Atom(atom))) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

QRect XProbe::WorkArea() const {
  const std::vector<long> v = Longs(DefaultRootWindow(dpy_), "_NET_WORKAREA", XA_CARDINAL);
  // The property holds four numbers for each desktop, so a longer list is normal.
  if (v.size() < 4) return {};
  return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

}  // namespace lumi::test
