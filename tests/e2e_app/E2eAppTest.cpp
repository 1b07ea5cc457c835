// Real lumisend processes, each in a profile of its own (HOME, XDG_* and the
// auto-answer log under a temporary directory), meeting in a local room.
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/CommandLine.h"
#include "app/InstanceSocket.h"
#include "platform/ProfileFile.h"

using namespace lumi;

namespace {

QString Binary() {
  return qEnvironmentVariable("LUMISEND_BIN_DIR") + "/lumisend";
}

class Profile {
 public:
  Profile(const QString& root, const QString& name, const QString& room) : dir_(root + "/" + name) {
    QDir().mkpath(dir_ + "/home");
    QDir().mkpath(dir_ + "/run");
    chmod((dir_ + "/run").toUtf8().constData(), 0700);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", dir_ + "/home");
    env_.insert("XDG_CONFIG_HOME", dir_ + "/config");
    env_.insert("XDG_DATA_HOME", dir_ + "/data");
    env_.insert("XDG_RUNTIME_DIR", dir_ + "/run");
    env_.insert("LUMISEND_AUTOANSWER", dir_ + "/answers.log");
    env_.insert("LXDRV_TRANSPORT", "local");
    env_.insert("LXDRV_ROOM", room);
    env_.insert("LXDRV_NICKNAME", name);
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.remove("LUMISEND_DRIVER");
  }

  // A process in this profile, started in cwd.
  std::unique_ptr<QProcess> Start(const QStringList& args, const QString& cwd = {}) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env_);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->setWorkingDirectory(cwd.isEmpty() ? dir_ : cwd);
    p->start(Binary(), args);
    return p;
  }
  std::string Socket() const { return (dir_ + "/run/lumisend/Lumisend").toStdString(); }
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
  bool CloseAndWait(QProcess& p) const {
    for (int i = 0; i < 30; ++i) {
      Close();
      if (p.waitForFinished(500)) return true;
    }
    return false;
  }
  QStringList Answers() const {
    QFile f(dir_ + "/answers.log");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  QString Inbox() const { return dir_ + "/home/Ir_Inbox"; }
  // A key of section "main" of this profile's settings file.
  std::string Main(const char* key) const {
    return ProfileFile((dir_ + "/config/lumisend/lumisend.ini").toStdString())
        .GetString("main", key, "<missing>");
  }
  QString Home() const { return dir_ + "/home"; }

 private:
  QString dir_;
  QProcessEnvironment env_;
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

}  // namespace

class E2eAppTest : public QObject {
  Q_OBJECT
 private slots:
  void secondInstanceForwardsAndPeerReceives();
  void startsAtOnceMakeOneFirstInstance();
  void messageTestLogsEveryText();
  void killedInstanceLeavesNoBlockingSocket();
  void terminatedInstanceWritesSettings();
};

void E2eAppTest::secondInstanceForwardsAndPeerReceives() {
  QTemporaryDir tmp;
  const QString room = tmp.path() + "/room";
  Profile sender(tmp.path(), "sender", room);
  Profile peer(tmp.path(), "peer", room);
  const QString files = tmp.path() + "/files";
  QDir().mkpath(files);
  const QStringList names{"a", "b", "c"};
  for (int i = 0; i < names.size(); ++i) {
    QFile f(files + "/" + names[i]);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000 * (i + 1), char('a' + i)));
  }

  auto receiver = peer.Start({});
  QVERIFY(peer.WaitForWindow());
  auto first = sender.Start({});
  QVERIFY(sender.WaitForWindow());

  auto second = sender.Start(names, files);
  QVERIFY(second->waitForFinished(15000));
  QCOMPARE(second->exitStatus(), QProcess::NormalExit);
  QCOMPARE(second->exitCode(), 0);

  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const QString& n : names)
          if (!SameContents(files + "/" + n, peer.Inbox() + "/" + n)) return false;
        return true;
      }(),
      30000);

  // A close while a transfer is still shown is refused (the close question,
  // auto-answered No), so each side is asked until it has gone.
  QVERIFY(sender.CloseAndWait(*first));
  QVERIFY(peer.CloseAndWait(*receiver));
  QCOMPARE(first->exitCode(), 0);
  QCOMPARE(receiver->exitCode(), 0);
  QVERIFY(!QFile::exists(QString::fromStdString(sender.Socket())));
  // Nothing went wrong that would have needed the user.
  QVERIFY2(BoxIds(sender.Answers()).isEmpty(), qPrintable(sender.Answers().join("\n")));
}

