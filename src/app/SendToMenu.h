#pragma once
// "Send To": which peer the next connect goes to. "Any peer nearby" (no
// choice: the driver tries whoever it finds) or one of the peers the driver
// knows right now, each with its nickname and transport. The choice is kept
// as Peer in section lxdrv of the settings file, which the driver reads again
// at every connect attempt.
#include <QMenu>
#include <functional>
#include <vector>

#include "link/LinkDriver.h"

namespace lumi {

class ProfileFile;

using PeerSource = std::function<std::vector<DriverPeer>()>;

class SendToMenu : public QMenu {
 public:
  // peers may be empty (no driver): only "Any peer nearby" is offered.
  SendToMenu(ProfileFile& profile, PeerSource peers, QWidget* parent);
  // Fills the menu from what the driver knows now (also done before it shows).
  void Refill();
  // The entry of the peer chosen now ("Any peer nearby" for none).
  QAction* ChosenAction() const;

 private:
  void Choose(const std::string& name);
  // "Send To: NAME" while a peer is chosen, "Send To" for any peer.
  void ShowChoiceInTitle();

  ProfileFile& profile_;
  PeerSource peers_;
};

}  // namespace lumi
