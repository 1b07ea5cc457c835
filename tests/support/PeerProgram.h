#pragma once
// What the peer programs the cross-process tests start have in common: they
// drive the link driver through the program's own loader with no window,
// and report to the test one line per event on stdout.
#include <cstdio>
#include <string>

#include "uicore/UserDisplay.h"

namespace lumi::test {

// Answers every box with OK and writes it to stderr, for the test's log.
class StderrDisplay : public WindowlessDisplay {
 public:
  int ShowBox(const BoxRequest& box) override {
    std::fprintf(stderr, "box %d: %s\n", box.messageId, box.text.c_str());
    return IDOK;
  }
};

// One line to the test, at once: it reads the output while the program runs.
inline void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace lumi::test
