// The inbox is resolved once per connection and only through levels that no
// other user can change: an inbox, a level above it or a link on the way that
// another user owns or can rewrite is refused before anything is stored, and
// a link swapped in at the inbox's name during a connection is never
// followed. "Another user" is made with a real chown where the tests run as
// root (as in CI).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "ServerFixture.h"

namespace lumi::test {
namespace {

constexpr uid_t kOtherUser = 65534;

bool CanGiveAway() {
  return geteuid() == 0;
}

// Hands an entry (a link itself, not its target) to another user.
void GiveAway(const fs::path& p) {
  ASSERT_EQ(lchown(p.c_str(), kOtherUser, kOtherUser), 0) << p;
}

// Makes p with the mode given and any missing level above it with 0755;
// chmod, unlike mkdir, is independent of the umask.
void MakeDir(const fs::path& p, mode_t mode) {
  if (!fs::exists(p.parent_path())) MakeDir(p.parent_path(), 0755);
  fs::create_directory(p);
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

bool SameDirectory(int fd, const fs::path& p) {
  struct stat a, b;
  return fd >= 0 && fstat(fd, &a) == 0 && stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

struct Layout {
  const char* what;
  bool needsChown;
  // Builds the case below base; returns the path to resolve, and sets where
  // it must lead (empty when it must be refused).
  std::function<fs::path(const fs::path& base, fs::path& leadsTo)> make;
};

const Layout kLayouts[] = {
    {"an own directory", false,
     [](const fs::path& b, fs::path& to) {
       MakeDir(b / "in", 0755);
       return to = b / "in";
     }},
    {"the group can write it", false,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "in", 0775);
       return b / "in";
     }},
    {"everyone can write it, sticky", false,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "in", 01777);
       return b / "in";
     }},
    {"everyone can write a level above", false,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "shared", 0777);
       MakeDir(b / "shared" / "in", 0755);
       return b / "shared" / "in";
     }},
    {"a sticky level above, the entry below is own", false,
     [](const fs::path& b, fs::path& to) {
       MakeDir(b / "shared", 01777);
       MakeDir(b / "shared" / "in", 0755);
       return to = b / "shared" / "in";
     }},
    {"a sticky level above, the entry below is another user's", true,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "shared", 01777);
       MakeDir(b / "shared" / "in", 0755);
       GiveAway(b / "shared" / "in");
       return b / "shared" / "in";
     }},
    {"another user owns it", true,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "in", 0755);
       GiveAway(b / "in");
       return b / "in";
     }},
    {"another user owns a level above", true,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "up" / "in", 0755);
       GiveAway(b / "up");
       return b / "up" / "in";
     }},
    {"an own link, absolute, in an own directory", false,
     [](const fs::path& b, fs::path& to) {
       MakeDir(b / "disk" / "real", 0755);
       fs::create_directory_symlink(b / "disk" / "real", b / "in");
       to = b / "disk" / "real";
       return b / "in";
     }},
    {"an own relative link; .. goes back along the levels reached", false,
     [](const fs::path& b, fs::path& to) {
       MakeDir(b / "disk" / "real" / "sub", 0755);
       fs::create_directory_symlink("disk/real/sub", b / "in");
       to = b / "disk" / "real";
       return b / "in" / "..";
     }},
    {"an own link in a sticky directory", false,
     [](const fs::path& b, fs::path& to) {
       MakeDir(b / "real", 0755);
       MakeDir(b / "shared", 01777);
       fs::create_directory_symlink(b / "real", b / "shared" / "in");
       to = b / "real";
       return b / "shared" / "in";
     }},
    {"an own link in a directory everyone can write", false,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "real", 0755);
       MakeDir(b / "shared", 0777);
       fs::create_directory_symlink(b / "real", b / "shared" / "in");
       return b / "shared" / "in";
     }},
    {"another user's link in an own directory", true,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "real", 0755);
       fs::create_directory_symlink(b / "real", b / "in");
       GiveAway(b / "in");
       return b / "in";
     }},
    {"an own link to another user's directory", true,
     [](const fs::path& b, fs::path&) {
       MakeDir(b / "real", 0755);
       GiveAway(b / "real");
       fs::create_directory_symlink(b / "real", b / "in");
       return b / "in";
     }},
    {"a file on the way", false,
     [](const fs::path& b, fs::path&) {
       TempHome::Write(b / "file", "");
       return b / "file" / "in";
     }},
    {"a loop of links", false,
     [](const fs::path& b, fs::path&) {
       fs::create_directory_symlink(b / "a", b / "b");
       fs::create_directory_symlink(b / "b", b / "a");
       return b / "a";
     }},
    {"missing, not made", false, [](const fs::path& b, fs::path&) { return b / "none"; }},
};

TEST(TrustedDirectoryTest, LevelsOtherUsersCanChangeAreRefused) {
  TempHome home;
  int n = 0;
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.what);
    if (l.needsChown && !CanGiveAway()) continue;  // covered by the test below
    const fs::path base = home.Root() / ("case" + std::to_string(n++));
    MakeDir(base, 0700);
    fs::path leadsTo;
    const fs::path path = l.make(base, leadsTo);
    UniqueFd fd = OpenTrustedDirectory(path.string(), false);
    if (leadsTo.empty())
      EXPECT_FALSE(fd);
    else
      EXPECT_TRUE(SameDirectory(fd.get(), leadsTo));
  }
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
}

