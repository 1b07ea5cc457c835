#pragma once
// CIrApp: the application object. It owns the process-wide objects in the
// order they must exist -- the display, the link driver (loaded by the
// constructor), the notification object, the send queue with both engines,
// the ReadySend list, the settings -- and runs start-up, the event loop and
// the final writes; its destructor unloads the driver after everything else.
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "platform/AppSettings.h"
#include "platform/ProfileFile.h"
#include "status/StatusRecords.h"
#include "uicore/ReadySendList.h"
#include "uicore/TransferUi.h"

namespace lumi {

class CIrMainFrame;
class WindowClient;
class IEngineHost;
class LinkDriver;
class QtUserDisplay;

class CIrApp {
 public:
  // args: the program's arguments without the program name.
  CIrApp(std::string programName, std::vector<std::string> args);
  ~CIrApp();
  CIrApp(const CIrApp&) = delete;
  CIrApp& operator=(const CIrApp&) = delete;

  // True to run the event loop; false to end (a second instance, or a
  // start-up that stopped).
  bool InitInstance();
  // The final settings writes; the process exit code.
  int ExitInstance();
  // InitInstance, the event loop when it succeeded, ExitInstance.
  int Run();

  CIrMainFrame* MainFrame() const { return frame_.get(); }
  AppSettings& Settings() { return settings_; }
  Preferences& Prefs() { return prefs_; }
  RemoteState& Remote() { return remote_; }
  CTransferUi& Ui() { return ui_; }
  QtUserDisplay& Display() { return *display_; }
  CReadySendList& ReadySend() { return readySend_; }
  ProfileFile& Profile() { return profile_; }
  // Tests replace the engines before InitInstance.
  void SetEngines(std::unique_ptr<IEngineHost> engines);
  // Destroys the main window as start-up does when it stops.
  void DestroyMainFrame();

 private:
  void ForwardToRunningInstance(WindowClient& client);
  void RunMessageTest(BoxOwner owner);
  bool FindInstallPath();
  void ReadInboxSettings();

  std::string programName_;
  std::vector<std::string> args_;
  ProfileFile profile_;
  RemoteState remote_;
  std::unique_ptr<QtUserDisplay> display_;
  std::unique_ptr<LinkDriver> driver_;
  CTransferUi ui_;
  AppSettings settings_;
  Preferences prefs_;
  std::unique_ptr<EngineContext> ctx_;
  std::unique_ptr<IEngineHost> engines_;
  CReadySendList readySend_;
  std::unique_ptr<CIrMainFrame> frame_;
  bool timerRead_ = false;
};

}  // namespace lumi
