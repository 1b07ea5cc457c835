// Real lumisend processes, each in a profile of its own (HOME, XDG_* and the
// auto-answer log under a temporary directory), meeting in a local room.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include "Profile.h"
#include "app/CommandLine.h"
#include "app/InstanceSocket.h"
#include "platform/ProfileFile.h"

using namespace lumi;

namespace {

using namespace std::chrono_literals;
using test::Child;

// A profile of the launcher on the local medium in room, with the settings
// file Lumisend makes itself; any number of starts in it.
class Profile {
 public:
  Profile(const QString& root, const QString& name, const QString& room)
      : profile_(root.toStdString(), name.toStdString()) {
    options_.transport = "local";
    options_.room = room.toStdString();
    options_.writeSettings = false;
  }

  // A process in this profile, started in cwd, with more of its own
  // environment.
  std::unique_ptr<Child> Start(const QStringList& args, const QString& cwd = {},
                               const std::vector<std::string>& env = {}) const {
    test::Profile::Options options = options_;
    for (const QString& a : args) options.args.push_back(a.toStdString());
    options.env.insert(options.env.end(), env.begin(), env.end());
    return std::make_unique<Child>(profile_.Spawn(options, cwd.toStdString()));
  }
  std::string Socket() const { return profile_.SocketPath().string(); }
  // Waits until the first instance's window socket answers.
  bool WaitForWindow() const {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
      WindowClient c;
      if (c.Probe(Socket()) == WindowClient::Found::Listening) return true;
      QThread::msleep(50);
    }
    return false;
  }
  bool Close() const {
    WindowClient c;
    if (c.Probe(Socket()) != WindowClient::Found::Listening) return false;
    WindowFrame f;
    f.message = WM_CLOSE;
    return c.Send(f).value_or(-1) == 0;
  }
  bool CloseAndWait(Child& p) const {
    for (int i = 0; i < 30; ++i) {
      Close();
      if (p.Wait(500ms)) return true;
    }
    return false;
  }
  QStringList Answers() const {
    QStringList lines;
    for (const std::string& l : profile_.Answers())
      if (!l.empty()) lines << QString::fromStdString(l);
    return lines;
  }
  QString Inbox() const { return QString::fromStdString(profile_.Inbox().string()); }
  // A key of section "main" of this profile's settings file.
  std::string Main(const char* key) const {
    return ProfileFile(profile_.SettingsFile().string()).GetString("main", key, "<missing>");
  }
  QString Home() const { return QString::fromStdString(profile_.Home().string()); }
  QString Log() const { return QString::fromStdString(profile_.Log()); }

 private:
  test::Profile profile_;
  test::Profile::Options options_;
};

QStringList BoxIds(const QStringList& lines) {
  QStringList ids;
  for (const QString& l : lines)
    if (l.startsWith("box\t")) ids << l.section('\t', 1, 1);
  return ids;
}

QStringList TestOrder() {
  QStringList ids;
  for (int id : kMessageTestOrder) ids << QString::number(id);
  return ids;
}

bool SameContents(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) &&
         fa.readAll() == fb.readAll();
}

// Whether every one of names has arrived in the inbox as it is in files.
bool AllArrived(const QStringList& names, const QString& files, const QString& inbox) {
  for (const QString& n : names)
    if (!SameContents(files + "/" + n, inbox + "/" + n)) return false;
  return true;
}

// A sending profile and its peer sharing one room, and a folder of files to
// send; every test that beams starts from this.
struct SenderAndPeer {
  QTemporaryDir tmp;
  QString room = tmp.path() + "/room";
  Profile sender{tmp.path(), "sender", room};
  Profile peer{tmp.path(), "peer", room};
  QString files = tmp.path() + "/files";

  SenderAndPeer() { QDir().mkpath(files); }
  bool Write(const QString& name, const QByteArray& data) {
    QFile f(files + "/" + name);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
  }
};

}  // namespace

class E2eAppTest : public QObject {
  Q_OBJECT
 private slots:
  void secondInstanceForwardsAndPeerReceives();
  void startsAtOnceMakeOneFirstInstance();
  void messageTestLogsEveryText();
  void helpAndVersionPrintAndExit();
  void aLinkThatCannotOpenNamesItsCause();
  void killedInstanceLeavesNoBlockingSocket();
  void terminatedInstanceWritesSettings();
  void largeFileGoesInSingleResponseMode();
};

