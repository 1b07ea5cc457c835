#pragma once
// What the remote-control handlers need of the main window. The Qt main
// window implements it; tests replace it.
#include <string>

#include "platform/AppSettings.h"

namespace lumi {

class CTransferUi;
class SendQueue;

class IRemoteHost {
 public:
  virtual ~IRemoteHost() = default;
  // Disabled: the window takes no mouse or keyboard input.
  virtual void SetMainWindowEnabled(bool enabled) = 0;
  // Posts WM_CLOSE to the main window (handled after the request returns).
  virtual void PostClose() = 0;
  virtual Preferences& Prefs() = 0;
  virtual AppSettings& Settings() = 0;
  virtual CTransferUi& Ui() = 0;
  virtual SendQueue& Queue() = 0;
  virtual void StartSend() = 0;      // CObexClient::Start
  virtual void CancelSend() = 0;     // CObexClient::Cancel
  virtual void CancelReceive() = 0;  // CObexServer::Cancel
};

}  // namespace lumi
