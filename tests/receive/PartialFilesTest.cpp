// Temporary files that a run left behind (killed, or closed in the middle of
// an object) are removed at the next start, and nothing else is: not a
// bystander's file of the same look, not one that has taken a listed file's
// place, nothing outside the inbox whatever the list says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RecordingDisplay.h"
#include "TempHome.h"
#include "inbox/InboxFs.h"
#include "inbox/PartialFiles.h"
#include "receive/ReceivedItem.h"

namespace lumi::test {
namespace {

class PartialFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnsureInbox(home.settings), 0); }
  fs::path In(const std::string& name) const { return home.Inbox() / name; }
  // An object cut off after its first bytes, as a killed program leaves it:
  // neither completed nor abandoned.
  void CutOff(const std::string& relDir, const std::string& name) {
    UniqueFd dir = OpenInbox(home.settings);
    if (!relDir.empty())
      dir = UniqueFd(openat(dir.get(), relDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ReceivedItem item(home.settings.InboxPrefix + relDir + name, std::move(dir), name, &partial,
                      relDir);
    ASSERT_EQ(item.CreateForReceive(ctx, 0, 0), 0);
    ASSERT_EQ(item.Write(reinterpret_cast<const uint8_t*>("cut"), 3), 3);
  }
  std::string List() const { return TempHome::Read(PartialFiles::ListPath(home.settings)); }

  TempHome home;
  RemoteState remote;
  RecordingDisplay display;
  CTransferUi ui{display, remote};
  Preferences prefs;
  EngineContext ctx{nullptr, ui, remote, home.settings, prefs, [](int) {}};
  PartialFiles partial{home.settings};
};

TEST_F(PartialFilesTest, TheCutFileGoesAndEverythingElseStays) {
  fs::create_directories(In("tree/deep"));
  TempHome::Write(In("other.tx@"), "a bystander's file that looks like ours");
  TempHome::Write(In("tree/deep/kept.txt"), "old");

  CutOff("", "new.bin");
  EXPECT_EQ(TempHome::Read(In("new.bi@")), "cut");
  EXPECT_EQ(RemoveLeftPartialFiles(home.settings), 1);
  EXPECT_FALSE(fs::exists(In("new.bi@")));
  EXPECT_EQ(List(), "");

  // A replacement cut off deep in a tree: the old file stays as it was.
  CutOff("tree/deep/", "kept.txt");
  EXPECT_EQ(RemoveLeftPartialFiles(home.settings), 1);
  EXPECT_EQ(TempHome::Tree(In("tree")), (std::vector<std::string>{"deep", "deep/kept.txt"}));
  EXPECT_EQ(TempHome::Read(In("tree/deep/kept.txt")), "old");

  // The listed file was replaced by another of the same name meanwhile.
  CutOff("", "moved.bin");
  fs::remove(In("moved.bi@"));
  TempHome::Write(In("moved.bi@"), "the user's now");
  EXPECT_EQ(RemoveLeftPartialFiles(home.settings), 0);
  EXPECT_EQ(TempHome::Read(In("moved.bi@")), "the user's now");
  EXPECT_EQ(TempHome::Read(In("other.tx@")), "a bystander's file that looks like ours");
}

TEST_F(PartialFilesTest, NoListedPathLeavesTheInbox) {
  const fs::path victim = home.Outside() / "victim";
  TempHome::Write(victim, "precious");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  fs::create_directory_symlink(home.Outside(), In("link"));
  const std::string id = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " - ";
  const std::string lists[] = {
      id + "../outside/victim",
      id + "link/victim",
      id + "/" + victim.string(),
      id + "link",
  };
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    TempHome::Write(PartialFiles::ListPath(home.settings), list + std::string(1, '\0'));
    EXPECT_EQ(RemoveLeftPartialFiles(home.settings), 0);
    EXPECT_EQ(TempHome::Read(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(In("link")));
  }
}

}  // namespace
}  // namespace lumi::test
