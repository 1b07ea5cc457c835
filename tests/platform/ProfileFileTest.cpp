/*
 * Exercises reading, writing and deleting settings in a real ini file, from a missing file to one
 * full of garbage. The tests prepare the file with Put, act through one or two ProfileFile objects
 * and compare the complete result with Get. The later ones replace single system calls through
 * ScopedFileCalls to see what a failure leaves behind. Throughout, a refused write must keep the
 * old content, and an accepted one must change nothing but the lines concerned.
 */
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "TempDir.h"
#include "platform/FileCalls.h"
#include "platform/Files.h"

using namespace lumi;
using lumi::test::TempDir;

namespace {

// The stream is a temporary, so it is flushed and closed before the function returns and the code
// under test sees the full text. Existing content is replaced.
void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so an empty result alone does not prove that
// the file exists.
std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The member dir has to be declared before path, whose initialiser uses it. The ini file itself is
// not created here; each test decides what stands at the path.
class Profile : public testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "lumisend.ini";
};

TEST_F(Profile, MissingFileGivesDefaults) {
  ProfileFile f(path);
  EXPECT_EQ(f.GetString("main", "InboxDir", "/home/u/Ir_Inbox/"), "/home/u/Ir_Inbox/");
  EXPECT_EQ(f.GetInt("main", "TimerInterval", 50), 50);
  // Deleting from a missing file counts as success, since the key is absent afterwards either way.
  EXPECT_TRUE(f.DeleteKey("main", "x"));
  EXPECT_FALSE(files::Exists(path));  // reading and deleting create nothing
}

TEST_F(Profile, IntegersFollowThePrivateProfileRule) {
  // An empty value yields the default, but text without leading digits yields 0: "Empty=" gives 7
  // and "Text=abc" gives 0. Reading stops at the first character that is not a digit, so "1000ms"
  // is 1000.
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
  // Both objects are open on the same file and write in turn. An object that kept its own old copy
  // would undo the other's lines with its next write, or answer a lookup with a stale value.
  ProfileFile settings(path), readyList(path);
  ASSERT_TRUE(readyList.WriteString("ReadyList", "0", "/home/u/week.txt,Weekly report"));
  ASSERT_TRUE(readyList.WriteString("ReadyList", "1", "/home/u/b"));
  ASSERT_TRUE(settings.WriteInt("main", "OnTop", 0));
  ASSERT_TRUE(settings.WriteString("main", "FirstTime", "no"));
  EXPECT_EQ(settings.GetString("readylist", "0", ""), "/home/u/week.txt,Weekly report");
  EXPECT_EQ(readyList.GetInt("main", "OnTop", 1), 0);

  ASSERT_TRUE(readyList.DeleteKey("ReadyList", "1"));
  EXPECT_EQ(settings.GetString("ReadyList", "1", "gone"), "gone");
  // FirstTime joins the end of its section, before the blank line, and the note at the top stays.
  // The deleted key 1 leaves no empty line behind.
  EXPECT_EQ(Get(path),
            "# my notes\n[main]\nOnTop=0\nFirstTime=no\n\n[ReadyList]\n"
            "0=/home/u/week.txt,Weekly report\n");
}

TEST_F(Profile, WriteCreatesTheFileAndItsDirectory) {
  // Neither config nor config/lumisend exists yet, so two directory levels have to be made before
  // the file.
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
  // The renamed file is a new one, so the old mode has to be carried over to it explicitly; 0640
  // would be lost otherwise.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(files::ListDirectory(dir.path()), std::vector<std::string>{"lumisend.ini"});
}

TEST_F(Profile, WriteThroughALinkKeepsTheLink) {
  std::string real = dir / "real.ini";
  Put(real, "[main]\n");
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  // Renaming a new file onto the path itself would replace the link with a plain file, so the
  // write has to go to the link's target.
  ASSERT_TRUE(ProfileFile(path).WriteString("main", "A", "1"));
  struct stat st {};
  // Using lstat looks at the link, where stat would report on real.ini.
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
  // Unlike with a missing file, deletion fails here, because what stands at the path cannot be
  // read as settings.
  EXPECT_FALSE(f.DeleteKey("main", "A"));
  EXPECT_TRUE(files::IsDirectory(path));
}

TEST_F(Profile, GarbageIsToleratedAndKept) {
  // The text holds a zero byte, so the length comes from the array; building the string from the
  // pointer alone would stop there. The subtraction drops the closing terminator.
  const char raw[] = "\x01\x02[\0\xff=\n[main\n=v\n[main]\nA=1\n";
  std::string garbage(raw, sizeof raw - 1);
  Put(path, garbage);
  ProfileFile f(path);
  EXPECT_EQ(f.GetInt("main", "A", 0), 1);
  ASSERT_TRUE(f.WriteString("main", "B", "2"));
  // B lands after A at the very end, which shows that the unclosed "[main" line did not start a
  // section of its own.
  EXPECT_EQ(Get(path), garbage + "B=2\n");
}