// Where chown cannot be done, the owner rule is seen from the other side:
// the test's own directories count as another user's for a different user.
// (Root owns everything it makes and root is trusted, so as root the real
// owners above are the test.)
TEST(TrustedDirectoryTest, LevelsOfAnotherUserAreRefusedForThatUser) {
  if (CanGiveAway()) return;
  TempHome home;
  MakeDir(home.Root() / "in", 0755);
  const std::string in = (home.Root() / "in").string();
  EXPECT_TRUE(OpenTrustedDirectory(in, false));
  EXPECT_FALSE(OpenTrustedDirectory(in, false, geteuid() + 1));
}

TEST(TrustedDirectoryTest, MissingLevelsAreMadeForNobodyElseToWrite) {
  TempHome home;
  const fs::path deep = home.Root() / "made" / "deep";
  const mode_t old = umask(0);
  UniqueFd fd = OpenTrustedDirectory(deep.string(), true);
  umask(old);
  EXPECT_TRUE(SameDirectory(fd.get(), deep));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(CreatePath((home.Root() / "other" / "deep").string()), 1);
  ASSERT_EQ(stat((home.Root() / "other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
}

class InboxTrustTest : public ServerTest {
 protected:
  void UseInbox(const fs::path& dir) {
    home.settings.InboxDir = dir.string();
    home.settings.InboxPrefix = dir.string() + "/";
  }
  // A connect indication that must be refused: 3050, no answer, link dropped.
  void ExpectRefused() {
    display.Clear();
    const size_t drops = dev.CountOf(IR_DISCONNECT);
    dev.QueuePoll(IRF_INCOMING);
    server.Step();
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{"Unable to create or access Ir_Inbox directory."});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    EXPECT_EQ(dev.CountOf(IR_DISCONNECT), drops + 1);
    EXPECT_TRUE(dev.Sent().empty());
  }
  void Put(const std::string& name) { Exchange(Req(0x82, {NameH(name), BodyH(name, true)}), kOk); }
};

TEST_F(InboxTrustTest, AnInboxOthersCanRedirectIsRefusedBeforeAnythingIsStored) {
  const fs::path inbox = home.Inbox();
  const fs::path shared = home.Root() / "shared";
  MakeDir(shared, 0777);
  struct Case {
    const char* what;
    bool needsChown;
    std::function<fs::path()> make;
  } cases[] = {
      {"everyone can write the inbox", false,
       [&] {
         MakeDir(inbox, 0777);
         return inbox;
       }},
      {"a link in a directory everyone can write", false,
       [&] {
         fs::create_directory_symlink(home.Outside(), shared / "in");
         return shared / "in";
       }},
      {"another user owns the inbox", true,
       [&] {
         MakeDir(inbox, 0755);
         GiveAway(inbox);
         return inbox;
       }},
      {"another user's link at the inbox's name", true,
       [&] {
         fs::create_directory_symlink(home.Outside(), inbox);
         GiveAway(inbox);
         return inbox;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsChown && !CanGiveAway()) continue;
    UseInbox(c.make());
    ExpectRefused();
    EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
    fs::remove_all(inbox);
    fs::remove_all(shared / "in");
  }
}

TEST_F(InboxTrustTest, ALinkSwappedInAtTheInboxDuringAConnectionIsNotFollowed) {
  Connect();
  Put("before.txt");
  Exchange(SetPathInto("dir"), kOk);
  Exchange(kSetPathRoot, kOk);
  const fs::path moved = home.Root() / "moved";
  fs::rename(home.Inbox(), moved);
  fs::create_directory_symlink(home.Outside(), home.Inbox());
  Put("after.txt");
  Exchange(SetPathInto("dir"), kOk);
  Put("deep.txt");
  Exchange(SetPathInto("new"), kOk);
  EXPECT_EQ(TempHome::Tree(moved), (std::vector<std::string>{"after.txt", "before.txt", "dir",
                                                             "dir/deep.txt", "dir/new"}));
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
  dev.ExpectScriptDone();
}

TEST_F(InboxTrustTest, AnOwnLinkToAnotherDiskKeepsWorking) {
  const fs::path disk = home.Root() / "disk" / "inbox";
  MakeDir(disk, 0755);
  fs::create_directory_symlink(disk, home.Root() / "home" / "link");
  UseInbox(home.Root() / "home" / "link");
  Connect();
  Put("a.txt");
  Exchange(SetPathInto("sub"), kOk);
  Put("b.txt");
  EXPECT_EQ(TempHome::Tree(disk), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            home.settings.InboxPrefix + "a.txt,," + std::string(1, '\0') +
                home.settings.InboxPrefix + "sub/b.txt,," + std::string(1, '\0'));
}

}  // namespace
}  // namespace lumi::test
