#pragma once
// Shortening a path in its middle with "..." so that it fits a width. Written
// without Qt so that the candidate rule can be tested with any measure.
#include <functional>
#include <string>
#include <string_view>

namespace lumi {

// Width of a string in whatever unit the caller measures (pixels on screen).
using TextWidth = std::function<int(std::string_view)>;

// Returns text when it fits into available; otherwise keeps the first and the
// last '/'-separated components, puts "..." in place of the rest and adds
// components back, alternately front then back, while the result still fits.
// The first candidate (head + "..." + last component) is returned even when it
// does not fit; a text with fewer than two '/' is returned whole.
std::string FitText(const std::string& text, int available, const TextWidth& width);

}  // namespace lumi
