#pragma once
// Settings, preferences, remote state, display and peer wired into one
// EngineContext over the scratch home, as both engine fuzz targets use them.
#include <algorithm>

#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "engine/EngineContext.h"
#include "platform/AppSettings.h"
#include "status/StatusRecords.h"
#include "uicore/TransferUi.h"

namespace lumi::fuzz {

// A controller's views, while remote mode is on: what an engine publishes
// must be its own side's record.
class SharedViews : public ISharedStatus {
 public:
  SharedViews(const RemoteState& remote, Side side) : remote_(remote), side_(side) {}
  void WriteView(Side side, const StatusBlock& block) override {
    Check(side == side_, "an engine published the other side");
    const StatusBlock& own = side == Side::Client ? remote_.ClientStatus : remote_.ServerStatus;
    Check(std::equal(block.data(), block.data() + StatusBlock::kSize, own.data()),
          "a published view that is not the engine's record");
  }
  bool HasEvent(Side) const override { return true; }
  void SetEvent(Side) override {}

 private:
  const RemoteState& remote_;
  Side side_;
};

struct EngineRig {
  explicit EngineRig(const ScratchHome& home) {
    settings.InboxDir = home.Inbox().string();
    settings.InboxPrefix = settings.InboxDir + "/";
    settings.InstallPath = home.Share().string();
    settings.SessionListPath = settings.InstallPath + "/session.lst";
  }
  AppSettings settings;
  Preferences prefs;
  RemoteState remote;
  QuickDisplay display;
  CTransferUi ui{display, remote};
  FuzzPeer peer;
  // No bounded wait sleeps: a fuzz run must go at full speed.
  EngineContext ctx{&peer, ui, remote, settings, prefs, [](int) {}};
};

// Link speeds and data sizes a peer can offer, picked by a byte of input.
inline void PickLink(FuzzPeer& peer, uint8_t choice, Bytes devInfo) {
  static const uint32_t kSpeeds[] = {9600, 115200, 1152000, 4000000};
  static const uint32_t kSizes[] = {64, 256, 1024, 2048};
  peer.SetLink(kSizes[choice >> 2 & 3], kSpeeds[choice & 3], std::move(devInfo));
}

}  // namespace lumi::fuzz
