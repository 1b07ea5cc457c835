/*
 * Checks that object names come back unchanged from a file in a private directory, and that the
 * reader refuses a file which is altered, reached through a link or open to others. The fixture
 * makes a new directory under /tmp for a test and removes it afterwards. WriteRaw goes round
 * WriteObjectNames so that a case can choose its own text and mode.
 */
#include "control/ObjectNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "control/RemoteShared.h"

using namespace lumi;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBases[] = {kControlObject, kClientStatusObject, kServerStatusObject,
                                  kClientEventObject, kServerEventObject};

class ObjectNamesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumi-names-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);  // mode 0700, as the runtime directory
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The old file is removed first, so neither its mode nor a link carries over. The temporary
  // stream closes at the end of its statement, so the text is written before chmod, which sets the
  // mode whatever the umask.
  void WriteRaw(const std::string& text, mode_t mode) {
    const std::string path = ObjectNamesPath(dir);
    fs::remove(path);
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::string dir;
};

TEST_F(ObjectNamesFile, FreshNamesCarryTheUserAndRandomBitsAndAreReadBack) {
  const ObjectNames a = ObjectNames::Fresh(), b = ObjectNames::Fresh();
  for (const char* base : kBases) {
    const std::regex shape(std::string(base) + "\\." + std::to_string(geteuid()) +
                           "\\.[0-9a-f]{16}");
    EXPECT_TRUE(std::regex_match(a.Of(base), shape)) << a.Of(base);
    EXPECT_NE(a.Of(base), b.Of(base));
  }
  std::string why;
  ASSERT_TRUE(WriteObjectNames(dir, a, &why)) << why;
  struct stat st {};
  ASSERT_EQ(stat(ObjectNamesPath(dir).c_str(), &st), 0);
  // The mask drops the file type and keeps the set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::optional<ObjectNames> read = ReadObjectNames(dir, &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->Text(), a.Text());
  const std::string text = a.Text();
  // One newline for each entry of kBases, the last line's included.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

  // A later start replaces the file whole and leaves nothing else behind.
  ASSERT_TRUE(WriteObjectNames(dir, b, &why)) << why;
  read = ReadObjectNames(dir, &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->Text(), b.Text());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ObjectNamesFile, OnlyAPrivateFileWithTheNamesInOrderIsRead) {
  const std::string good = ObjectNames::Fresh().Text();
  std::string swapped = good;
  const size_t first = swapped.find('\n') + 1;
  // Puts line two, then line one, then the rest. The right side is built in full from the old text
  // before the assignment, so first stays valid throughout.
  swapped = swapped.substr(first, swapped.find('\n', first) + 1 - first) +
            swapped.substr(0, first) + swapped.substr(swapped.find('\n', first) + 1);
  std::string otherUser = good;
  const std::string uid = "." + std::to_string(geteuid()) + ".";
  // Replaces the first match alone, for example .1000. with .1001., so a single foreign name must
  // be enough for a refusal.
  otherUser.replace(otherUser.find(uid), uid.size(), "." + std::to_string(geteuid() + 1) + ".");
  std::string shortRandom = good;
  // Drops the character before the first newline, leaving 15 digits of 16.
  shortRandom.erase(shortRandom.find('\n') - 1, 1);
  const struct {
    const char* label;
    std::string text;
    mode_t mode;
  } cases[] = {
      {"group may read", good, 0640},
      {"others may write", good, 0602},
      {"two names swapped", swapped, 0600},
      {"another user's names", otherUser, 0600},
      {"too few random digits", shortRandom, 0600},
      {"a line too many", good + good.substr(0, good.find('\n') + 1), 0600},
      {"last line unterminated", good.substr(0, good.size() - 1), 0600},
      {"empty", "", 0600},
  };
  std::string why;
  for (const auto& c : cases) {
    WriteRaw(c.text, c.mode);
    // Cleared so that an earlier case's reason can't pass for this one's.
    why.clear();
    EXPECT_FALSE(ReadObjectNames(dir, &why)) << c.label;
    EXPECT_FALSE(why.empty()) << c.label;
  }

  // A good file reached through a link, or in a directory others may write.
  WriteRaw(good, 0600);
  // Shows that the file is accepted as it is, so the refusals below come from the link or the
  // directory mode.
  ASSERT_TRUE(ReadObjectNames(dir, &why)) << why;
  fs::rename(ObjectNamesPath(dir), dir + "/real");
  fs::create_symlink(dir + "/real", ObjectNamesPath(dir));
  EXPECT_FALSE(ReadObjectNames(dir, &why)) << "link";
  fs::remove(ObjectNamesPath(dir));
  fs::rename(dir + "/real", ObjectNamesPath(dir));
  ASSERT_EQ(chmod(dir.c_str(), 0733), 0);
  EXPECT_FALSE(ReadObjectNames(dir, &why)) << "open directory";
  // Back to 0700, so that the last refusal is due to the missing file.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  fs::remove(ObjectNamesPath(dir));
  EXPECT_FALSE(ReadObjectNames(dir, &why)) << "missing";
}

}  // namespace
