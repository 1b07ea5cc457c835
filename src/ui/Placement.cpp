#include "ui/Placement.h"

#include <algorithm>

namespace lumi {

namespace {

// v moved as little as needed for [v, v + size) to lie in [low, high), the
// low end first when it cannot.
int Inside(int v, int size, int low, int high) {
  return std::max(low, std::min(v, high - size));
}

}  // namespace

ScreenPoint PlaceBesidePosition(const ScreenRect& dialog, const ScreenRect& other,
                                const ScreenRect& workArea) {
  const int w = dialog.Width();
  const int h = dialog.Height();
  // The side as the other leaves room; along it, the dialog starts level with
  // the other, but never past an edge of the work area (a main window at the
  // right edge would push a wider dialog off the screen, Cancel and all).
  ScreenPoint at;
  if (other.bottom + h <= workArea.bottom)
    at = {other.left, other.bottom};
  else if (other.right + w <= workArea.right)
    at = {other.right, other.top};
  else if (other.left - w >= workArea.left)
    at = {other.left - w, other.top};
  else
    at = {other.left, other.top - h};
  return {Inside(at.x, w, workArea.left, workArea.right),
          Inside(at.y, h, workArea.top, workArea.bottom)};
}

ScreenRect WorkAreaCache::Get(const Query& ask) {
  if (kept_.right == 0) {
    // The fallback is kept too, so a failed query is not repeated.
    std::optional<ScreenRect> asked = ask ? ask() : std::nullopt;
    kept_ = asked ? *asked : kFallbackWorkArea;
  }
  return kept_;
}

}  // namespace lumi
