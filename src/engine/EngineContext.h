#pragma once
// What both protocol engines are given: the link device, the notification
// object, the remote-mode values, the process-wide settings and the main
// window's preferences. Owned by the main window; tests build their own.
#include <chrono>
#include <functional>
#include <thread>

#include "link/IrRequestBlock.h"
#include "platform/AppSettings.h"
#include "status/StatusRecords.h"
#include "uicore/TransferUi.h"

namespace lumi {

// Packets of a Single Response Mode stream that one step of either engine
// sends or takes at most, so that the window and the other engine get their
// turn.
inline constexpr int kSrmBurst = 256;

struct EngineContext {
  IrDevice* device;  // the opened link device; null when the driver is not loaded
  CTransferUi& ui;
  RemoteState& remote;
  AppSettings& settings;
  Preferences& prefs;
  // The engines' bounded waits (medium busy, re-open, refused replacement) go
  // through here so that tests need not sleep.
  std::function<void(int ms)> sleep = [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
};

}  // namespace lumi
