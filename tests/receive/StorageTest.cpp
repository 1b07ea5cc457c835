// Received item storage that needs no link: the name rule, the temporary
// name, the Time text, making directories, the session list, the dispatch
// program, the peer's nickname and the index file's pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "ByteCompare.h"
#include "TempHome.h"
#include "inbox/InboxFs.h"
#include "receive/IndexFile.h"
#include "receive/ObexServer.h"
#include "receive/ReceiveDirectory.h"
#include "receive/ReceivedName.h"
#include "receive/SessionList.h"
#include "receive/TimeText.h"

namespace lumi::test {
namespace {

TEST(ReceivedNameTest, RuleAcceptsPlainNamesOnly) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"notes.txt", true},
      {"a\\b:c", true},
      {"..x", true},
      {"caf\xC3\xA9", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/etc/x", false},
      {"../x", false},
      {std::string("a\0b", 3), false},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAcceptableName(c.name), c.ok) << c.name;
}

TEST(ReceivedNameTest, DecodesUtf16AndRefusesHiddenOrBrokenUnits) {
  EXPECT_EQ(DecodeReceivedName(Hex("00 61 00 2E 00 74 00 78 00 74 00 00")), "a.txt");
  // U+1F600 as a surrogate pair, then the terminator.
  EXPECT_EQ(DecodeReceivedName(Hex("D8 3D DE 00 00 00")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeReceivedName(Hex("00 61")), "a");  // no terminator
  EXPECT_EQ(DecodeReceivedName(Hex("00 00")), "");
  EXPECT_FALSE(DecodeReceivedName(Hex("00 61 00")));                       // odd byte count
  EXPECT_FALSE(DecodeReceivedName(Hex("D8 3D 00 61 00 00")));              // lone surrogate
  EXPECT_FALSE(DecodeReceivedName(Hex("00 61 00 00 00 2F 00 62 00 00")));  // "a\0/b"
}

TEST(ReceivedNameTest, TemporaryNameReplacesTheWholeLastCharacter) {
  EXPECT_EQ(TemporaryName("report.doc"), "report.do@");
  EXPECT_EQ(TemporaryName("caf\xC3\xA9"), "caf@");
  EXPECT_EQ(TemporaryName("x"), "@");
  EXPECT_EQ(TemporaryName("mail@"), "mail#");
  EXPECT_EQ(TemporaryName("@"), "#");
  // Further attempts: the stem, '@' and a number, within the name limit.
  EXPECT_EQ(TemporaryName("report.doc", 1), "report.do@1");
  EXPECT_EQ(TemporaryName("x", 12), "@12");
  EXPECT_EQ(TemporaryName("mail@", 3), "mail@3");
  const std::string longest = std::string(252, 'n') + "\xC3\xA9" + "x";  // 255 bytes
  EXPECT_EQ(TemporaryName(longest, 7), std::string(252, 'n') + "@7");
  EXPECT_EQ(TemporaryName(longest, 1234), std::string(250, 'n') + "@1234");
}

TEST(TimeTextTest, ParsesAndConvertsUtcAndLocal) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(TimeTextToUnix("19980615T103000Z"), 897906600);
  // The same text without Z is local summer time, two hours ahead of UTC.
  EXPECT_EQ(TimeTextToUnix("19980615T103000"), 897906600 - 7200);
  EXPECT_EQ(TimeTextToUnix("19980615T103000z"), 897906600 - 7200);  // lower case is local
  EXPECT_EQ(TimeTextToUnix("20400229T000000Z"), 2214086400);        // beyond 32 bits
  EXPECT_EQ(TimeTextToUnix("16010101T000000Z"), -11644473600);
  unsetenv("TZ");
  tzset();
}

TEST(TimeTextTest, RefusesMissingAndOutOfRangeFields) {
  for (const char* bad :
       {"", "19980615", "19980615 103000", "1998061510", "19981315T103000Z", "19980631T103000Z",
        "19980615T243000Z", "19980615T106000Z", "19980615T103060Z", "19990229T000000Z",
        "16001231T235959Z", "19980015T103000Z"})
    EXPECT_FALSE(TimeTextToUnix(bad)) << bad;
  EXPECT_TRUE(TimeTextToUnix("20000229T235959Z"));
  // Fields are read as sscanf reads them: up to the width, digits only, and
  // whatever follows the seconds does not matter.
  EXPECT_FALSE(ParseTimeText("19980615T1030"));
  EXPECT_FALSE(ParseTimeText("+1998061T103000"));
  auto t = ParseTimeText("19980615T103000.123");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->second, 0);
  EXPECT_FALSE(t->utc);
}

