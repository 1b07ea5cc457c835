#pragma once
// "Send To": which peer the next connect goes to. "Any peer nearby" (no
// choice: the driver tries whoever it finds) or one of the peers the driver
// knows right now, each with its nickname and transport. The choice is kept
// as Peer in section lxdrv of the settings file, which the driver reads again
// at every connect attempt.
#include <QMenu>
#include <functional>
#include <string>
#include <vector>

#include "link/LinkDriver.h"

namespace lumi {

class CTransferUi;
class ProfileFile;

using PeerSource = std::function<std::vector<DriverPeer>()>;
// Makes a listed peer known (its key, nickname and address); false when it
// cannot be.
using PeerTrust = std::function<bool(const std::string& name)>;

class SendToMenu : public QMenu {
 public:
  // peers may be empty (no driver): only "Any peer nearby" is offered. A
  // network peer new to the user is made known when picked, once the user
  // has seen its code (asked through ui, when given).
  SendToMenu(ProfileFile& profile, PeerSource peers, QWidget* parent, CTransferUi* ui = nullptr,
             PeerTrust trust = {});
  // Fills the menu from what the driver knows now (also done before it shows).
  void Refill();
  // The entry of the peer chosen now ("Any peer nearby" for none).
  QAction* ChosenAction() const;

 private:
  void Choose(const std::string& name);
  // "Send To: NAME" while a peer is chosen, "Send To" for any peer.
  void ShowChoiceInTitle();
  void Pick(const DriverPeer& peer);

  ProfileFile& profile_;
  PeerSource peers_;
  CTransferUi* ui_;
  PeerTrust trust_;
};

}  // namespace lumi
