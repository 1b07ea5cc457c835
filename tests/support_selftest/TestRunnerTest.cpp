// The runner every test goes through: a test sees the settings it sets
// itself and none of the shell's that ran the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// The names of the variables a command sees that start with one of the
// prefixes Lumisend and its driver read.
std::set<std::string> SettingsSeenBy(const std::string& command) {
  std::set<std::string> seen;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return seen;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    const std::string l(line);
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = l.substr(0, eq);
    for (const char* prefix : {"LXDRV_", "LUMISEND_", "XDG_"})
      if (name.rfind(prefix, 0) == 0) seen.insert(name);
  }
  pclose(p);
  return seen;
}

TEST(TestRunner, KeepsOnlyTheTestsOwnSettings) {
  const char* source = std::getenv("LUMISEND_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "the test's own variable was taken away";
  // What a developer's shell may have exported, beside one the test sets.
  const std::string command =
      "env LXDRV_ROOM=/elsewhere LXDRV_TRANSPORT=tcp LUMISEND_AUTOANSWER=/tmp/answers "
      "XDG_CURRENT_DESKTOP=KDE XDG_DATA_DIRS=/opt/share LXDRV_NICKNAME=mine "
      "LUMISEND_TEST_OWN_ENV=LXDRV_NICKNAME sh " +
      std::string(source) + "/cmake/private-home.sh env";
  const std::set<std::string> expected = {"LXDRV_NICKNAME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                          "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
  EXPECT_EQ(SettingsSeenBy(command), expected);
}

// This very process came through the runner too.
TEST(TestRunner, RanThisTestWithItsOwnEnvironment) {
  EXPECT_EQ(std::getenv("LUMISEND_TEST_OWN_ENV"), nullptr);
  EXPECT_NE(std::getenv("LUMISEND_BIN_DIR"), nullptr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  EXPECT_NE(std::string(runtime).find("lumisend-test-"), std::string::npos) << runtime;
}

}  // namespace
