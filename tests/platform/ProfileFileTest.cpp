#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "platform/Files.h"

using namespace lumi;
using lumi::test::TempDir;

namespace {

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Profile : public testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "lumisend.ini";
};

TEST_F(Profile, MissingFileGivesDefaults) {
  ProfileFile f(path);
  EXPECT_EQ(f.GetString("main", "InboxDir", "/home/u/Ir_Inbox/"), "/home/u/Ir_Inbox/");
  EXPECT_EQ(f.GetInt("main", "TimerInterval", 50), 50);
  EXPECT_TRUE(f.DeleteKey("main", "x"));
  EXPECT_FALSE(files::Exists(path));  // reading and deleting create nothing
}

TEST_F(Profile, IntegersFollowThePrivateProfileRule) {
  Put(path, "[main]\nTimerInterval=1000ms\nEmpty=\nText=abc\nNeg=-3\n");
  ProfileFile f(path);
  EXPECT_EQ(f.GetInt("MAIN", "timerinterval", 50), 1000);
  EXPECT_EQ(f.GetInt("main", "Empty", 7), 7);
  EXPECT_EQ(f.GetInt("main", "Text", 7), 0);
  EXPECT_EQ(f.GetInt("main", "Neg", 7), -3);
  EXPECT_EQ(f.GetInt("main", "Missing", 7), 7);
}

TEST_F(Profile, WritesAreSeenByAnotherObjectAndKeepOtherLines) {
  Put(path, "# my notes\n[main]\nOnTop=1\n\n[ReadyList]\n0=/a\n");
  ProfileFile settings(path), readyList(path);
  ASSERT_TRUE(readyList.WriteString("ReadyList", "0", "/home/u/week.txt,Weekly report"));
  ASSERT_TRUE(readyList.WriteString("ReadyList", "1", "/home/u/b"));
  ASSERT_TRUE(settings.WriteInt("main", "OnTop", 0));
  ASSERT_TRUE(settings.WriteString("main", "FirstTime", "no"));
  EXPECT_EQ(settings.GetString("readylist", "0", ""), "/home/u/week.txt,Weekly report");
  EXPECT_EQ(readyList.GetInt("main", "OnTop", 1), 0);

  ASSERT_TRUE(readyList.DeleteKey("ReadyList", "1"));
  EXPECT_EQ(settings.GetString("ReadyList", "1", "gone"), "gone");
  EXPECT_EQ(Get(path),
            "# my notes\n[main]\nOnTop=0\nFirstTime=no\n\n[ReadyList]\n"
            "0=/home/u/week.txt,Weekly report\n");
}

TEST_F(Profile, WriteCreatesTheFileAndItsDirectory) {
  std::string nested = dir / "config/lumisend/lumisend.ini";
  ProfileFile f(nested);
  ASSERT_TRUE(f.WriteString("main", "FirstTime", "no"));
  EXPECT_EQ(Get(nested), "[main]\nFirstTime=no\n");
}

TEST_F(Profile, WriteReplacesTheFileWholeAndLeavesNoTemporary) {
  Put(path, "[main]\nA=1\n");
  ::chmod(path.c_str(), 0640);
  struct stat before {};
  ::stat(path.c_str(), &before);
  ProfileFile f(path);
  ASSERT_TRUE(f.WriteString("main", "A", "2"));
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file was renamed into place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(files::ListDirectory(dir.path()), std::vector<std::string>{"lumisend.ini"});
}

TEST_F(Profile, WriteThroughALinkKeepsTheLink) {
  std::string real = dir / "real.ini";
  Put(real, "[main]\n");
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  ASSERT_TRUE(ProfileFile(path).WriteString("main", "A", "1"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get(real), "[main]\nA=1\n");
}

TEST_F(Profile, ADirectoryAtThePathReadsAsEmptyAndRefusesWrites) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ProfileFile f(path);
  EXPECT_EQ(f.GetString("main", "A", "d"), "d");
  EXPECT_EQ(f.GetInt("main", "A", 3), 3);
  EXPECT_FALSE(f.WriteString("main", "A", "1"));
  EXPECT_FALSE(f.DeleteKey("main", "A"));
  EXPECT_TRUE(files::IsDirectory(path));
}

TEST_F(Profile, GarbageIsToleratedAndKept) {
  const char raw[] = "\x01\x02[\0\xff=\n[main\n=v\n[main]\nA=1\n";
  std::string garbage(raw, sizeof raw - 1);
  Put(path, garbage);
  ProfileFile f(path);
  EXPECT_EQ(f.GetInt("main", "A", 0), 1);
  ASSERT_TRUE(f.WriteString("main", "B", "2"));
  EXPECT_EQ(Get(path), garbage + "B=2\n");
}

TEST_F(Profile, AFileThatCannotBeReadIsNeverOverwritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Put(path, "[main]\nA=1\n");
  ::chmod(path.c_str(), 0200);
  ProfileFile f(path);
  EXPECT_EQ(f.GetString("main", "A", "d"), "d");
  EXPECT_FALSE(f.WriteString("main", "B", "2"));
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(Get(path), "[main]\nA=1\n");
}

TEST_F(Profile, AFailedWriteLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into every directory";
  Put(path, "[main]\nA=1\n");
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_FALSE(ProfileFile(path).WriteString("main", "A", "2"));
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(Get(path), "[main]\nA=1\n");
}

}  // namespace