TEST(CreatePathTest, MakesEveryMissingLevelAndStopsAtAFile) {
  TempHome home;
  const fs::path data = home.Root() / "Data";
  fs::create_directory(data);
  EXPECT_EQ(CreatePath((data / "New" / "Deep").string()), 1);
  EXPECT_TRUE(fs::is_directory(data / "New" / "Deep"));
  TempHome::Write(data / "File", "x");
  EXPECT_EQ(CreatePath((data / "File" / "Deep").string()), 0);
  EXPECT_FALSE(fs::exists(data / "File" / "Deep"));
  EXPECT_EQ(CreatePath("/"), 1);
  EXPECT_EQ(CreatePath("relative/path"), 0);
  EXPECT_EQ(CreatePath(""), 0);
}

TEST(CreatePathTest, EnsureInboxMakesItOrRefusesAFile) {
  TempHome home;
  EXPECT_EQ(EnsureInbox(home.settings), 0);
  EXPECT_TRUE(fs::is_directory(home.Inbox()));
  EXPECT_EQ(EnsureInbox(home.settings), 0);
  fs::remove(home.Inbox());
  TempHome::Write(home.Inbox(), "not a directory");
  EXPECT_EQ(EnsureInbox(home.settings), -1);
}

TEST(InboxFsTest, SubdirectoriesNeverGoThroughALink) {
  TempHome home;
  ASSERT_EQ(EnsureInbox(home.settings), 0);
  fs::create_directory_symlink(home.Outside(), home.Inbox() / "link");
  UniqueFd inbox = OpenInbox(home.settings);
  EXPECT_EQ(MakeSubdirectory(inbox.get(), "sub"), 0);
  EXPECT_EQ(MakeSubdirectory(inbox.get(), "sub"), 0);  // exists already
  EXPECT_EQ(MakeSubdirectory(inbox.get(), "link"), -1);
  TempHome::Write(home.Inbox() / "file", "");
  EXPECT_EQ(MakeSubdirectory(inbox.get(), "file"), -1);
  ReceiveDirectory dir;
  ASSERT_TRUE(dir.Open(home.settings.InboxDir));
  EXPECT_TRUE(dir.Enter("sub"));
  EXPECT_TRUE(dir.Leave());
  EXPECT_FALSE(dir.Leave());  // the inbox is the top
  EXPECT_FALSE(dir.Enter("link"));
  EXPECT_FALSE(dir.Enter("file"));
  EXPECT_EQ(dir.Depth(), 0u);
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
}

TEST(InboxFsTest, LeavingALevelMovedOrRemovedComesBackInsideTheInbox) {
  TempHome home;
  ReceiveDirectory dir;
  ASSERT_TRUE(dir.Open(home.settings.InboxDir));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(dir.Enter(name));
  // The current level moved out: its parent entry leads outside, so the
  // way back is found from the inbox.
  fs::rename(home.Inbox() / "a" / "b" / "c", home.Outside() / "c");
  EXPECT_TRUE(dir.Leave());
  EXPECT_TRUE(dir.Enter("new"));
  EXPECT_TRUE(fs::is_directory(home.Inbox() / "a" / "b" / "new"));
  // The current level removed: nothing can be made in it any more.
  fs::remove(home.Inbox() / "a" / "b" / "new");
  EXPECT_FALSE(dir.Enter("x"));
  EXPECT_TRUE(dir.Leave());
  EXPECT_TRUE(dir.Enter("back"));
  EXPECT_TRUE(fs::is_directory(home.Inbox() / "a" / "b" / "back"));
  // A level above removed: no level can be reached until the peer is back
  // at one that is there.
  fs::remove_all(home.Inbox() / "a" / "b");
  EXPECT_TRUE(dir.Leave());
  EXPECT_FALSE(dir.Enter("x"));
  EXPECT_TRUE(dir.Leave());
  EXPECT_TRUE(dir.Enter("top"));
  EXPECT_TRUE(fs::is_directory(home.Inbox() / "a" / "top"));
  EXPECT_EQ(TempHome::Tree(home.Outside()), std::vector<std::string>{"c"});
}