void E2eAppTest::secondInstanceForwardsAndPeerReceives() {
  SenderAndPeer pair;
  Profile& sender = pair.sender;
  Profile& peer = pair.peer;
  const QString& files = pair.files;
  const QStringList names{"a", "b", "c"};
  for (int i = 0; i < names.size(); ++i)
    QVERIFY(pair.Write(names[i], QByteArray(5000 * (i + 1), char('a' + i))));

  auto receiver = peer.Start({});
  QVERIFY(peer.WaitForWindow());
  auto first = sender.Start({});
  QVERIFY(sender.WaitForWindow());

  auto second = sender.Start(names, files);
  QCOMPARE(second->Wait(15s).value_or(-1), 0);

  QTRY_VERIFY_WITH_TIMEOUT(AllArrived(names, files, peer.Inbox()), 30000);

  // A close while a transfer is still shown is refused (the close question,
  // auto-answered No), so each side is asked until it has gone.
  QVERIFY(sender.CloseAndWait(*first));
  QVERIFY(peer.CloseAndWait(*receiver));
  QCOMPARE(first->Wait(0ms).value_or(-1), 0);
  QCOMPARE(receiver->Wait(0ms).value_or(-1), 0);
  QVERIFY(!QFile::exists(QString::fromStdString(sender.Socket())));
  // Nothing went wrong that would have needed the user.
  QVERIFY2(BoxIds(sender.Answers()).isEmpty(), qPrintable(sender.Answers().join("\n")));
}

// Several starts at one moment, as a shell loop with '&' makes them: one of
// them serves the window socket and sends; each of the others forwards its
// file to that one and ends.
void E2eAppTest::startsAtOnceMakeOneFirstInstance() {
  SenderAndPeer pair;
  Profile& sender = pair.sender;
  Profile& peer = pair.peer;
  const QString& files = pair.files;
  constexpr int kStarts = 6;
  QStringList names;
  for (int i = 0; i < kStarts; ++i) {
    names << QString("file%1").arg(i);
    QVERIFY(pair.Write(names.back(), QByteArray(1000 + i, char('a' + i))));
  }
  auto receiver = peer.Start({});
  QVERIFY(peer.WaitForWindow());

  std::vector<std::unique_ptr<Child>> starts;
  for (const QString& name : names) starts.push_back(sender.Start({name}, files));
  auto running = [&] {
    int n = 0;
    for (auto& p : starts) n += p->Running();
    return n;
  };
  QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 30000);
  Child* first = nullptr;
  for (auto& p : starts) {
    if (p->Running()) {
      first = p.get();
      continue;
    }
    QCOMPARE(p->Wait(0ms).value_or(-1), 0);
  }
  QTRY_VERIFY_WITH_TIMEOUT(AllArrived(names, files, peer.Inbox()), 60000);
  QCOMPARE(running(), 1);
  QVERIFY(first->Running());

  // The socket is the survivor's: closing through it ends that process.
  QVERIFY(sender.CloseAndWait(*first));
  QCOMPARE(first->Wait(0ms).value_or(-1), 0);
  QVERIFY(!QFile::exists(QString::fromStdString(sender.Socket())));
  QVERIFY(peer.CloseAndWait(*receiver));
  QVERIFY2(BoxIds(sender.Answers()).isEmpty(), qPrintable(sender.Answers().join("\n")));
}

void E2eAppTest::messageTestLogsEveryText() {
  QTemporaryDir tmp;
  Profile profile(tmp.path(), "alone", tmp.path() + "/room");
  // As the first instance: the texts, then the program runs on.
  auto first = profile.Start({"-t"});
  QVERIFY(profile.WaitForWindow());
  QTRY_COMPARE_WITH_TIMEOUT(BoxIds(profile.Answers()), TestOrder(), 15000);
  // As a second instance: the texts again, no file forwarded, exit 0.
  auto second = profile.Start({"-T", "x.txt"});
  QCOMPARE(second->Wait(15s).value_or(-1), 0);
  QCOMPARE(BoxIds(profile.Answers()), TestOrder() + TestOrder());
  QVERIFY(profile.Close());
  QCOMPARE(first->Wait(15s).value_or(-1), 0);
}

