/*
 * Declares four Qt Test classes, covering rules, sockets, start-up and the main frame. Qt Test
 * finds the private slots through the meta-object that Q_OBJECT provides and runs each as a test,
 * so a function declared outside that section would not run.
 */
#pragma once
#include <QObject>

class RulesTest : public QObject {
  Q_OBJECT
 private slots:
  /* Qt Test calls a slot ending in _data first, to fill the table whose rows the slot of the same
     name then runs through. */
  void inboxNormalisation_data();
  void inboxNormalisation();
  void windowPosition();
  void switches();
  void wordResolution();
  void readyListLoadSave();
  void readyListLimits();
  void readyListDelete();
  void acceptCaption();
};

class SocketTest : public QObject {
  Q_OBJECT
 private slots:
  /* Not a test itself: Qt Test calls init before each test function. */
  void init();
  void framesInOrderWithResults();
  void postedFramesSurviveImmediateClose();
  void malformedFrameClosesConnection();
  void pausedServerHoldsFrames();
  void staleSocketReplacedAndRemoved();
  void servedSocketNeverReplaced();
  void unsafeDirectoryRefused();
  void socketPathByRuntimeDirectory_data();
  void socketPathByRuntimeDirectory();
};

class StartupTest : public QObject {
  Q_OBJECT
 private slots:
  void firstStartWithoutSettings();
  void inboxNamingAFile();
  void inboxOthersCanWrite();
  void noInstallDirectory();
  void receivingSideFailsToOpen();
  void commandLineFiles();
  void messageTest();
};

class MainFrameTest : public QObject {
  Q_OBJECT
 private slots:
  void windowPosition_data();
  void windowPosition();
  void onTopTwo();
  void contextMenuOrder();
  void sendToChoice();
  void sendToByKeyboardKeepsTheChoice();
  void sendToStrangers();
  void menuAndToolbar();
  void closeQuestion();
  void droppedFiles();
  void queueFileFrames();
  void readySendDialog();
  void inboxViewerFailures();
  void sendFilesDialog();
};
