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
  void progressDialogInsideBesideAWindowAtTheEdge();
  void helpOpenedLaterBesideTheWindow();
  void dialogOverASmallerWindowAtTheEdgeStaysInside();
};

// What only icewm does, under icewm.
class IcewmTest : public QObject {
  Q_OBJECT
 private slots:
  void onTopCanBeTurnedOff();
  void progressDialogsBesideTheFrameNotOverIt();
  void fixedSizeWindowsNotMinimisedOrMaximised_data();
  void fixedSizeWindowsNotMinimisedOrMaximised();
};

// At scale 2, as a high-resolution screen is used.
class ScaledTest : public QObject {
  Q_OBJECT
 private slots:
  void boxIconDrawnForTheScreen();
  void progressDialogInsideTheWorkArea();
};

}  // namespace lumi::test
