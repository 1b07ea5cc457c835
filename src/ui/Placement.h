#pragma once
// Window placement rules of the progress dialogs, in plain rectangles so that
// they can be checked without a screen. Edges follow the desktop convention:
// right and bottom lie one pixel past the last pixel of the window.
#include <functional>
#include <optional>

namespace lumi {

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  int x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// Where a dialog of this window rectangle goes beside other: below it when the
// work area leaves room, else to its right, else to its left, else above it;
// moved along that side, and above the other onto the top edge, as far as it
// takes for the dialog to lie wholly inside the work area.
ScreenPoint PlaceBesidePosition(const ScreenRect& dialog, const ScreenRect& other,
                                const ScreenRect& workArea);

// The work area used when no screen can tell.
inline constexpr ScreenRect kFallbackWorkArea{60, 28, 580, 452};

// Asks the platform once and keeps the answer for the whole run; a kept right
// edge of 0 counts as not yet asked, so an empty answer is asked again.
class WorkAreaCache {
 public:
  using Query = std::function<std::optional<ScreenRect>()>;
  ScreenRect Get(const Query& ask);

 private:
  ScreenRect kept_{};
};

}  // namespace lumi
