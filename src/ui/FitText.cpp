/*
 * Shortens a path by moving components from the hidden middle to either end. The invariant is that
 * head, rest and tail joined give the original text, and best holds the last accepted candidate.
 */
#include "ui/FitText.h"

namespace lumi {

namespace {

constexpr char kSep = '/';
constexpr std::string_view kEllipsis = "...";

}  // namespace

std::string FitText(const std::string& text, int available, const TextWidth& width) {
  auto fits = [&](const std::string& s) { return width(s) <= available; };
  if (fits(text)) return text;

  const size_t first = text.find(kSep);
  const size_t last = text.rfind(kSep);
  if (first == std::string::npos || first == last) return text;

  std::string head = text.substr(0, first + 1);
  std::string tail = text.substr(last);
  std::string rest = text.substr(first + 1, last - first - 1);
  auto candidate = [&] { return head + std::string(kEllipsis) + tail; };

  // With one unit per character and 20 available, "usr/local/share/doc/a.txt" starts as
  // "usr/.../a.txt" (13), grows to "usr/local/.../a.txt" (19) and stops there, as adding "/doc"
  // makes 23.
  std::string best = candidate();
  while (!rest.empty()) {
    const size_t front = rest.find(kSep);
    if (front == std::string::npos) {
      head += rest;
      rest.clear();
    } else {
      head += rest.substr(0, front + 1);
      rest.erase(0, front + 1);
    }
    std::string next = candidate();
    if (!fits(next)) break;
    best = std::move(next);

    const size_t back = rest.rfind(kSep);
    if (back == std::string::npos) {
      tail = rest + tail;
      rest.clear();
    } else {
      tail = rest.substr(back) + tail;
      rest.erase(back);
    }
    next = candidate();
    if (!fits(next)) break;
    best = std::move(next);
  }
  return best;
}

}  // namespace lumi
