#pragma once
// Drives a modal window from inside its own event loop: waits for it to come
// up, then hands it to the action (click a button, press Escape, close it).
#include <QApplication>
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
    } else if (triesLeft > 0) {
      WhenModal(action, triesLeft - 1);
    }
  });
}

}  // namespace lumi::test
