// The main window's socket: frames in order, results, posted frames after an
// immediate close, malformed input, stale and served socket files, unsafe
// directories.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <thread>
#include <vector>

#include "AppTests.h"
#include "app/InstanceSocket.h"

using namespace lumi;

namespace {

QTemporaryDir* g_tmp = nullptr;

std::string SocketIn(const char* sub) {
  std::string dir = g_tmp->path().toStdString() + "/" + sub;
  return dir + "/Lumisend";
}

WindowFrame Frame(uint32_t msg, int64_t w, const std::string& payload = {}) {
  WindowFrame f;
  f.message = msg;
  f.wParam = w;
  f.payload.assign(payload.begin(), payload.end());
  return f;
}

// Runs the event loop until the condition holds or 5 s pass.
template <class F>
bool SpinUntil(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace

void SocketTest::init() {
  static QTemporaryDir tmp;
  g_tmp = &tmp;
}

void SocketTest::framesInOrderWithResults() {
  std::vector<int64_t> seen;
  InstanceServer server([&](const WindowFrame& f) {
    seen.push_back(f.wParam);
    return f.wParam * 10;
  });
  std::string path = SocketIn("order");
  QVERIFY(server.Listen(path, nullptr));
  struct stat st {};
  QCOMPARE(stat((g_tmp->path().toStdString() + "/order").c_str(), &st), 0);
  QCOMPARE(int(st.st_mode & 0777), 0700);

  // The client blocks for its result, so it runs on a thread while the
  // server's event loop turns here.
  std::vector<int64_t> results;
  std::thread client([&] {
    WindowClient c;
    if (c.Probe(path) != WindowClient::Found::Listening) return;
    c.Post(Frame(WM_QUEUE_FILE, 1, "/a"));
    for (int64_t i = 2; i <= 4; ++i) {
      auto r = c.Send(Frame(WM_COMMAND, i));
      results.push_back(r.value_or(-1));
    }
  });
  QVERIFY(SpinUntil([&] { return seen.size() == 4; }));
  client.join();
  QCOMPARE(seen, (std::vector<int64_t>{1, 2, 3, 4}));
  QCOMPARE(results, (std::vector<int64_t>{20, 30, 40}));
}

void SocketTest::postedFramesSurviveImmediateClose() {
  std::vector<std::string> paths;
  InstanceServer server([&](const WindowFrame& f) {
    paths.emplace_back(f.payload.begin(), f.payload.end());
    return 0;
  });
  std::string path = SocketIn("posted");
  QVERIFY(server.Listen(path, nullptr));
  {
    WindowClient c;
    QVERIFY(c.Probe(path) == WindowClient::Found::Listening);
    for (const char* p : {"/x/a", "/x/b", "/x/c"}) QVERIFY(c.Post(Frame(WM_QUEUE_FILE, 0, p)));
  }  // closed before the server read anything
  QVERIFY(SpinUntil([&] { return paths.size() == 3; }));
  QCOMPARE(paths, (std::vector<std::string>{"/x/a", "/x/b", "/x/c"}));
  QVERIFY(SpinUntil([&] { return server.Connections() == 0; }));
}

void SocketTest::pausedServerHoldsFrames() {
  std::vector<std::string> paths;
  InstanceServer server([&](const WindowFrame& f) {
    paths.emplace_back(f.payload.begin(), f.payload.end());
    return 0;
  });
  std::string path = SocketIn("paused");
  QVERIFY(server.Listen(path, nullptr));
  server.SetPaused(true);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const char* p : {"/p/1", "/p/2"}) {
    const std::vector<uint8_t> bytes = EncodeFrame(Frame(WM_QUEUE_FILE, 0, p));
    QVERIFY(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
  }
  shutdown(fd, SHUT_WR);  // the client is done, as after a Post and close
  // The server reads on the GUI thread and handles what it read in the same
  // call, so once the socket's queue is empty the frames would have been handled.
  QVERIFY(SpinUntil([&] {
    int unread = -1;
    return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
  }));
  ::close(fd);
  QCoreApplication::processEvents();
  QVERIFY(paths.empty());
  QCOMPARE(server.Connections(), size_t(1));  // held, not dropped
  server.SetPaused(false);
  QCOMPARE(paths, (std::vector<std::string>{"/p/1", "/p/2"}));
  QCOMPARE(server.Connections(), size_t(0));
}

void SocketTest::malformedFrameClosesConnection() {
  int handled = 0;
  InstanceServer server([&](const WindowFrame&) {
    ++handled;
    return 0;
  });
  std::string path = SocketIn("bad");
  QVERIFY(server.Listen(path, nullptr));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A good frame, then one whose payload length is over the limit.
  std::vector<uint8_t> good = EncodeFrame(Frame(WM_COMMAND, 1));
  std::vector<uint8_t> bad = EncodeFrame(Frame(WM_COMMAND, 2));
  bad[24] = 0x01;
  bad[25] = 0x20;  // 8193 bytes
  QVERIFY(::write(fd, good.data(), good.size()) == ssize_t(good.size()));
  QVERIFY(::write(fd, bad.data(), bad.size()) == ssize_t(bad.size()));
  QVERIFY(SpinUntil([&] { return handled == 1 && server.Connections() == 0; }));
  char c;
  QCOMPARE(::read(fd, &c, 1), ssize_t(0));  // closed by the server
  ::close(fd);
  QCOMPARE(handled, 1);
}

void SocketTest::staleSocketReplacedAndRemoved() {
  std::string path = SocketIn("stale");
  {
    // A socket file nobody listens on, as a killed instance leaves it.
    std::string dir = path.substr(0, path.rfind('/'));
    QVERIFY(PrepareSocketDir(dir, nullptr));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  WindowClient probe;
  QVERIFY(probe.Probe(path) != WindowClient::Found::Listening);
  {
    InstanceServer server([](const WindowFrame&) { return 0; });
    std::string why;
    QVERIFY2(server.Listen(path, &why), why.c_str());
    WindowClient c;
    QVERIFY(c.Probe(path) == WindowClient::Found::Listening);
  }
  QVERIFY(access(path.c_str(), F_OK) != 0);  // removed with the server
}

void SocketTest::servedSocketNeverReplaced() {
  std::string path = SocketIn("served");
  int handledBy = 0;
  InstanceServer first([&](const WindowFrame&) { return handledBy = 1; });
  QVERIFY(first.Listen(path, nullptr));
  {
    InstanceServer second([&](const WindowFrame&) { return handledBy = 2; });
    std::string why;
    QVERIFY(!second.Listen(path, &why));
    QVERIFY2(why.find("in use") != std::string::npos, why.c_str());
    // A start finds the served socket and becomes a second instance.
    WindowClient client;
    QCOMPARE(ClaimInstance(path, client, second, &why), InstanceRole::Second);
    QVERIFY(client.Post(Frame(WM_QUEUE_FILE, 0, "/a")));
  }
  QVERIFY(SpinUntil([&] { return handledBy == 1; }));
  WindowClient c;
  QVERIFY(c.Probe(path) == WindowClient::Found::Listening);
}

void SocketTest::unsafeDirectoryRefused() {
  std::string dir = g_tmp->path().toStdString() + "/open";
  QCOMPARE(mkdir(dir.c_str(), 0777), 0);
  QCOMPARE(chmod(dir.c_str(), 0777), 0);
  InstanceServer server([](const WindowFrame&) { return 0; });
  std::string why;
  QVERIFY(!server.Listen(dir + "/Lumisend", &why));
  QVERIFY(why.find("other users") != std::string::npos);
  std::string link = g_tmp->path().toStdString() + "/link";
  QCOMPARE(symlink((g_tmp->path().toStdString() + "/order").c_str(), link.c_str()), 0);
  QVERIFY(!PrepareSocketDir(link, &why));
}

// Lumisend listens where the controller looks: one rule for both, by which
// only an absolute XDG_RUNTIME_DIR counts. Listening is tried only in the
// test's own directory, where no other Lumisend can be.
void SocketTest::socketPathByRuntimeDirectory_data() {
  QTest::addColumn<QByteArray>("value");  // null: unset
  QTest::addColumn<QString>("path");
  const QString fallback = QString("/tmp/lumisend-%1/Lumisend").arg(geteuid());
  const QString own = g_tmp->path() + "/xdg";
  QTest::newRow("unset") << QByteArray() << fallback;
  QTest::newRow("empty") << QByteArray("") << fallback;
  QTest::newRow("relative") << QByteArray("run/user") << fallback;
  QTest::newRow("absolute") << own.toUtf8() << own + "/lumisend/Lumisend";
}

void SocketTest::socketPathByRuntimeDirectory() {
  QFETCH(QByteArray, value);
  QFETCH(QString, path);
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  if (value.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", value);
  const std::string where = WindowSocketPath();
  if (wasSet)
    qputenv("XDG_RUNTIME_DIR", saved);
  else
    qunsetenv("XDG_RUNTIME_DIR");
  QCOMPARE(QString::fromStdString(where), path);
  if (!where.starts_with(g_tmp->path().toStdString())) return;
  int handled = 0;
  InstanceServer server([&](const WindowFrame&) { return ++handled, 7; });
  WindowClient probe;
  std::string why;
  QCOMPARE(ClaimInstance(where, probe, server, &why), InstanceRole::First);
  // The controller's way in, on a thread while the server's loop turns here.
  int64_t result = -1;
  std::thread ask([&] {
    WindowClient controller;
    std::string failed;
    if (controller.Connect(where, &failed))
      result = controller.Send(WM_COMMAND, 0, 0, &failed, 5000).value_or(-1);
  });
  const bool served = SpinUntil([&] { return handled == 1; });
  ask.join();
  QVERIFY(served);
  QCOMPARE(result, int64_t(7));
}
