#pragma once
#include <QObject>

class RulesTest : public QObject {
  Q_OBJECT
 private slots:
  void inboxNormalisation_data();
  void inboxNormalisation();
  void windowPosition();
  void switches();
  void wordResolution();
  void readyListLoadSave();
  void readyListLimits();
  void readyListDelete();
};

class SocketTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void framesInOrderWithResults();
  void postedFramesSurviveImmediateClose();
  void malformedFrameClosesConnection();
  void staleSocketReplacedAndRemoved();
  void unsafeDirectoryRefused();
};
