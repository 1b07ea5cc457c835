// A received item on disk: created, written, replacing an existing file under
// the temporary name, the replace question and its answers, abandoned, and
// its times set, never through a symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RecordingDisplay.h"
#include "TempHome.h"
#include "inbox/InboxFs.h"
#include "receive/ReceivedItem.h"

namespace lumi::test {
namespace {

using Kind = DisplayCall::Kind;

// Runs a received item against a real inbox in a temporary home, with the user's part played by a
// recording display. A test puts files in place, queues the answers the dialogs will give, creates
// an item, writes to it, then closes or abandons it and reads the directory back. Answers must be
// queued before the create, because the questions are asked inside it. Between create and close
// the data sits under a temporary name, so many checks look at the directory both before and after
// the close.
class ReceivedItemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnsureInbox(home.settings), 0); }

  // Each item gets its own freshly opened inbox handle, plus the full path for messages and the
  // bare entry name. Nothing appears on disk until Create.
  std::unique_ptr<ReceivedItem> Item(const std::string& name) {
    return std::make_unique<ReceivedItem>(home.settings.InboxPrefix + name,
                                          OpenInbox(home.settings), name);
  }
  // Gives 0 when the item was created under its own name, 1 when the user chose another name on
  // the way, and -1 when it was refused or failed. By default it asks before replacing and
  // announces a size of 0.
  int Create(ReceivedItem& item, int promptOnReplace = 1, int32_t expected = 0) {
    return item.CreateForReceive(ctx, expected, promptOnReplace);
  }
  // Returns void because ASSERT_EQ needs that. A failed assertion therefore leaves only this
  // helper, and the calling test goes on.
  static void Put(ReceivedItem& item, const std::string& body) {
    ASSERT_EQ(item.Write(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
              static_cast<int64_t>(body.size()));
  }
  fs::path In(const std::string& name) const { return home.Inbox() / name; }

  TempHome home;
  RemoteState remote;
  RecordingDisplay display;
  CTransferUi ui{display, remote};
  Preferences prefs;
  // Waits are recorded here in milliseconds instead of being slept, so a test can check them
  // without slowing down.
  std::vector<int> sleeps;
  // Must stay below the members its initializer uses, as members are initialized in order of
  // declaration. The device is null because these tests drive the item directly and use no link.
  EngineContext ctx{nullptr,       ui,    remote,
                    home.settings, prefs, [this](int ms) { sleeps.push_back(ms); }};
};

// A name in the inbox only ever holds a whole file: a new one too is
// written under the temporary name and takes its own when complete.
TEST_F(ReceivedItemTest, NewFileTakesItsNameOnlyWhenComplete) {
  auto item = Item("notes.txt");
  ASSERT_EQ(Create(*item), 0);
  EXPECT_EQ(item->IsCreated(), 1);
  Put(*item, "hello");
  EXPECT_EQ(item->m_size, 5);
  // An empty write with a null pointer counts as success, not as an error.
  EXPECT_EQ(item->Write(nullptr, 0), 0);
  EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"notes.tx@"});
  EXPECT_EQ(item->Close(), 0);
  EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "hello");
  EXPECT_TRUE(display.calls().empty());

  // A file that takes the name meanwhile was never asked about: it stays,
  // and the data stays under the temporary name.
  auto late = Item("late.txt");
  ASSERT_EQ(Create(*late), 0);
  Put(*late, "received");
  TempHome::Write(In("late.txt"), "someone else's");
  EXPECT_EQ(late->Close(), -1);
  EXPECT_EQ(TempHome::Read(In("late.txt")), "someone else's");
  EXPECT_EQ(TempHome::Read(In("late.tx@")), "received");
}

TEST_F(ReceivedItemTest, YesReplacesThroughTheTemporaryNameAndOldStaysUntilTheEnd) {
  TempHome::Write(In("notes.txt"), "old");
  display.QueueReplaceAnswer(IDYES);
  auto item = Item("notes.txt");
  // The announced size of 3 is what the question later shows as the new file's "3 bytes"; it is
  // passed separately from the data.
  ASSERT_EQ(Create(*item, 1, 3), 0);
  Put(*item, "new");
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "old");
  EXPECT_EQ(TempHome::Read(In("notes.tx@")), "new");
  EXPECT_EQ(item->Close(), 0);
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "new");
  EXPECT_FALSE(fs::exists(In("notes.tx@")));
  auto asked = display.CallsOf(Kind::ConfirmReplace);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].replace.fileName, home.settings.InboxPrefix + "notes.txt");
  EXPECT_EQ(asked[0].replace.oldSize, "3 bytes");
  EXPECT_EQ(asked[0].replace.newSize, "3 bytes");
  // Only the start is compared, since the old file was written a moment ago and its time differs
  // on each run.
  EXPECT_EQ(asked[0].replace.oldDate.rfind("modified on ", 0), 0u);
  EXPECT_EQ(asked[0].replace.newDate, "modification date and time are unknown");
}

