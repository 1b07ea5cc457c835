#include "app/SendToMenu.h"

#include <QActionGroup>
#include <algorithm>

#include "platform/ProfileFile.h"
#include "platform/SettingsKeys.h"

namespace lumi {

SendToMenu::SendToMenu(ProfileFile& profile, PeerSource peers, QWidget* parent)
    : QMenu("Send &To", parent), profile_(profile), peers_(std::move(peers)) {
  setObjectName("sendTo");
  // The list changes as peers come and go: it is read each time it opens.
  connect(this, &QMenu::aboutToShow, this, [this] { Refill(); });
  Refill();
}

void SendToMenu::Refill() {
  clear();
  auto* group = new QActionGroup(this);
  const std::string chosen = profile_.GetString(keys::kDriver, keys::kPeer, "");
  QAction* any = addAction("&Any peer nearby");
  any->setObjectName("sendToAny");
  any->setCheckable(true);
  any->setChecked(chosen.empty());
  group->addAction(any);
  connect(any, &QAction::triggered, this, [this] { Choose({}); });

  std::vector<DriverPeer> peers = peers_ ? peers_() : std::vector<DriverPeer>{};
  bool listed = false;
  std::vector<std::string> shown;
  for (const DriverPeer& p : peers) listed |= p.name == chosen;
  if (!chosen.empty() && !listed) {
    // A chosen peer that is gone stays chosen (and reachable again once it
    // is back) until the user picks another.
    peers.insert(peers.begin(), DriverPeer{chosen, "not found now", "", "", true});
  }
  if (!peers.empty()) addSeparator();
  for (const DriverPeer& p : peers) {
    // The same name through two interfaces is one choice.
    if (std::find(shown.begin(), shown.end(), p.name) != shown.end()) continue;
    shown.push_back(p.name);
    QString label = QString::fromStdString(p.name);
    label.replace('&', "&&");
    QAction* a = addAction(label + " (" + QString::fromStdString(p.transport) + ")");
    a->setObjectName(QString::fromStdString("sendTo:" + p.name));
    a->setCheckable(true);
    a->setChecked(p.name == chosen);
    group->addAction(a);
    const std::string name = p.name;
    connect(a, &QAction::triggered, this, [this, name] { Choose(name); });
  }
}

void SendToMenu::Choose(const std::string& name) {
  if (name.empty())
    profile_.DeleteKey(keys::kDriver, keys::kPeer);
  else
    profile_.WriteString(keys::kDriver, keys::kPeer, name);
}

}  // namespace lumi
