#pragma once
// The test classes of the desktop suite, run one after another by DesktopMain
// inside one X session.
#include <QObject>

namespace lumi::test {

class DropTest : public QObject {
  Q_OBJECT
 private slots:
  void dropAnsweredAsCopy_data();
  void dropAnsweredAsCopy();
};

class WindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void onTopTogglesKeepDialogAboveItsOwner();
  void progressDialogsBesideEachOther();
  void firstHelpBesideTheWindow();
  void positionClampedWithTheFrame_data();
  void positionClampedWithTheFrame();
  void boxTitleNotElided_data();
  void boxTitleNotElided();
};

}  // namespace lumi::test
