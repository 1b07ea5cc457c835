#pragma once
// The main window as start-up makes it, over recording engines and the real
// display, shown under the test's window manager.
#include <memory>
#include <optional>
#include <string>

#include <QRect>

#include "Fixtures.h"
#include "XProbe.h"
#include "app/IrMainFrame.h"
#include "platform/AppSettings.h"
#include "platform/ProfileFile.h"
#include "status/StatusRecords.h"
#include "ui/QtUserDisplay.h"
#include "uicore/ReadySendList.h"
#include "uicore/TransferUi.h"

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

// The safety net for what the window manager does next.
inline constexpr int kSettleMs = 15000;

// Waits (safety net: 15 s) until the window is mapped and framed.
bool WaitFramed(const XProbe& x, const QWidget* w);
// The window rectangle the window manager reports, frame included.
QRect Outer(const XProbe& x, const QWidget* w);
QString Describe(const QRect& r);

}  // namespace lumi::test