// Putting @ in place of the last character, as notes.txt becomes notes.tx@, would turn mail@ into
// itself. Writing there would destroy the old file, so the item has to pick a different entry.
TEST_F(ReceivedItemTest, ANameEndingInTheTemporaryMarkKeepsItsOldFileUntilTheEnd) {
  TempHome::Write(In("mail@"), "old");
  auto item = Item("mail@");
  ASSERT_EQ(Create(*item, 0), 0);
  Put(*item, "partial");
  EXPECT_EQ(TempHome::Read(In("mail@")), "old");
  EXPECT_EQ(item->Abandon(), 0);
  EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"mail@"});
  EXPECT_EQ(TempHome::Read(In("mail@")), "old");
}

TEST_F(ReceivedItemTest, ATakenTemporaryNameIsLeftAloneAndAnotherNewEntryUsed) {
  // One replacement per row: the name received, the entries already in the way, and the temporary
  // entry expected instead. With report.do@ and report.do@1 both taken, the number goes up to
  // report.do@2. For the one-letter name a, the mark alone is the whole temporary name, so a taken
  // @ leads to @1.
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string used;
  } cases[] = {
      {"notes.txt", {"notes.tx@"}, "notes.tx@1"},
      {"report.doc", {"report.do@", "report.do@1"}, "report.do@2"},
      {"a", {"@"}, "@1"},
      {"mail@", {"mail#"}, "mail@1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome::Write(In(c.name), "old");
    for (const std::string& t : c.taken) TempHome::Write(In(t), "unrelated " + t);
    auto item = Item(c.name);
    ASSERT_EQ(Create(*item, 0), 0);
    EXPECT_EQ(item->TemporaryEntryName(), c.used);
    Put(*item, "new");
    EXPECT_EQ(TempHome::Read(In(c.name)), "old");
    EXPECT_EQ(item->Close(), 0);
    EXPECT_EQ(TempHome::Read(In(c.name)), "new");
    for (const std::string& t : c.taken) EXPECT_EQ(TempHome::Read(In(t)), "unrelated " + t);
    EXPECT_FALSE(fs::exists(In(c.used)));
  }
  // A hard link at the temporary name to a file elsewhere: neither written
  // nor removed.
  const fs::path victim = home.Outside() / "victim";
  TempHome::Write(victim, "precious");
  TempHome::Write(In("b.txt"), "old");
  // Opening this entry for writing would change the victim's content, as both names share one
  // file.
  fs::create_hard_link(victim, In("b.tx@"));
  auto item = Item("b.txt");
  ASSERT_EQ(Create(*item, 0), 0);
  Put(*item, "new");
  EXPECT_EQ(item->Close(), 0);
  EXPECT_EQ(TempHome::Read(In("b.txt")), "new");
  EXPECT_EQ(TempHome::Read(victim), "precious");
  // Two links mean the inbox entry is still there; deleting it or renaming over it would have
  // brought the count down to 1.
  EXPECT_EQ(fs::hard_link_count(victim), 2u);
}

TEST_F(ReceivedItemTest, OnlyTheEntryTheItemCreatedIsRenamedOrDeleted) {
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "completed" : "abandoned");
    TempHome::Write(In("notes.txt"), "old");
    auto item = Item("notes.txt");
    ASSERT_EQ(Create(*item, 0), 0);
    Put(*item, "new");
    // Something else takes the temporary file's place meanwhile.
    TempHome::Write(In("other"), "other");
    // The rename puts a different file under the item's temporary name while the item is still in
    // progress. Close must then fail rather than move a stranger's data onto notes.txt, while
    // Abandon succeeds with nothing of its own left to delete.
    fs::rename(In("other"), In(item->TemporaryEntryName()));
    if (complete)
      EXPECT_EQ(item->Close(), -1);
    else
      EXPECT_EQ(item->Abandon(), 0);
    EXPECT_EQ(TempHome::Read(In("notes.txt")), "old");
    EXPECT_EQ(TempHome::Read(In("notes.tx@")), "other");
    // Frees the name for the second round, which would otherwise find it taken and use a numbered
    // entry.
    fs::remove(In("notes.tx@"));
  }
}

