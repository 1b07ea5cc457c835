/*
 * Finds the built programs, in the current directory by default, and polls conditions every 20 ms.
 */
#include "EndToEnd.h"

#include <cstdlib>
#include <thread>

namespace lumi::test {

std::string BinDir() {
  const char* dir = std::getenv("LUMISEND_BIN_DIR");
  return dir ? dir : ".";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (done()) return true;
  // A last try, so even a zero limit asks once.
  return done();
}

}  // namespace lumi::test
