/*
 * Checks the file queries, the directory listing and the whole-file read against real entries.
 * Each test builds files, directories and links in its own TempDir, then compares what the
 * functions report. Failure is expected as an empty optional, which keeps it apart from a size of
 * zero, an empty list or empty text.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "TempDir.h"

using namespace lumi;
using lumi::test::TempDir;

namespace {

TEST(Files, QueriesByKindOfEntry) {
  TempDir dir;
  std::string file = dir / "f.txt", sub = dir / "sub", link = dir / "link",
              dangling = dir / "dangling", missing = dir / "missing";
  std::ofstream(file) << "12345";
  ::mkdir(sub.c_str(), 0700);
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);

  // A dangling link exists but is neither directory nor regular file and has no size. Existence is
  // therefore judged by the link itself, while the other queries follow it to its target.
  struct {
    std::string path;
    bool exists, dir, regular;
    std::optional<int64_t> size;
  } cases[] = {
      {file, true, false, true, 5},
      {sub, true, true, false, std::nullopt},  // size not checked for directories
      {link, true, false, true, 5},
      {dangling, true, false, false, std::nullopt},
      {missing, false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::Exists(c.path), c.exists) << c.path;
    EXPECT_EQ(files::IsDirectory(c.path), c.dir) << c.path;
    EXPECT_EQ(files::IsRegular(c.path), c.regular) << c.path;
    if (!c.dir) {
      EXPECT_EQ(files::Size(c.path), c.size) << c.path;
    }
  }
  EXPECT_FALSE(files::ModificationTime(missing).has_value());
}

TEST(Files, SizeAndTimeBeyond32Bits) {
  TempDir dir;
  std::string file = dir / "big";
  std::ofstream(file) << "";
  // A sparse file of 5 GiB costs no space.
  ASSERT_EQ(::truncate(file.c_str(), 5LL << 30), 0);
  // 5 GiB is 5368709120; cut to 32 bits it would come back as 1 GiB.
  EXPECT_EQ(files::Size(file), int64_t(5) << 30);

  // The first entry is the access time and the second the modification time. The 250 nanoseconds
  // stand in the second alone, so mixing the two up would fail. The seconds lie beyond 2147483647,
  // the signed 32-bit limit.
  struct timespec times[2] = {{4102444800LL, 0}, {4102444800LL, 250}};  // 2100-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto t = files::ModificationTime(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->seconds, 4102444800LL);
  EXPECT_EQ(t->nanoseconds, 250);
}

TEST(Files, ListDirectoryAndReadAll) {
  TempDir dir;
  // Created in the order b, a, c, but expected back sorted by name.
  std::ofstream(dir / "b") << "x";
  std::ofstream(dir / "a") << "hello\n";
  ::mkdir((dir / "c").c_str(), 0700);
  EXPECT_EQ(files::ListDirectory(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(files::ListDirectory(dir / "a").has_value());
  EXPECT_FALSE(files::ListDirectory(dir / "none").has_value());
  EXPECT_EQ(files::ListDirectory(dir / "c"), std::vector<std::string>{});

  EXPECT_EQ(files::ReadAll(dir / "a"), "hello\n");
  // A directory has no text to read, and that must not look like an empty file.
  EXPECT_FALSE(files::ReadAll(dir / "c").has_value());
  EXPECT_FALSE(files::ReadAll(dir / "none").has_value());
}

}  // namespace