TEST_F(ReceivedItemTest, CancelTouchesNothing) {
  TempHome::Write(In("notes.txt"), "old");
  display.QueueReplaceAnswer(IDCANCEL);
  auto item = Item("notes.txt");
  EXPECT_EQ(Create(*item), -1);
  // A refused item counts as not created, and the tree below shows that no temporary entry was
  // left either.
  EXPECT_EQ(item->IsCreated(), 0);
  EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "old");
}

TEST_F(ReceivedItemTest, RenameToAnExistingNameAsksAgainWithTheNewName) {
  TempHome::Write(In("a.txt"), "A");
  TempHome::Write(In("b.txt"), "B");
  // The answers are used in this order: rename for a.txt, then the new name b.txt, then yes to the
  // second question, which comes up because b.txt exists too.
  display.QueueReplaceAnswer(IDC_RENAME);
  display.QueueNewName(home.settings.InboxPrefix + "b.txt");
  display.QueueReplaceAnswer(IDYES);
  auto item = Item("a.txt");
  // The result 1, not 0, tells the caller that the item now goes by another name; GetPath gives
  // the new one.
  ASSERT_EQ(Create(*item), 1);
  Put(*item, "new");
  EXPECT_EQ(item->Close(), 0);
  EXPECT_EQ(item->GetPath(), home.settings.InboxPrefix + "b.txt");
  EXPECT_EQ(TempHome::Read(In("a.txt")), "A");
  EXPECT_EQ(TempHome::Read(In("b.txt")), "new");
  auto asked = display.CallsOf(Kind::ConfirmReplace);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].replace.fileName, home.settings.InboxPrefix + "b.txt");
  auto renamed = display.CallsOf(Kind::AskNewName);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].text, home.settings.InboxPrefix + "a.txt");
}

TEST_F(ReceivedItemTest, NoPromptReplacesWithoutAQuestion) {
  TempHome::Write(In("notes.txt"), "old");
  auto item = Item("notes.txt");
  ASSERT_EQ(Create(*item, 0), 0);
  Put(*item, "new");
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "old");
  EXPECT_EQ(item->Close(), 0);
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "new");
  EXPECT_TRUE(display.calls().empty());
}

TEST_F(ReceivedItemTest, AbandonDeletesOnlyWhatWasWritten) {
  TempHome::Write(In("notes.txt"), "old");
  auto replacing = Item("notes.txt");
  ASSERT_EQ(Create(*replacing, 0), 0);
  Put(*replacing, "partial");
  EXPECT_EQ(replacing->Abandon(), 0);
  auto fresh = Item("fresh.bin");
  ASSERT_EQ(Create(*fresh), 0);
  Put(*fresh, "partial");
  EXPECT_EQ(fresh->Abandon(), 0);
  // Abandoning an item that was never created is harmless and reports success.
  EXPECT_EQ(Item("never")->Abandon(), 0);
  EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "old");
}

TEST_F(ReceivedItemTest, RemoteModeRefusesAReplacementAndNeverOpensADialog) {
  remote.RemoteAttached = true;
  TempHome::Write(In("notes.txt"), "old");
  auto item = Item("notes.txt");
  EXPECT_EQ(Create(*item), -1);
  // The refusal makes one wait of 500 ms through the context's sleep function.
  EXPECT_EQ(sleeps, std::vector<int>{500});
  EXPECT_EQ(remote.ServerStatus.state(), RS_ERROR);
  EXPECT_EQ(remote.ServerStatus.errorCode(), RC_EXISTS);
  // A create that fails gives up at once instead of asking for a name.
  fs::create_directory(In("dir"));
  auto blocked = Item("dir");
  EXPECT_EQ(Create(*blocked), -1);
  // Covers both items: neither the existing file nor the failed create brought up a box or a
  // question.
  EXPECT_TRUE(display.calls().empty());
}