// Several starts at one moment, as a shell loop with '&' makes them: one of
// them serves the window socket and sends; each of the others forwards its
// file to that one and ends.
void E2eAppTest::startsAtOnceMakeOneFirstInstance() {
  QTemporaryDir tmp;
  const QString room = tmp.path() + "/room";
  Profile sender(tmp.path(), "sender", room);
  Profile peer(tmp.path(), "peer", room);
  const QString files = tmp.path() + "/files";
  QDir().mkpath(files);
  constexpr int kStarts = 6;
  QStringList names;
  for (int i = 0; i < kStarts; ++i) {
    names << QString("file%1").arg(i);
    QFile f(files + "/" + names.back());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000 + i, char('a' + i)));
  }
  auto receiver = peer.Start({});
  QVERIFY(peer.WaitForWindow());

  std::vector<std::unique_ptr<QProcess>> starts;
  for (const QString& name : names) starts.push_back(sender.Start({name}, files));
  auto running = [&] {
    int n = 0;
    for (auto& p : starts) n += p->state() != QProcess::NotRunning;
    return n;
  };
  QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 30000);
  QProcess* first = nullptr;
  for (auto& p : starts) {
    if (p->state() != QProcess::NotRunning) {
      first = p.get();
      continue;
    }
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
  }
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const QString& n : names)
          if (!SameContents(files + "/" + n, peer.Inbox() + "/" + n)) return false;
        return true;
      }(),
      60000);
  QCOMPARE(running(), 1);
  QVERIFY(first->state() != QProcess::NotRunning);

  // The socket is the survivor's: closing through it ends that process.
  QVERIFY(sender.CloseAndWait(*first));
  QCOMPARE(first->exitCode(), 0);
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
  QVERIFY(second->waitForFinished(15000));
  QCOMPARE(second->exitCode(), 0);
  QCOMPARE(BoxIds(profile.Answers()), TestOrder() + TestOrder());
  QVERIFY(profile.Close());
  QVERIFY(first->waitForFinished(15000));
  QCOMPARE(first->exitCode(), 0);
}

void E2eAppTest::killedInstanceLeavesNoBlockingSocket() {
  QTemporaryDir tmp;
  Profile profile(tmp.path(), "alone", tmp.path() + "/room");
  auto killed = profile.Start({});
  QVERIFY(profile.WaitForWindow());
  killed->kill();  // no chance to remove its socket file
  QVERIFY(killed->waitForFinished(5000));
  QVERIFY(QFile::exists(QString::fromStdString(profile.Socket())));
  // The next start finds nobody listening, so it is the first instance and
  // replaces the stale file.
  auto next = profile.Start({});
  QVERIFY(profile.WaitForWindow());
  QVERIFY(next->waitForStarted(5000));
  QVERIFY(!next->waitForFinished(300));  // the window stays up
  QVERIFY(profile.CloseAndWait(*next));
  QCOMPARE(next->exitCode(), 0);
  QVERIFY(!QFile::exists(QString::fromStdString(profile.Socket())));
}

void E2eAppTest::terminatedInstanceWritesSettings() {
  for (int sig : {SIGTERM, SIGINT}) {
    QTemporaryDir tmp;
    Profile profile(tmp.path(), "alone", tmp.path() + "/room");
    auto p = profile.Start({});
    QVERIFY(profile.WaitForWindow());
    QCOMPARE(profile.Main("FirstTime"), std::string("<missing>"));
    QCOMPARE(::kill(pid_t(p->processId()), sig), 0);
    QVERIFY2(p->waitForFinished(15000), strsignal(sig));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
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

QTEST_GUILESS_MAIN(E2eAppTest)
#include "E2eAppTest.moc"
