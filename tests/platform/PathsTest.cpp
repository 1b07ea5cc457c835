/*
 * Checks how directories are worked out from HOME, the XDG variables and a program name, and when
 * creating one succeeds or is refused. The environment belongs to the whole process, so tests
 * change it through an Env object whose destructor puts the old values back. Several tests change
 * a variable and expect the next call to follow, so results must not be cached between calls. The
 * directory tests work on the real file system below a TempDir.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "TempDir.h"
#include "platform/Files.h"

using namespace lumi;
using lumi::test::TempDir;

namespace {

// Sets or clears environment variables for one test and restores them after.
class Env {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves the old value. HomeAndItsRoot sets HOME four times, and
    // saving again would restore a test value instead of the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied into a string because a later setenv or unsetenv may invalidate the pointer from
      // getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // Null removes the variable, while "" leaves it set but empty; the tests need both states.
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // nullopt means the variable was not set before, so the destructor removes it again.
  std::map<std::string, std::optional<std::string>> saved_;
};

// A null input means the variable is unset; the last three fields are the expected results.
struct DirCase {
  const char* home;
  const char* xdgConfig;
  const char* xdgData;
  const char* config;
  const char* data;
  const char* settings;  // for program name "/usr/bin/lumisend"
};

class XdgDirs : public testing::TestWithParam<DirCase> {};

TEST_P(XdgDirs, FollowTheEnvironment) {
  Env env;
  const DirCase& c = GetParam();
  env.Set("HOME", c.home);
  env.Set("XDG_CONFIG_HOME", c.xdgConfig);
  env.Set("XDG_DATA_HOME", c.xdgData);
  EXPECT_EQ(paths::ConfigDir(), c.config);
  EXPECT_EQ(paths::DataDir(), c.data);
  EXPECT_EQ(paths::SettingsPath("/usr/bin/lumisend"), c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, XdgDirs,
    testing::Values(DirCase{"/home/u", nullptr, nullptr, "/home/u/.config/lumisend",
                            "/home/u/.local/share/lumisend",
                            "/home/u/.config/lumisend/lumisend.ini"},
                    DirCase{"/home/u/", "/cfg/", "/dat", "/cfg/lumisend", "/dat/lumisend",
                            "/cfg/lumisend/lumisend.ini"},
                    // Empty and relative XDG values do not count.
                    DirCase{"/home/u", "", "rel/dir", "/home/u/.config/lumisend",
                            "/home/u/.local/share/lumisend",
                            "/home/u/.config/lumisend/lumisend.ini"},
                    DirCase{"/", nullptr, nullptr, "/.config/lumisend", "/.local/share/lumisend",
                            "/.config/lumisend/lumisend.ini"}));

TEST(Paths, HomeAndItsRoot) {
  Env env;
  env.Set("HOME", "/home/u//");
  EXPECT_EQ(paths::HomeDir(), "/home/u");
  EXPECT_EQ(paths::HomeRoot(), "/home/u/");
  env.Set("HOME", "/");
  // The root keeps its single slash, where "/home/u//" loses both and gets one back.
  EXPECT_EQ(paths::HomeRoot(), "/");
  // Without a usable $HOME the user database still gives an absolute home.
  env.Set("HOME", nullptr);
  EXPECT_TRUE(paths::IsAbsolute(paths::HomeDir()));
  env.Set("HOME", "relative");
  EXPECT_TRUE(paths::IsAbsolute(paths::HomeDir()));
}

// Trailing slashes are dropped before the name is taken, so "/opt/x/" gives x.ini. Names that
// leave nothing usable ("", "/", "..") fall back to lumisend.ini.
TEST(Paths, SettingsFileIsNamedAfterTheProgram) {
  Env env;
  env.Set("XDG_CONFIG_HOME", "/c");
  struct {
    const char *program, *path;
  } cases[] = {
      {"lumisend", "/c/lumisend/lumisend.ini"}, {"./build/bin/lumi2", "/c/lumisend/lumi2.ini"},
      {"", "/c/lumisend/lumisend.ini"},         {"/", "/c/lumisend/lumisend.ini"},
      {"/opt/x/", "/c/lumisend/x.ini"},         {"..", "/c/lumisend/lumisend.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::SettingsPath(c.program), c.path) << c.program;
}

// The runtime folder and Lumisend's own in it follow one rule: the window
// socket's folder and the local room's default are both found from it.
TEST(Paths, RuntimeDir) {
  Env env;
  env.Set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(paths::RuntimeDir(), "/run/user/1000");
  EXPECT_EQ(paths::AppRuntimeDir(), "/run/user/1000/lumisend");
  env.Set("XDG_RUNTIME_DIR", "/run/user/1000//");
  EXPECT_EQ(paths::AppRuntimeDir(), "/run/user/1000/lumisend");
  // The fallback carries the effective user id, so users do not share it. It is already the
  // program's own folder: AppRuntimeDir adds no second "lumisend" to it.
  const std::string own = "/tmp/lumisend-" + std::to_string(::geteuid());
  env.Set("XDG_RUNTIME_DIR", "run/user/1000");
  EXPECT_EQ(paths::AppRuntimeDir(), own);
  env.Set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(paths::RuntimeDir(), own);
  EXPECT_EQ(paths::AppRuntimeDir(), own);
}

TEST(Paths, RuntimeDirMustBeOursAndPrivate) {
  TempDir dir;
  Env env;
  std::string run = dir / "run";
  env.Set("XDG_RUNTIME_DIR", run.c_str());
  EXPECT_EQ(paths::EnsureRuntimeDir(), run);  // created
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(paths::EnsureRuntimeDir(), run);  // found again

  ::chmod(run.c_str(), 0755);
  // The empty string reports refusal: the folder is still the user's own, but 0755 lets others
  // read it.
  EXPECT_EQ(paths::EnsureRuntimeDir(), "");
  std::string link = dir / "link";
  ::chmod(run.c_str(), 0700);
  // The target is back at 0700, so the link itself is the only reason left for refusal.
  ASSERT_EQ(::symlink(run.c_str(), link.c_str()), 0);
  env.Set("XDG_RUNTIME_DIR", link.c_str());
  EXPECT_EQ(paths::EnsureRuntimeDir(), "");
}

// A trailing slash stays with the last component, so "/a/b/" gives "b/". Backslash and colon are
// ordinary characters.
TEST(Paths, LastComponentAndIsAbsolute) {
  struct {
    const char *path, *last;
    bool absolute;
  } cases[] = {
      {"/a/b", "b", true}, {"/a/b/", "b/", true}, {"b", "b", false},
      {"", "", false},     {"/", "/", true},      {"a\\b:c", "a\\b:c", false},
      {"/x", "x", true},   {"a/", "a/", false},   {"//", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::LastComponent(c.path), c.last) << c.path;
    EXPECT_EQ(paths::IsAbsolute(c.path), c.absolute) << c.path;
  }
}

TEST(Paths, EnsureDirCreatesEveryLevel) {
  TempDir dir;
  std::string deep = dir / "a/b//c/";
  EXPECT_TRUE(paths::EnsureDir(deep, 0750));
  EXPECT_TRUE(files::IsDirectory(dir / "a/b/c"));
  struct stat st {};
  ::stat((dir / "a").c_str(), &st);
  // Only the owner's bits are compared, since the umask may take group bits from 0750.
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  EXPECT_TRUE(paths::EnsureDir(deep));  // already there

  std::string file = dir / "f";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  // An existing entry counts as success only if it is a directory.
  EXPECT_FALSE(paths::EnsureDir(file));
  EXPECT_FALSE(paths::EnsureDir(file + "/sub"));
  EXPECT_FALSE(paths::EnsureDir(""));
}

}  // namespace
