// Start-up rules, the command line and the ReadySend storage, without windows.
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>

#include "AppTests.h"
#include "app/CommandLine.h"
#include "app/StartupRules.h"
#include "ui/ReadySendFileDialog.h"
#include "uicore/ReadySendList.h"

using namespace lumi;

namespace {

// In-memory settings store. The map is public so that a test can seed it and inspect it directly,
// without going through the list code it is checking.
class MapStore : public IReadyListStore {
 public:
  std::map<std::string, std::string> keys;
  std::string Read(const std::string& k) override {
    auto it = keys.find(k);
    // Looks the key up with find, since operator[] would insert the missing key and upset the size
    // checks below. A missing key and an empty value both read as "".
    return it == keys.end() ? std::string() : it->second;
  }
  void Write(const std::string& k, const std::string& v) override { keys[k] = v; }
  void Remove(const std::string& k) override { keys.erase(k); }
  std::vector<std::string> Keys() override {
    // Keys are copied out, so a caller may call Remove while it walks the result.
    std::vector<std::string> out;
    for (auto& [k, v] : keys) out.push_back(k);
    return out;
  }
};

}  // namespace

void RulesTest::inboxNormalisation_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("dir");
  QTest::addColumn<QString>("prefix");
  QTest::newRow("missing") << ""
                           << "/home/ann/Ir_Inbox"
                           << "/home/ann/Ir_Inbox/";
  // The one row where both forms are equal: the directory normally loses its trailing slash and
  // the prefix gains one, but the root must stay "/" in both.
  QTest::newRow("root") << "/"
                        << "/"
                        << "/";
  QTest::newRow("trailing slash") << "/data/Inbox/"
                                  << "/data/Inbox"
                                  << "/data/Inbox/";
  QTest::newRow("no slash") << "/data/Inbox"
                            << "/data/Inbox"
                            << "/data/Inbox/";
  // A stored value that does not begin with "/" falls back to the home default; this row and the
  // next two show that neither a drive form nor a tilde is converted.
  QTest::newRow("relative") << "Inbox"
                            << "/home/ann/Ir_Inbox"
                            << "/home/ann/Ir_Inbox/";
  QTest::newRow("drive form") << "D:\\Inbox\\"
                              << "/home/ann/Ir_Inbox"
                              << "/home/ann/Ir_Inbox/";
  QTest::newRow("tilde") << "~/in"
                         << "/home/ann/Ir_Inbox"
                         << "/home/ann/Ir_Inbox/";
}

void RulesTest::inboxNormalisation() {
  QFETCH(QString, stored);
  QFETCH(QString, dir);
  QFETCH(QString, prefix);
  AppSettings s;
  // Home is passed with its trailing slash, so the default must come out as "/home/ann/Ir_Inbox"
  // with no doubled slash.
  NormaliseInbox(stored.toStdString(), "/home/ann/", s);
  QCOMPARE(QString::fromStdString(s.InboxDir), dir);
  QCOMPARE(QString::fromStdString(s.InboxPrefix), prefix);
}

void RulesTest::windowPosition() {
  // Both coordinates start at 200 and keep that value when their number cannot be read. Scanning
  // stops at the first failure: "x,5" leaves 200,200 and never takes the 5, while "7,y" gives
  // 7,200.
  struct Case {
    const char* text;
    int x, y;
  } cases[] = {{"10,20", 10, 20}, {"10", 10, 200}, {"-500,-500", -500, -500},
               {"x,5", 200, 200}, {"7,y", 7, 200}, {"", 200, 200},
               {" 3, 4", 3, 4}};
  for (const Case& c : cases) {
    int x = 200, y = 200;
    ScanWindowPosition(c.text, x, y);
    QVERIFY2(x == c.x && y == c.y, c.text);
  }
  // The last two numbers are the right and bottom edges, not a size: a 300x100 window pushed too
  // far lands at 1024-300=724 and 768-100=668.
  Rect area{0, 30, 1024, 768};
  int x = -500, y = -500;
  ClampToWorkArea(x, y, 300, 100, area);
  QCOMPARE(x, 0);
  QCOMPARE(y, 30);
  x = 2000, y = 2000;
  ClampToWorkArea(x, y, 300, 100, area);
  QCOMPARE(x, 724);
  QCOMPARE(y, 668);
}