// They need no display and start nothing: no box, no window socket.
void E2eAppTest::helpAndVersionPrintAndExit() {
  const struct {
    const char* word;
    const char* printed;
  } cases[] = {{"--help", "usage: lumisend [FILE...]\n"}, {"--version", "Lumisend 1.20\n"}};
  for (const auto& c : cases) {
    QTemporaryDir tmp;
    Profile profile(tmp.path(), "alone", tmp.path() + "/room");
    auto p = profile.Start({c.word, "a.txt"}, {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY="});
    QCOMPARE(p->Wait(15s).value_or(-1), 0);
    QVERIFY2(profile.Log().startsWith(c.printed), qPrintable(profile.Log()));
    QVERIFY(profile.Answers().isEmpty());
    QVERIFY(!QFile::exists(QString::fromStdString(profile.Socket())));
  }
}

// The box keeps its text and tells the cause in its detail; standard error
// says the same.
void E2eAppTest::aLinkThatCannotOpenNamesItsCause() {
  // The address someone else listens on.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  QVERIFY(bind(holder, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(holder, 1) == 0 &&
          getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  QTemporaryDir tmp;
  Profile profile(tmp.path(), "alone", tmp.path() + "/room");
  auto p = profile.Start({}, {}, {"LXDRV_TRANSPORT=tcp", "LXDRV_LISTEN=" + taken});
  QCOMPARE(p->Wait(30s).value_or(-1), 0);
  const QString cause = QString::fromStdString("tcp: Listen " + taken + ": Address already in use");
  QCOMPARE(
      profile.Answers(),
      QStringList{"box\t3048\tInfrared COM port is in use elsewhere or unavailable.\t" + cause});
  QVERIFY2(profile.Log().contains(
               "lumisend: Infrared COM port is in use elsewhere or unavailable. (" + cause + ")"),
           qPrintable(profile.Log()));
  close(holder);
}

void E2eAppTest::killedInstanceLeavesNoBlockingSocket() {
  QTemporaryDir tmp;
  Profile profile(tmp.path(), "alone", tmp.path() + "/room");
  auto killed = profile.Start({});
  QVERIFY(profile.WaitForWindow());
  killed->Kill(SIGKILL);  // no chance to remove its socket file
  QVERIFY(killed->Wait(5s));
  QVERIFY(QFile::exists(QString::fromStdString(profile.Socket())));
  // The next start finds nobody listening, so it is the first instance and
  // replaces the stale file.
  auto next = profile.Start({});
  QVERIFY(profile.WaitForWindow());
  QVERIFY(next->Started());
  QVERIFY(!next->Wait(300ms));  // the window stays up
  QVERIFY(profile.CloseAndWait(*next));
  QCOMPARE(next->Wait(0ms).value_or(-1), 0);
  QVERIFY(!QFile::exists(QString::fromStdString(profile.Socket())));
}

void E2eAppTest::terminatedInstanceWritesSettings() {
  for (int sig : {SIGTERM, SIGINT}) {
    QTemporaryDir tmp;
    Profile profile(tmp.path(), "alone", tmp.path() + "/room");
    auto p = profile.Start({});
    QVERIFY(profile.WaitForWindow());
    QCOMPARE(profile.Main("FirstTime"), std::string("<missing>"));
    QCOMPARE(::kill(p->Pid(), sig), 0);
    // Ended by itself, with status 0 (a signal's end would be 128 + it).
    QVERIFY2(p->Wait(15s).value_or(-1) == 0, strsignal(sig));
    // The writes of the destruction handler and of the exit, as after a close.
    QCOMPARE(profile.Main("FirstTime"), std::string("no"));
    QCOMPARE(profile.Main("InboxDir"), (profile.Home() + "/Ir_Inbox").toStdString());
    QCOMPARE(profile.Main("FileDlgPath"), (profile.Home() + "/").toStdString());
    QCOMPARE(profile.Main("TimerInterval"), std::string("50"));
    QCOMPARE(profile.Main("OnTop"), std::string("1"));
    QCOMPARE(profile.Main("PromptOnRcv"), std::string("0"));
    QVERIFY(profile.Main("WindowPosition") != "<missing>");
    QVERIFY(!QFile::exists(QString::fromStdString(profile.Socket())));
  }
}

// Two Lumisends take Single Response Mode up by default: a file of many
// packets goes out unanswered up to its last one and arrives whole.
void E2eAppTest::largeFileGoesInSingleResponseMode() {
  SenderAndPeer pair;
  Profile& sender = pair.sender;
  Profile& peer = pair.peer;
  const QString& files = pair.files;
  QByteArray data(3 * 1024 * 1024 + 4321, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = char((i * 131) ^ (i >> 9));
  QVERIFY(pair.Write("big.bin", data));
  auto receiver = peer.Start({});
  QVERIFY(peer.WaitForWindow());
  auto first = sender.Start({"big.bin"}, files);
  QTRY_VERIFY_WITH_TIMEOUT(AllArrived({"big.bin"}, files, peer.Inbox()), 60000);
  QVERIFY(sender.CloseAndWait(*first));
  QVERIFY(peer.CloseAndWait(*receiver));
  QVERIFY2(BoxIds(sender.Answers()).isEmpty(), qPrintable(sender.Answers().join("\n")));
  QVERIFY2(BoxIds(peer.Answers()).isEmpty(), qPrintable(peer.Answers().join("\n")));
}

QTEST_GUILESS_MAIN(E2eAppTest)
#include "E2eAppTest.moc"