TEST_F(ReceivedItemTest, FailedCreateShowsTheNameThenAsksForAnother) {
  fs::create_directory(In("dir"));
  auto item = Item("dir");
  // No name stands for a user who gives up, which ends the create with -1 instead of another try.
  display.QueueNewName(std::nullopt);
  EXPECT_EQ(Create(*item), -1);
  ASSERT_EQ(display.BoxTexts().size(), 1u);
  EXPECT_EQ(display.BoxTexts()[0], "Cannot create " + home.settings.InboxPrefix + "dir.");
  auto asked = display.CallsOf(Kind::AskNewName);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, home.settings.InboxPrefix + "dir");
}

TEST_F(ReceivedItemTest, SizeAndDateLinesOfTheQuestion) {
  TempHome::Write(In("one"), "1");
  // The last row passes the lowest 32-bit value, which shows as an unknown size, whereas 0 is a
  // real size and shows as "0 bytes". It is written as a subtraction because 2147483648 does not
  // fit an int. That row's time text has month 13, so its date is shown as unknown, just like an
  // empty text.
  struct Case {
    int32_t expected;
    std::string timeText, newSize, newDate;
  } cases[] = {
      {1, "19980615T103000", "1 byte", "modified on 1998-06-15 10:30:00"},
      {0, "", "0 bytes", "modification date and time are unknown"},
      {-2147483647 - 1, "19981315T103000", "file size is unknown",
       "modification date and time are unknown"},
  };
  for (const Case& c : cases) {
    // Cancelling leaves the one-byte file alone, so the old size is the same in each round.
    display.QueueReplaceAnswer(IDCANCEL);
    auto item = Item("one");
    item->SetTimeText(c.timeText);
    EXPECT_EQ(Create(*item, 1, c.expected), -1);
    // The display keeps the calls of earlier rounds, so the last one belongs to this case.
    const ReplaceQuestion q = display.CallsOf(Kind::ConfirmReplace).back().replace;
    EXPECT_EQ(q.oldSize, "1 byte");
    EXPECT_EQ(q.newSize, c.newSize);
    EXPECT_EQ(q.newDate, c.newDate);
  }
}

TEST_F(ReceivedItemTest, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
  const fs::path target = home.Outside() / "victim";
  TempHome::Write(target, "precious");
  fs::create_symlink(target, In("notes.txt"));
  // This link points at a file that does not exist. Creating the temporary file through it would
  // make "planted" outside the inbox, which the final listing of that directory would show.
  fs::create_symlink(home.Outside() / "planted", In("notes.tx@"));
  auto item = Item("notes.txt");
  ASSERT_EQ(Create(*item, 0), 0);
  Put(*item, "received");
  EXPECT_EQ(item->Close(), 0);
  item->SetTimeText("19980615T103000Z");
  // Setting the times comes after the close, when the name holds the received file and no longer
  // the link.
  EXPECT_EQ(item->ApplyTimeText(), 0);
  EXPECT_FALSE(fs::is_symlink(In("notes.txt")));
  EXPECT_EQ(TempHome::Read(In("notes.txt")), "received");
  EXPECT_EQ(TempHome::Read(target), "precious");
  EXPECT_EQ(TempHome::Tree(home.Outside()), std::vector<std::string>{"victim"});
}

TEST_F(ReceivedItemTest, TimesComeFromTheTimeText) {
  auto item = Item("t.txt");
  ASSERT_EQ(Create(*item), 0);
  EXPECT_EQ(item->Close(), 0);
  EXPECT_EQ(item->ApplyTimeText(), 0);  // no text: times of creation stay
  item->SetTimeText("19980615T103000Z");
  EXPECT_EQ(item->ApplyTimeText(), 0);
  struct stat st;
  ASSERT_EQ(stat(In("t.txt").c_str(), &st), 0);
  // 10:30:00 UTC on 15 June 1998 is 10392 days of 86400 seconds plus 37800 seconds, which makes
  // 897906600.
  EXPECT_EQ(st.st_mtime, 897906600);
  EXPECT_EQ(st.st_atime, 897906600);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // Month 13 makes the text invalid, and that is reported as a failure, unlike having no text at
  // all.
  item->SetTimeText("19981315T103000Z");
  EXPECT_EQ(item->ApplyTimeText(), -1);
  fs::remove(In("t.txt"));
  // A valid text is set again so that the missing file is the only thing being tested.
  item->SetTimeText("19980615T103000Z");
  EXPECT_EQ(item->ApplyTimeText(), 0);  // gone: nothing set, no failure
}

}  // namespace
}  // namespace lumi::test
