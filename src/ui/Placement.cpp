/*
 * Chooses a dialog's place from plain edges and remembers the work area.
 */
#include "ui/Placement.h"

namespace lumi {

ScreenPoint PlaceBesidePosition(const ScreenRect& dialog, const ScreenRect& other,
                                const ScreenRect& workArea) {
  const int w = dialog.Width();
  const int h = dialog.Height();
  // In the fallback area (bottom 452), a dialog 120 high fits below an edge at 332 but not at 333.
  if (other.bottom + h <= workArea.bottom) return {other.left, other.bottom};
  if (other.right + w <= workArea.right) return {other.right, other.top};
  if (other.left - w >= workArea.left) return {other.left - w, other.top};
  return {other.left, other.top - h};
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