void RulesTest::switches() {
  using V = std::vector<std::string>;
  QCOMPARE(CheckSwitch(V{"-t"}), SwitchKind::MessageTest);
  QCOMPARE(CheckSwitch(V{"-T"}), SwitchKind::MessageTest);
  QCOMPARE(CheckSwitch(V{"-x", "a.txt"}), SwitchKind::BadSwitch);
  QCOMPARE(CheckSwitch(V{"-"}), SwitchKind::BadSwitch);
  QCOMPARE(CheckSwitch(V{"/t"}), SwitchKind::None);  // an absolute path
  // Only the first word is tested as a switch; after a file name, "-t" is just another word.
  QCOMPARE(CheckSwitch(V{"a.txt", "-t"}), SwitchKind::None);
  // Only these two words exactly; every other long switch stays a bad one.
  QCOMPARE(CheckSwitch(V{"--help"}), SwitchKind::Help);
  QCOMPARE(CheckSwitch(V{"--version", "a.txt"}), SwitchKind::Version);
  QCOMPARE(CheckSwitch(V{"--helpme"}), SwitchKind::BadSwitch);
  QCOMPARE(CheckSwitch(V{"-h"}), SwitchKind::BadSwitch);
  QCOMPARE(CheckSwitch(V{"a.txt", "--help"}), SwitchKind::None);
  QCOMPARE(CheckSwitch(V{}), SwitchKind::None);
  // StartupTest's messageTest takes its expected ids from this same list and finds its starting
  // point by 3073, so the length and both ends are pinned here as plain numbers.
  QCOMPARE(kMessageTestOrder.size(), size_t(54));
  QCOMPARE(kMessageTestOrder.front(), 3073);
  QCOMPARE(kMessageTestOrder.back(), 3003);
}

void RulesTest::wordResolution() {
  QTemporaryDir tmp;
  std::string d = tmp.path().toStdString();
  // Several names are decoys: photo1.jpg matches photo[1].jpg as a pattern, abc matches a?c, abcd
  // matches ab*, and gone1 matches gone[1]. Without them a literal name and a pattern would give
  // the same answer. b.txt is made before a.txt so that creation order cannot explain the first
  // match.
  for (const char* n : {"b.txt", "a.txt", "with space.doc", "photo1.jpg", "photo[1].jpg", "abc",
                        "a?c", "abcd", "ab*", "gone1"})
    std::ofstream(d + "/" + n) << "x";
  // The link's target does not exist, so an existence check that follows links would miss it and
  // the word would wrongly resolve to gone1.
  std::filesystem::create_symlink(d + "/nowhere", d + "/gone[1]");
  // Neither "sub" nor "dir" is created, so dot parts and a trailing slash must be removed from the
  // text alone. A pattern without a match stays as a literal name under the directory.
  struct Case {
    const char* word;
    std::string path;
  } cases[] = {
      {"a.txt", d + "/a.txt"},
      {"./sub/../a.txt", d + "/a.txt"},
      {"/etc/hostname", "/etc/hostname"},
      {"*.txt", d + "/a.txt"},  // first match
      {"with space.doc", d + "/with space.doc"},
      {"missing.txt", d + "/missing.txt"},
      {"*.none", d + "/*.none"},
      {"dir/", d + "/dir"},
      // A word that names a file is that file, though it would match others.
      {"photo[1].jpg", d + "/photo[1].jpg"},
      {"a?c", d + "/a?c"},
      {"ab*", d + "/ab*"},
      {"gone[1]", d + "/gone[1]"},  // a link, even one that leads nowhere
      // Only a word that names nothing is a pattern.
      {"photo[0-9].jpg", d + "/photo1.jpg"},
      {"photo[2].jpg", d + "/photo[2].jpg"},
  };
  // Relative words are joined to d. In the list form below, the empty word drops out, so three
  // words give two paths.
  for (const Case& c : cases) QCOMPARE(ResolveWord(c.word, d), c.path);
  // Forwarded words take the same way.
  QCOMPARE(ResolveWords({"photo[1].jpg", "", "photo[0-9].jpg"}, d),
           (std::vector<std::string>{d + "/photo[1].jpg", d + "/photo1.jpg"}));
}

