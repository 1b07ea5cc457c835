/*
 * Stands in for the main window when request handlers are tested: calls that would act on the
 * window or the engines only set a flag or raise a counter, while the getters hand out real
 * members that a test can prepare and inspect.
 */
#pragma once
// The main window as the remote-control handlers see it, recording what they
// asked of it.
#include <string>

#include "RecordingDisplay.h"
#include "remote/RemoteHost.h"
#include "send/SendQueue.h"
#include "status/StatusRecords.h"
#include "uicore/TransferUi.h"

namespace lumi::test {

class FakeRemoteHost : public IRemoteHost {
 public:
  explicit FakeRemoteHost(RemoteState& remote) : ui(display, remote) {
    settings.InboxDir = "/home/u/Ir_Inbox";
    settings.InboxPrefix = "/home/u/Ir_Inbox/";
  }

  void SetMainWindowEnabled(bool enabled) override { windowEnabled = enabled; }
  void PostClose() override { ++closesPosted; }
  Preferences& Prefs() override { return prefs; }
  AppSettings& Settings() override { return settings; }
  CTransferUi& Ui() override { return ui; }
  SendQueue& Queue() override { return queue; }
  void StartSend() override { ++starts; }
  void CancelSend() override { ++sendCancels; }
  void CancelReceive() override { ++receiveCancels; }

  // Must stay before ui, whose constructor takes it; members are built in declaration order.
  RecordingDisplay display;
  CTransferUi ui;
  Preferences prefs;
  AppSettings settings;
  SendQueue queue;
  bool windowEnabled = true;
  int closesPosted = 0, starts = 0, sendCancels = 0, receiveCancels = 0;
};

}  // namespace lumi::test
