#pragma once
// What the end-to-end tests that run real programs share.
#include <chrono>
#include <functional>
#include <string>

namespace lumi::test {

// Where the built programs are: LUMISEND_BIN_DIR, set by the test runner.
std::string BinDir();
// Polls done until it holds or the limit passes; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace lumi::test