void RulesTest::readyListLoadSave() {
  MapStore st;
  st.keys = {
      {"0", "/r/week.txt,Weekly report"}, {"1", "/r/a.txt"}, {"3", "/r/gap.txt"}, {"note", "kept"}};
  CReadySendList list;
  // Reads "0", "1" and so on up to the first absent number, so "3" is never reached. Each value is
  // a path, optionally followed by a comma and the display name.
  list.Load(st);
  QCOMPARE(list.entries.size(), size_t(2));  // the gap ends the list
  QCOMPARE(QString::fromStdString(list.entries[0].DisplayText()), QString("Weekly report"));
  QCOMPARE(QString::fromStdString(list.entries[1].DisplayText()), QString("/r/a.txt"));
  list.Save(st);
  QCOMPARE(st.keys["0"], std::string("/r/week.txt,Weekly report"));
  QCOMPARE(st.keys["1"], std::string("/r/a.txt"));
  // The key beyond the gap goes too: a third entry saved later would
  // otherwise bring it back as a fourth.
  QCOMPARE(st.keys.size(), size_t(3));
  // Save clears only numbered keys; other keys in the same store must survive.
  QCOMPARE(st.keys["note"], std::string("kept"));

  // Stale keys after a shorter list are removed; a name with a comma is cut
  // at that comma on the next load.
  MapStore st2;
  st2.keys = {{"0", "/a"}, {"1", "/b"}, {"2", "/c"}};
  CReadySendList two;
  two.Load(st2);
  // The list now has two entries while the store still holds three, so Save has to remove "2"
  // itself.
  two.entries.pop_back();
  two.entries[0].displayName = "one, two";
  two.Save(st2);
  // Checked before the lookup below, because operator[] would add a missing "0" and hide the loss.
  QCOMPARE(st2.keys.size(), size_t(2));
  QCOMPARE(st2.keys["0"], std::string("/a,one, two"));
  CReadySendList again;
  again.Load(st2);
  // In "/a,one, two" the first comma ends the path and the second ends the name, so " two" is
  // lost.
  QCOMPARE(again.entries[0].displayName, std::string("one"));

  // Never loaded: nothing written.
  MapStore st3;
  st3.keys = {{"0", "/keep"}};
  CReadySendList unloaded;
  // The list is empty here, so without the loaded check Save would treat "0" as stale and erase
  // it.
  unloaded.Save(st3);
  QCOMPARE(st3.keys["0"], std::string("/keep"));
}

void RulesTest::readyListLimits() {
  auto listOf = [](int n) {
    CReadySendList l;
    for (int i = 0; i < n; ++i) l.entries.push_back({"/f" + std::to_string(i), {}});
    return l;
  };
  // The list holds 50 entries: with 49 present, only the first of three files fits, and the rest
  // are reported through full.
  CReadySendList l49 = listOf(49);
  auto r = l49.AddFiles({"/x1", "/x2", "/x3"});
  QCOMPARE(r.added, 1);
  QVERIFY(r.full);
  QCOMPARE(l49.entries.back().path, std::string("/x1"));
  CReadySendList single = listOf(49);
  r = single.AddFiles({"/x1"});
  QCOMPARE(r.added, 1);
  // Reaching 50 is not enough to report full: one file into the last place does not, while two
  // files into the last two places do, though both fit.
  QVERIFY(!r.full);
  CReadySendList l48 = listOf(48);
  r = l48.AddFiles({"/x1", "/x2"});
  QCOMPARE(r.added, 2);
  QVERIFY(r.full);
}

void RulesTest::readyListDelete() {
  // The expected next selection is the lowest deleted index, capped at the last remaining entry,
  // or -1 if nothing was removed or nothing remains. Deleting only index 2 of three leaves two
  // entries, so 2 is capped to 1.
  struct Case {
    std::vector<bool> sel;
    int next;
    size_t left;
  } cases[] = {
      {{false, true, false}, 1, 2},    // the entry that moved up
      {{false, false, true}, 1, 2},    // the new last one
      {{true, false, true}, 0, 1},     // lowest deleted place
      {{true, true, true}, -1, 0},     // nothing left
      {{false, false, false}, -1, 3},  // nothing selected
  };
  for (const Case& c : cases) {
    CReadySendList l;
    l.entries = {{"/a", {}}, {"/b", {}}, {"/c", {}}};
    QCOMPARE(l.RemoveSelected(c.sel), c.next);
    QCOMPARE(l.entries.size(), c.left);
  }
}

void RulesTest::acceptCaption() {
  // The name box as the selection changes: files, the same names again after
  // moving to a folder, nothing, new files.
  std::string remembered;
  struct Step {
    const char* text;
    const char* caption;
    const char* boxAfter;
  } steps[] = {{"\"a.txt\" \"b.txt\"", "&Send", "\"a.txt\" \"b.txt\""},
               {"\"a.txt\" \"b.txt\"", "&Open", ""},
               {"", "&Open", ""},
               {"c.txt", "&Send", "c.txt"}};
  for (const Step& s : steps) {
    // A fresh variable per step, since the call may clear the text it is given.
    QString text = s.text;
    QCOMPARE(NextAcceptCaption(text, "&Send", remembered), QString(s.caption));
    QCOMPARE(text, QString(s.boxAfter));
  }
  QCOMPARE(DirectoryWithSlash("/docs/a.txt"), std::string("/docs/"));
  // The cut keeps the last slash, so a file in the root gives "/" and not an empty string.
  QCOMPARE(DirectoryWithSlash("/a.txt"), std::string("/"));
}
