// The settings file reader: any file contents must parse, look up and be
// written back; a value set must read back as set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ProfileText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lumi::ProfileText profile(text);
  profile.Find("main", "InboxDir");
  profile.Keys("ReadyList");
  lumi::ProfileInteger(text.substr(0, 32));
  if (profile.Set("main", "TimerInterval", "50")) {
    lumi::ProfileText again(profile.Text());
    auto v = again.Find("main", "TimerInterval");
    if (!v || *v != "50") __builtin_trap();
  }
  profile.Remove("ReadyList", "Item0");
  (void)profile.Text();
  return 0;
}