TEST(InboxFsTest, DirectoriesOthersCanWriteAreNotEntered) {
  TempHome home;
  ReceiveDirectory dir;
  ASSERT_TRUE(dir.Open(home.settings.InboxDir));
  const mode_t old = umask(0);
  EXPECT_TRUE(dir.Enter("made"));  // made for nobody else to write, whatever the umask
  umask(old);
  EXPECT_TRUE(dir.Leave());
  for (mode_t mode : {0775, 0777, 01777}) {
    SCOPED_TRACE(mode);
    fs::create_directory(home.Inbox() / "shared");
    ASSERT_EQ(chmod((home.Inbox() / "shared").c_str(), mode), 0);
    EXPECT_FALSE(dir.Enter("shared"));
    EXPECT_EQ(dir.Depth(), 0u);
    fs::remove(home.Inbox() / "shared");
  }
}

TEST(SessionListTest, RecordsAreZeroTerminatedAndTheListStartsAfresh) {
  TempHome home;
  EXPECT_EQ(AppendSessionRecord(home.settings, "/in/a.txt", "", ""), 0);
  EXPECT_EQ(AppendSessionRecord(home.settings, "/in/b", "Disp", "x"), 0);
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            std::string("/in/a.txt,,\0/in/b,Disp,x\0", 25));
  DeleteSessionList(home.settings);
  EXPECT_FALSE(fs::exists(home.settings.SessionListPath));
  AppSettings nowhere = home.settings;
  nowhere.SessionListPath = (home.Root() / "missing" / "session.lst").string();
  EXPECT_EQ(AppendSessionRecord(nowhere, "/in/a", "", ""), 0);  // nothing written, no failure
}

// Waits for a file the dispatch program writes (under another name first,
// then renamed into place: a file that is there is whole).
std::string WaitForFile(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return TempHome::Read(p);
}

TEST(DispatchTest, StartsTheProgramWithTheListInItsEnvironmentAndNoShell) {
  TempHome home;
  EXPECT_EQ(RunDispatch(home.settings), -1);  // not there: nothing, silently
  const fs::path prog = DispatchProgramPath(home.settings);
  fs::create_directories(prog.parent_path());
  const fs::path out = home.Root() / "dispatch.out";
  TempHome::Write(prog,
                  "#!/bin/sh\n"
                  "{ echo \"list=$LUMISEND_SESSION_LIST args=$#\"; "
                  "[ -t 0 ] || echo stdin-not-tty; cat; } > " +
                      out.string() + ".part && mv " + out.string() + ".part " + out.string() +
                      "\n");
  EXPECT_EQ(RunDispatch(home.settings), -1);  // not executable
  fs::permissions(prog, fs::perms::owner_all);
  const pid_t pid = RunDispatch(home.settings);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForFile(out), "list=" + home.settings.SessionListPath + " args=0\nstdin-not-tty\n");
  // Once it has ended (seen without reaping it), one reap takes it; until
  // then it is left to collect, which keeps the receiving engine stepping.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(DispatchChildrenLeft());
  ReapDispatchChildren();
  EXPECT_FALSE(DispatchChildrenLeft());
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left to reap
}

TEST(IndexFileTest, ServesHeadersThenPiecesEndingWithEndOfBody) {
  TempHome home;
  fs::create_directories(home.Inbox());
  TempHome::Write(home.Inbox() / "index.txt", std::string(10, 'i'));
  IndexFile f(IndexFilePath());
  ASSERT_EQ(f.Open(), 0);
  EXPECT_EQ(f.GetSize(), 10);
  uint8_t buf[64];
  int64_t body = -1;
  int fin = -1;
  int n = f.BuildPacket(buf, sizeof buf, true, body, fin);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf[0], 0x01);  // Name first
  EXPECT_EQ(body, 0);
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(f.BuildPacket(buf, 9, true, body, fin), 9);  // 6 bytes of room for data
  EXPECT_BYTES_EQ(std::span<const uint8_t>(buf, 9), Hex("48 00 09 69 69 69 69 69 69"));
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(f.BuildPacket(buf, 9, true, body, fin), 7);
  EXPECT_BYTES_EQ(std::span<const uint8_t>(buf, 7), Hex("49 00 07 69 69 69 69"));
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(body, 4);
  IndexFile missing(home.Root() / "none.txt");
  EXPECT_EQ(missing.Open(), -1);
}

}  // namespace
}  // namespace lumi::test
