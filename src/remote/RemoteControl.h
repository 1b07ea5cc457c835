#pragma once
// The controller's requests, WM_REMOTE_ATTACH to WM_REMOTE_CLOSE, handled on
// the GUI thread. The main window passes each frame's message, wParam and
// lParam to Handle and answers with its result.
#include <cstdint>
#include <string>

#include "control/WindowMessages.h"
#include "remote/RemoteHost.h"
#include "remote/SharedBlocks.h"
#include "status/StatusRecords.h"

namespace lumi {

class RemoteControl {
 public:
  // The shared objects are opened by these names.
  RemoteControl(IRemoteHost& host, RemoteState& remote, ObjectNames names)
      : host_(host), remote_(remote), blocks_(std::move(names)) {}
  ~RemoteControl();
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  // -1 for a message outside the remote-control range.
  int64_t Handle(uint32_t message, int64_t wParam, int64_t lParam);

  const ObjectNames& Names() const { return blocks_.Names(); }

  // Why the last attach failed, for the log of whoever embeds this.
  const std::string& LastError() const { return blocks_.LastError(); }

  // The program ends: the shared objects of these names are closed and
  // removed, whether a controller made them for an attach or not.
  void RemoveObjects();

 private:
  int64_t Attach(int64_t wParam, int64_t lParam);
  int64_t Detach();
  int64_t Query();
  int64_t GetOptions();
  int64_t SetOptions();
  int64_t GetInbox();
  int64_t SetInbox();
  int64_t SendFile();  // RemoteSendFile.cpp
  int64_t CancelSend();
  int64_t CancelReceive();
  int64_t GetStatus(Side side);
  int64_t Close();

  bool UseEvent(Side side, bool wanted);
  void CloseAll();
  // Everything closed, the window enabled, RemoteAttached 0.
  void LeaveRemoteMode();

  IRemoteHost& host_;
  RemoteState& remote_;
  SharedBlocks blocks_;
};

}  // namespace lumi
