#include "app/SendToMenu.h"

#include <QActionGroup>
#include <QTimer>
#include <algorithm>

#include "platform/ProfileFile.h"
#include "platform/SettingsKeys.h"
#include "uicore/MessageTexts.h"
#include "uicore/ShownName.h"
#include "uicore/TransferUi.h"

namespace lumi {

SendToMenu::SendToMenu(ProfileFile& profile, PeerSource peers, QWidget* parent, CTransferUi* ui,
                       PeerTrust trust)
    : QMenu("Send &To", parent),
      profile_(profile),
      peers_(std::move(peers)),
      ui_(ui),
      trust_(std::move(trust)) {
  setObjectName("sendTo");
  // The list changes as peers come and go: it is read each time it opens.
  connect(this, &QMenu::aboutToShow, this, [this] {
    Refill();
    // Opened by the keyboard, a menu highlights its first entry once it is
    // shown, and Return would take "Any peer nearby" in place of the choice:
    // the highlight goes to the chosen entry after that.
    QTimer::singleShot(0, this, [this] {
      if (QAction* chosen = ChosenAction(); chosen && isVisible()) setActiveAction(chosen);
    });
  });
  // The item that opens this menu names the choice, read again whenever the
  // menu it sits in opens (the other Send To menu may have changed it).
  if (auto* holder = qobject_cast<QMenu*>(parent))
    connect(holder, &QMenu::aboutToShow, this, [this] { ShowChoiceInTitle(); });
  Refill();
}

QAction* SendToMenu::ChosenAction() const {
  for (QAction* a : actions())
    if (a->isCheckable() && a->isChecked()) return a;
  return nullptr;
}

void SendToMenu::ShowChoiceInTitle() {
  const std::string chosen = profile_.GetString(keys::kDriver, keys::kPeer, "");
  QString title = "Send &To";
  if (!chosen.empty()) {
    QString name = QString::fromStdString(ShownName(chosen));
    name.replace('&', "&&");
    title += ": " + name;
  }
  setTitle(title);
}

void SendToMenu::Refill() {
  clear();
  ShowChoiceInTitle();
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
    // A name from the network is shown with what would hide or turn text
    // around made visible.
    QString label = QString::fromStdString(ShownName(p.name));
    label.replace('&', "&&");
    QString kind = QString::fromStdString(p.transport);
    if (p.trust == "changed") kind += ", another key";
    QAction* a = addAction(label + " (" + kind + ")");
    a->setObjectName(QString::fromStdString("sendTo:" + p.name));
    a->setCheckable(true);
    a->setChecked(p.name == chosen);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, p] { Pick(p); });
  }
}

// A known nickname under another key is never sent to; a peer new to the
// user becomes known once its code has been shown.
void SendToMenu::Pick(const DriverPeer& peer) {
  const auto box = [this](int id, std::string text, BoxButtons buttons) {
    BoxRequest b;
    b.messageId = id;
    b.text = std::move(text);
    b.title = MessageText(MSG_BOX_TITLE);
    b.buttons = buttons;
    b.icon = BoxIcon::Exclamation;
    return ui_ ? ui_->Display().ShowBox(b) : IDOK;
  };
  if (peer.trust == "changed") {
    box(MSG_PEER_KEY_CHANGED, MessageText(MSG_PEER_KEY_CHANGED), BoxButtons::Ok);
    Refill();  // the choice stays as it was
    return;
  }
  if (peer.trust == "new" && !peer.fingerprint.empty()) {
    std::string code =
        peer.code.substr(0, 3) + " " + peer.code.substr(std::min<size_t>(3, peer.code.size()));
    const std::string text =
        FormatMessageText(MSG_NEW_PEER_CODE, ShownName(peer.name).c_str(), code.c_str());
    if (box(MSG_NEW_PEER_CODE, text, BoxButtons::OkCancel) != IDOK || !trust_ ||
        !trust_(peer.name)) {
      Refill();
      return;
    }
  }
  Choose(peer.name);
}

void SendToMenu::Choose(const std::string& name) {
  if (name.empty())
    profile_.DeleteKey(keys::kDriver, keys::kPeer);
  else
    profile_.WriteString(keys::kDriver, keys::kPeer, name);
  ShowChoiceInTitle();
}

}  // namespace lumi