// The settings file when a system call fails, made to fail on purpose
// through the file-call seam (permissions alone cannot do it for root).
struct CallFault {
  const char* label;
  // Gets a table already filled with the real system calls and overwrites the one that is to
  // misbehave.
  std::function<void(files::FileCalls&)> inject;
  bool written;  // WriteString succeeds: the new text is there
};

// Whatever goes wrong, the old file stays whole and no temporary file is left
// beside it; what only slows the write down still writes all of it.
TEST_F(Profile, AFailedWriteLeavesTheOldFile) {
  const auto fail = [](int err) {
    return [err](auto&&...) {
      errno = err;
      return -1;
    };
  };
  const CallFault cases[] = {
      {"the file cannot be opened", [&](files::FileCalls& c) { c.open = fail(EACCES); }, false},
      {"the file cannot be read", [&](files::FileCalls& c) { c.read = fail(EIO); }, false},
      {"no temporary file", [&](files::FileCalls& c) { c.makeTemp = fail(EACCES); }, false},
      {"the disk is full", [&](files::FileCalls& c) { c.write = fail(ENOSPC); }, false},
      {"a write that makes no progress",
       [](files::FileCalls& c) { c.write = [](int, const void*, size_t) -> ssize_t { return 0; }; },
       false},
      {"fsync fails", [&](files::FileCalls& c) { c.fsync = fail(EIO); }, false},
      {"rename fails", [&](files::FileCalls& c) { c.rename = fail(EXDEV); }, false},
      {"short writes",
       [](files::FileCalls& c) {
         // The real function is captured before the assignment, so the wrapper calls it and not
         // itself. At one byte a call, the 15 bytes of the new file take 15 calls.
         c.write = [real = c.write](int fd, const void* buf, size_t n) {
           return real(fd, buf, n > 1 ? 1 : n);
         };
       },
       true},
      {"interrupted writes",
       [](files::FileCalls& c) {
         // The counter lives in the lambda, hence mutable. Every other call, beginning with the
         // first, fails with EINTR, and the retry after it goes through.
         c.write = [real = c.write, tick = 0](int fd, const void* buf, size_t n) mutable {
           if (tick++ % 2 == 0) {
             errno = EINTR;
             return ssize_t(-1);
           }
           return real(fd, buf, n);
         };
       },
       true},
  };
  const std::string old = "[main]\nA=1\n";
  for (const CallFault& c : cases) {
    SCOPED_TRACE(c.label);
    // Puts the old text back, because a case that succeeds changes the file.
    Put(path, old);
    bool ok;
    {
      // The inner scope removes the replaced calls before the checks, so Get and ListDirectory
      // look at the directory with the real ones.
      files::FileCalls calls = files::SystemCalls();
      c.inject(calls);
      files::ScopedFileCalls seam(std::move(calls));
      ok = ProfileFile(path).WriteString("main", "B", "2");
    }
    EXPECT_EQ(ok, c.written);
    EXPECT_EQ(Get(path), c.written ? old + "B=2\n" : old);
    EXPECT_EQ(files::ListDirectory(dir.path()), std::vector<std::string>{"lumisend.ini"});
  }
}

// An unreadable file is not taken for an empty one: reading gives the
// defaults, and nothing is written over it.
TEST_F(Profile, AFileThatCannotBeReadIsNeverOverwritten) {
  Put(path, "[main]\nA=1\n");
  {
    files::FileCalls calls = files::SystemCalls();
    // Opening is the one call replaced. The file is there and intact, so this differs from a
    // missing file, where writing would create a new one.
    calls.open = [](const char*, int, mode_t) {
      errno = EACCES;
      return -1;
    };
    files::ScopedFileCalls seam(std::move(calls));
    ProfileFile f(path);
    EXPECT_EQ(f.GetString("main", "A", "d"), "d");
    EXPECT_FALSE(f.WriteString("main", "B", "2"));
    // The key does exist, so reporting success as for a missing file would be wrong.
    EXPECT_FALSE(f.DeleteKey("main", "A"));
  }
  EXPECT_EQ(Get(path), "[main]\nA=1\n");
  EXPECT_EQ(ProfileFile(path).GetString("main", "A", "d"), "1");  // the seam is gone again
}

}  // namespace
