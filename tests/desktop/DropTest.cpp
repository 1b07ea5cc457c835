// Files dragged from another X client onto the main window over XDND.
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <fstream>

#include "Desk.h"
#include "DesktopTests.h"
#include "XdndSource.h"

namespace lumi::test {

void DropTest::dropAnsweredAsCopy_data() {
  QTest::addColumn<QStringList>("offered");
  QTest::addColumn<QString>("proposed");
  QTest::addColumn<bool>("shift");
  QTest::addColumn<QString>("answer");  // empty: refused
  const QStringList copyMove{"XdndActionCopy", "XdndActionMove"};
  // Shift asks a target for a Move; the window still answers Copy.
  QTest::newRow("copy|move, move proposed, shift held")
      << copyMove << "XdndActionMove" << true << "XdndActionCopy";
  QTest::newRow("copy|move, copy proposed")
      << copyMove << "XdndActionCopy" << false << "XdndActionCopy";
  // With no Copy on offer the window must refuse, which the empty answer stands for.
  QTest::newRow("move only") << QStringList{"XdndActionMove"} << "XdndActionMove" << false
                             << QString();
}

// Creates real files in the profile's home, drags their URIs onto the centre of the window from a
// second X client, then checks both the protocol replies and what reached the engines.
void DropTest::dropAnsweredAsCopy() {
  QFETCH(QStringList, offered);
  QFETCH(QString, proposed);
  QFETCH(bool, shift);
  QFETCH(QString, answer);
  Desk d;
  CIrMainFrame& w = d.Show();
  QVERIFY(WaitFramed(d.x, &w));

  const std::string home = d.profile.Home();
  std::vector<std::string> uris, paths;
  // The names are out of alphabetical order, so a sorted queue would fail the comparison below.
  // One is a directory with a space, which travels percent-encoded in its URI.
  for (const char* n : {"c.txt", "a.txt", "b dir"}) {
    const std::string path = home + "/" + n;
    if (std::string(n) == "b dir")
      QDir().mkpath(QString::fromStdString(path));
    else
      std::ofstream(path) << n;
    paths.push_back(path);
    uris.push_back(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString());
  }

  std::vector<std::string> actions;
  for (const QString& a : offered) actions.push_back(a.toStdString());
  const QPoint at = d.x.ClientRect(w.winId()).center();
  // The application learns the modifiers from the pointer's events; the key
  // is held by the server, so no window needs the focus for it.
  auto pointer = [&](const char* keyAction, int dx) {
    // The second move, one pixel further, guarantees a motion event even if the pointer already
    // stood at the first point. The key press leaves it at +1 and the release goes to +2, then +3.
    return QProcess::execute(
        "xdotool",
        {keyAction, "shift", "mousemove", QString::number(at.x() + dx), QString::number(at.y()),
         "mousemove", QString::number(at.x() + dx + 1), QString::number(at.y())});
  };
  if (shift) {
    QCOMPARE(pointer("keydown", 0), 0);
    QVERIFY(QTest::qWaitFor([] { return QGuiApplication::keyboardModifiers() & Qt::ShiftModifier; },
                            15000));
  }
  XdndSource source(uris, actions, proposed.toStdString());
  source.Start(w.winId(), at.x(), at.y());
  // Waiting this way keeps the event loop running, which the window needs to answer the source
  // while the drag is under way.
  const bool done = QTest::qWaitFor([&] { return source.Done(); }, 30000);
  // The key is released before the result is checked: a failing QVERIFY returns at once, and the
  // server would go on holding Shift for the tests that follow.
  if (shift) {
    pointer("keyup", 2);
    QVERIFY(QTest::qWaitFor(
        [] { return !(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier); }, 15000));
  }
  QVERIFY(done);

  const DragOutcome out = source.Outcome();
  QVERIFY2(out.statusSeen, out.error.c_str());
  // A refusal must still be an answer, hence the status check above, and must leave the engines
  // untouched.
  if (answer.isEmpty()) {
    QVERIFY(!out.accepted);
    QVERIFY(d.engines.queued.empty());
    QCOMPARE(d.engines.starts, 0);
    return;
  }
  QVERIFY(out.accepted);
  QCOMPARE(QString::fromStdString(out.statusAction), answer);
  QVERIFY(out.finished);
  QVERIFY(out.finishAccepted);
  QCOMPARE(QString::fromStdString(out.finishAction), answer);
  // Queued in drop order, one sending run.
  QCOMPARE(d.engines.queued, paths);
  QCOMPARE(d.engines.starts, 1);
}

}  // namespace lumi::test
