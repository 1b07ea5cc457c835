/*
 * Declares Qt Test classes whose private slots are the tests, found through the meta-object that
 * Q_OBJECT provides and called in order of declaration. A slot ending in _data fills a table of
 * rows, and the slot of the same name without that ending runs once per row, so such a pair must
 * be renamed together.
 */
#pragma once
// The test classes of the Qt user interface; ctest runs each in a process of its own.
#include <QObject>

namespace lumi::test {

class FitTextTest : public QObject {
  Q_OBJECT
 private slots:
  void candidatesInOrder_data();
  void candidatesInOrder();
  void measuresWithTheDialogFont();
};

class ProgressTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this before each test slot, and again before each row of barBlocks and
  // outlineEvenAtEveryScale, not once for the class.
  void init();
  void barBlocks_data();
  void barBlocks();
  void outlineEvenAtEveryScale_data();
  void outlineEvenAtEveryScale();
  void samePercentRepaintsNothingButTogglesFrame();
  void burstOfUpdatesDrawsTheLastFrameOnly();
  void manyFilesDrawOnlyTheLatestState();
  void receiveFramesAlternate();
  void cancelKeepsDialogOpen();
  void nothingShownInRemoteMode();
  void linesAreFittedAndPlain();
  void searchNamesTheChosenPeer();
  void layoutInDialogUnits();
};

class PlacementTest : public QObject {
  Q_OBJECT
 private slots:
  void placeBeside_data();
  void placeBeside();
  void secondDialogGoesBelowTheFirst();
  void workAreaAskedOnce();
};

class ConfirmDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  void replaceResults_data();
  void replaceResults();
  void receiveResults_data();
  void receiveResults();
  void newPeerQuestion_data();
  void newPeerQuestion();
  void aboutShowsTheKeyInGroups();
  void replaceShowsLinesAndFitsPath();
  void ownFileIcon();
  void replaceShowsOwnIconOr207();
  void programIconDrawnWhenAsked();
  void saveAsDialog();
  void openDialogsListEveryFileUnderStarDotStar();
  void boxResults_data();
  void boxResults();
  void stopBoxEscapeAnswersNo();
  void boxOwners();
  void localDateTime();
};

class PreferencesTest : public QObject {
  Q_OBJECT
 private slots:
  void valuesShownAndStored_data();
  void valuesShownAndStored();
  void cancelStoresNothing();
};

class AutoAnswerTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void linesAndAnswers();
  void displayShowsNothing();
  void environmentTurnsItOn();

 private:
  // One object serves all tests of the class, so a value kept here lasts into the next test unless
  // it is replaced.
  QString path_;
};

}  // namespace lumi::test
