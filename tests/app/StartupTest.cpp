// Start-up and shutdown of the whole application object, with recording
// engines and the real display in its auto-answer mode.
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "AppTests.h"
#include "Fixtures.h"
#include "app/CommandLine.h"
#include "app/IrApp.h"
#include "app/IrMainFrame.h"
#include "ui/HelpWindow.h"

using namespace lumi;
using lumi::test::FakeEngines;
using lumi::test::Profile;

namespace {

// An application wired to recording engines. The application takes ownership of them, and the raw
// pointer only lets a test read the log or preset results, so it must not be used once the
// application has released them.
struct Started {
  explicit Started(std::vector<std::string> args = {}) : app("lumisend", std::move(args)) {
    auto e = std::make_unique<FakeEngines>();
    // Taken before the move below, after which e no longer owns the engines.
    engines = e.get();
    app.SetEngines(std::move(e));
  }
  CIrApp app;
  FakeEngines* engines;
};

}  // namespace

void StartupTest::firstStartWithoutSettings() {
  // In each test the profile is declared before the application, so its directories exist first
  // and outlive it.
  Profile profile;
  {
    // The inner scope destroys the first application before the saved settings are read and a
    // second one is started on the same profile.
    Started s;
    QVERIFY(s.app.InitInstance());
    CIrMainFrame* frame = s.app.MainFrame();
    QVERIFY(frame && frame->isVisible());
    QVERIFY(frame->HelpWindow()->isVisible());  // the first start shows the help
    QVERIFY(QFileInfo(QString::fromStdString(profile.Home() + "/Ir_Inbox")).isDir());
    QVERIFY(QFileInfo(QString::fromStdString(profile.Root() + "/data/lumisend")).isDir());
    QCOMPARE(s.app.Settings().SessionListPath, profile.Root() + "/data/lumisend/session.lst");
    QCOMPARE(s.app.Settings().TimerInterval, 50);
    QVERIFY(frame->Poll() && frame->Poll()->timerId() != 0);
    // A few ticks step the sending engine first.
    QTRY_VERIFY(s.engines->log.size() >= 4);
    // The wait above guarantees that these entries exist; within each pair the client must step
    // before the server.
    QCOMPARE(s.engines->log[0], std::string("step client"));
    QCOMPARE(s.engines->log[1], std::string("step server"));
    // Shutdown runs in this order: closing the window shuts the engines down once, then the frame
    // is destroyed, then ExitInstance returns the exit code.
    frame->close();
    QCOMPARE(s.engines->shutdowns, 1);
    s.app.DestroyMainFrame();
    QCOMPARE(s.app.ExitInstance(), 0);
  }
  QCOMPARE(profile.Main("FirstTime"), std::string("no"));
  QCOMPARE(profile.Main("FileDlgPath"), profile.Home() + "/");
  QCOMPARE(profile.Main("InboxDir"), profile.Home() + "/Ir_Inbox");
  QCOMPARE(profile.Main("TimerInterval"), std::string("50"));
  QCOMPARE(profile.Main("OnTop"), std::string("1"));
  QCOMPARE(profile.Main("PromptOnRcv"), std::string("0"));
  QCOMPARE(profile.Main("PromptOnReplace"), std::string("1"));
  // Only presence is checked, as the position depends on the display. Main returns "<missing>" for
  // an absent key.
  QVERIFY(profile.Main("WindowPosition") != "<missing>");
  // The second start finds "FirstTime" and keeps the help closed.
  Started again;
  QVERIFY(again.app.InitInstance());
  QVERIFY(!again.app.MainFrame()->HelpWindow()->isVisible());
}

void StartupTest::inboxNamingAFile() {
  Profile profile;
  const std::string file = profile.Home() + "/plain.txt";
  std::ofstream(file) << "x";
  // FirstTime=no keeps the first-start help out of this run. The trailing slash also checks that
  // the path is normalised although it names a file.
  profile.WriteIni("[main]\nInboxDir=" + file + "/\nFirstTime=no\n");
  Started s;
  QVERIFY(s.app.InitInstance());  // start-up completes
  // Log lines are tab-separated: the word box, the message id, the text, then the detail.
  QVERIFY2(profile.AutoAnswerLog().find("box\t3050\tUnable to create or access Ir_Inbox "
                                        "directory.\t" +
                                        file + " is not a directory\n") != std::string::npos,
           profile.AutoAnswerLog().c_str());
  // The failure only warns: the configured path is kept and not replaced by the default inbox.
  QCOMPARE(s.app.Settings().InboxDir, file);
  QCOMPARE(s.app.Settings().InboxPrefix, file + "/");
}

