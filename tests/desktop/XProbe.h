#pragma once
// What the window manager made of the test's windows, read over a connection
// of its own: frame extents, the outer rectangle, stacking, transient-for and
// state. Windows are X ids, as QWidget::winId() gives them.
#include <QRect>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace lumi::test {

struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

class XProbe {
 public:
  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;
  bool Ok() const { return dpy_ != nullptr; }

  // _NET_FRAME_EXTENTS, once the window manager has set them.
  std::optional<Extents> FrameExtents(unsigned long window) const;
  // The client area in root coordinates.
  QRect ClientRect(unsigned long window) const;
  // The window rectangle, frame included; nullopt while not yet framed.
  std::optional<QRect> OuterRect(unsigned long window) const;
  bool Viewable(unsigned long window) const;
  // _NET_CLIENT_LIST_STACKING, bottom to top.
  std::vector<unsigned long> Stacking() const;
  // Index in the stacking list, -1 when not in it.
  int StackIndex(unsigned long window) const;
  unsigned long TransientFor(unsigned long window) const;
  bool HasState(unsigned long window, const char* state) const;
  // _NET_WM_ALLOWED_ACTIONS: what the window manager offers for the window
  // (its buttons and menu entries), as atom names.
  std::vector<std::string> AllowedActions(unsigned long window) const;
  // _NET_WORKAREA of the first desktop.
  QRect WorkArea() const;

 private:
  std::vector<long> Longs(unsigned long window, const char* property, unsigned long type) const;
  unsigned long AtomOf(const char* name) const;
  Display* dpy_ = nullptr;
};

}  // namespace lumi::test
