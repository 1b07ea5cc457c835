#pragma once
// The main window as start-up makes it, over recording engines and the real
// display, shown under the test's window manager.
#include <memory>
#include <optional>
#include <string>

#include <QRect>

#include "AppSettings.h"
#include "Fixtures.h"
#include "IrMainFrame.h"
#include "ProfileFile.h"
#include "QtUserDisplay.h"
#include "ReadySendList.h"
#include "StatusRecords.h"
#include "TransferUi.h"
#include "XProbe.h"

namespace lumi::test {

struct Desk {
  Desk();
  ~Desk();
  // Makes and shows the window; ini is the settings file's text.
  CIrMainFrame& Show(const std::string& ini = {});

  Profile profile;
  ProfileFile profileFile;
  QtUserDisplay display;
  RemoteState remote;
  CTransferUi ui;
  AppSettings settings;
  Preferences prefs;
  CReadySendList readySend;
  FakeEngines engines;
  std::unique_ptr<CIrMainFrame> frame;
  XProbe x;
};

// Waits (safety net: 15 s) until the window is mapped and framed.
bool WaitFramed(const XProbe& x, const QWidget* w);
// The window rectangle the window manager reports, frame included.
QRect Outer(const XProbe& x, const QWidget* w);
QString Describe(const QRect& r);

}  // namespace lumi::test