void StartupTest::inboxOthersCanWrite() {
  Profile profile;
  const std::string shared = profile.Home() + "/shared";
  std::filesystem::create_directory(shared);
  // Set separately because the umask narrows the mode at creation, and the message quotes exactly
  // 0777.
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  profile.WriteIni("[main]\nInboxDir=" + shared + "\nFirstTime=no\n");
  Started s;
  QVERIFY(s.app.InitInstance());
  // Once, naming the folder and why.
  const std::string box = "box\t3050\tUnable to create or access Ir_Inbox directory.\t" + shared +
                          " can be written by other users (mode 0777)\n";
  const std::string log = profile.AutoAnswerLog();
  // Equal first and last positions prove that the box appeared exactly once.
  QVERIFY2(log.find(box) != std::string::npos && log.find(box) == log.rfind(box), log.c_str());
  QCOMPARE(s.app.Settings().InboxDir, shared);
}

void StartupTest::noInstallDirectory() {
  Profile profile;
  // The data directory's parent is a file, so it cannot be made.
  std::ofstream(profile.Root() + "/blocked") << "x";
  // A path below a regular file cannot be created even by root, which a mere permission change
  // would not ensure.
  setenv("XDG_DATA_HOME", (profile.Root() + "/blocked/data").c_str(), 1);
  profile.WriteIni("[main]\nTimerInterval=77\n");
  {
    Started s;
    QVERIFY(!s.app.InitInstance());
    QVERIFY(!s.app.MainFrame());
    // ExitInstance is called even after a failed start, and the settings checked below are read
    // after it: the 77 from the file survives, FirstTime has been added, and InboxDir has not.
    s.app.ExitInstance();
  }
  QVERIFY(profile.AutoAnswerLog().find("box\t3049\t") != std::string::npos);
  QCOMPARE(profile.Main("TimerInterval"), std::string("77"));
  QCOMPARE(profile.Main("FirstTime"), std::string("no"));
  QCOMPARE(profile.Main("InboxDir"), std::string("<missing>"));
}

void StartupTest::receivingSideFailsToOpen() {
  Profile profile;
  Started s;
  // Must be set before InitInstance, which opens the engines; a failure there ends the start and
  // leaves no main frame.
  s.engines->openServerResult = -1;
  QVERIFY(!s.app.InitInstance());
  QVERIFY(!s.app.MainFrame());
}

void StartupTest::commandLineFiles() {
  Profile profile;
  const std::string d = profile.Home();
  for (const char* n : {"a.txt", "b.txt"}) std::ofstream(d + "/" + n) << n;
  // Relative words resolve against the current directory, so this has to come before InitInstance.
  QDir::setCurrent(QString::fromStdString(d));
  Started s({"-x", "b.txt", "*.txt"});
  QVERIFY(s.app.InitInstance());
  QVERIFY(profile.AutoAnswerLog().find("box\t-\tBad Parameter. Use -t to test messages") !=
          std::string::npos);
  // After the warning, "-x" is still queued as a file name, though no such file exists. "*.txt"
  // adds only its first match, a.txt, and the three files cause a single start.
  QCOMPARE(s.engines->queued, (std::vector<std::string>{d + "/-x", d + "/b.txt", d + "/a.txt"}));
  QCOMPARE(s.engines->starts, 1);
}

void StartupTest::messageTest() {
  Profile profile;
  Started s({"-T", "a.txt"});
  QVERIFY(s.app.InitInstance());
  // The message test takes over the whole command line, so a.txt is not queued.
  QVERIFY(s.engines->queued.empty());
  QStringList lines =
      QString::fromStdString(profile.AutoAnswerLog()).split('\n', Qt::SkipEmptyParts);
  QStringList ids;
  for (const QString& l : lines)
    if (l.startsWith("box\t")) ids << l.section('\t', 1, 1);
  // The driver loader's boxes come first; the test's texts follow in order.
  const qsizetype first = ids.indexOf("3073");
  QVERIFY(first >= 0);
  QStringList expected;
  for (int id : kMessageTestOrder) expected << QString::number(id);
  // mid runs to the end of the list, so an extra box after the last expected id fails too.
  QCOMPARE(ids.mid(first), expected);
}
