// The settings file is a directory, a link loop, unreadable or malformed:
// Lumisend starts with the defaults, receives into the default inbox and
// closes cleanly, leaving what it could not read as it was. A settings write
// that fails half-way (the file-size limit) leaves the old file whole.
#include <sys/stat.h>
#include <unistd.h>

#include "FaultKit.h"

namespace lumi::faults {
namespace {

struct BadSettings {
  const char* label;
  std::function<void(const fs::path&)> make;
  bool kept;  // the path is still what the case made
};

std::string Malformed() {
  std::string s = "[main\nInboxDir\n=orphan\nTimerInterval=abc\nPromptOnRcv=\xff\xfe\n";
  s += std::string("\0\0\0[lxdrv]\0Transport=carrier-pigeon\n", 36);
  s += "[main]\nInboxDir=relative/inbox\nWindowPosition=99999999999999999999,-\n";
  s += "Key=" + std::string(1 << 20, 'v') + "\n";  // one line of a megabyte
  s += RandomBytes(4096, 3);
  return s;
}

TEST(SettingsFile, BadFilesGiveTheDefaults) {
  const BadSettings cases[] = {
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "sub"); }, true},
      {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, true},
      {"unreadable",
       [](const fs::path& p) {
         WriteFile(p, "[main]\nInboxDir=/nonexistent\n");
         chmod(p.c_str(), 0);
       },
       true},
      {"malformed", [](const fs::path& p) { WriteFile(p, Malformed()); }, false},
  };
  for (const BadSettings& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "unreadable" && geteuid() == 0) continue;  // root reads it
    TempRoot tmp;
    Lumi rx(tmp.path, "rx");
    const fs::path ini = rx.SettingsFile();
    c.make(ini);
    struct stat before {};
    lstat(ini.c_str(), &before);
    Lumi::Options o;
    o.writeSettings = false;
    o.listenPort = FreeLoopbackPort();
    ASSERT_TRUE(rx.Start(o)) << rx.Log();
    EXPECT_TRUE(ServesAPush(rx, o.listenPort, tmp.path / "push"));  // the default inbox
    EXPECT_EQ(rx.Stop(), 0) << rx.Log();
    if (c.kept) {
      struct stat after {};
      ASSERT_EQ(lstat(ini.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
      EXPECT_EQ(after.st_size, before.st_size);
    }
    chmod(ini.c_str(), 0600);
  }
}

TEST(SettingsFile, FailedWriteKeepsTheOldFile) {
  TempRoot tmp;
  Lumi lumi(tmp.path, "lumi");
  // Larger than the limit below, so that every rewrite fails part-way.
  std::string old = "[main]\nFirstTime=no\nTimerInterval=1\nPromptOnReplace=0\n[ReadyList]\n";
  for (int i = 0; i < 40; ++i) old += std::to_string(i) + "=/tmp/ready-" + std::to_string(i) + "\n";
  WriteFile(lumi.SettingsFile(), old);
  Lumi::Options o;
  o.writeSettings = false;
  o.listenPort = FreeLoopbackPort();
  o.fileSizeLimit = 512;
  ASSERT_LT(o.fileSizeLimit, old.size());
  ASSERT_TRUE(lumi.Start(o)) << lumi.Log();
  EXPECT_EQ(lumi.Stop(), 0) << lumi.Log();
  EXPECT_EQ(ReadFile(lumi.SettingsFile()), old);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(lumi.SettingsFile().parent_path()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"lumisend.ini"});

  // Without the limit the same run does rewrite the file.
  o.fileSizeLimit = RLIM_INFINITY;
  ASSERT_TRUE(lumi.Start(o)) << lumi.Log();
  EXPECT_EQ(lumi.Stop(), 0) << lumi.Log();
  EXPECT_NE(ReadFile(lumi.SettingsFile()), old);
}

}  // namespace
}  // namespace lumi::faults
