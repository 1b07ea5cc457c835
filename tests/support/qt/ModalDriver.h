#pragma once
// Drives a modal window from inside its own event loop: waits for it to come
// up, then hands it to the action (click a button, press Escape, close it).
// A dialog that an action leaves open after a failed check is rejected, so the
// test reports the failure instead of hanging until its time-out.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace lumi::test {

inline void WhenModal(std::function<void(QWidget*)> action, int triesLeft = 200) {
  QTimer::singleShot(10, [action = std::move(action), triesLeft] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible()) {
      action(w);
      if (QTest::currentTestFailed() && w->isVisible())
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    } else if (triesLeft > 0) {
      WhenModal(action, triesLeft - 1);
    }
  });
}

// Answers a file dialog the way a user does: replaces what its name field
// holds with the text, typed key by key, and presses Enter there. Calling
// selectFile() instead leaves the field alone whenever it has the focus, so
// the outcome would depend on which widget the window gave the focus to.
inline void TypeIntoNameField(QFileDialog* dialog, const QString& text) {
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(edit);
  // Only the active window's widgets have the focus; without it the dialog
  // would also rewrite the field from its list while the keys come in.
  dialog->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog));
  edit->setFocus(Qt::MouseFocusReason);
  QVERIFY(edit->hasFocus());
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QCOMPARE(edit->text(), QString());
  QTest::keyClicks(edit, text);
  QCOMPARE(edit->text(), text);
  QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace lumi::test
