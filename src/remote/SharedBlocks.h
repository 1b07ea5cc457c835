#pragma once
// The shared objects Lumisend holds while a controller is attached: the three
// mapped blocks and the two events. It is also where the engines' published
// records go (ISharedStatus).
#include <memory>
#include <optional>
#include <string>

#include "control/ObjectNames.h"
#include "control/RemoteShared.h"
#include "control/SharedObjects.h"
#include "status/StatusRecords.h"

namespace lumi {

class SharedBlocks : public ISharedStatus {
 public:
  explicit SharedBlocks(ObjectNames names) : names_(std::move(names)) {}
  const ObjectNames& Names() const { return names_; }

  // Opens and maps each block not open yet (control, client status, server
  // status, in this order). On any failure everything is closed again and
  // the reason is kept in LastError().
  bool Open();
  // Unmaps and closes the server status, the client status and the control
  // block, in this order.
  void Close();

  // The control block, while it is mapped and still whole.
  std::optional<ControlBlock> Control();
  // The side's status view, while it is mapped and still whole.
  bool HasView(Side side) const {
    SharedMapping* view = View(side);
    return view && view->Covers(StatusBlock::kSize);
  }

  // Opens the side's event when it is not open yet.
  NamedEvent::OpenResult OpenEvent(Side side);
  void CloseEvent(Side side);

  void WriteView(Side side, const StatusBlock& block) override;
  bool HasEvent(Side side) const override { return Event(side) != nullptr; }
  void SetEvent(Side side) override;

  const std::string& LastError() const { return why_; }

 private:
  SharedMapping* View(Side side) const { return (side == Side::Client ? client_ : server_).get(); }
  NamedEvent* Event(Side side) const {
    return (side == Side::Client ? clientEvent_ : serverEvent_).get();
  }

  ObjectNames names_;
  std::unique_ptr<SharedMapping> control_, client_, server_;
  std::unique_ptr<NamedEvent> clientEvent_, serverEvent_;
  std::string why_;
};

}  // namespace lumi
