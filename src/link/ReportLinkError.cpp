/*
 * Maps a driver status to a message id, several statuses sharing one id, and shows it through the
 * transfer UI together with the driver's cause.
 */
#include "link/ReportLinkError.h"

#include <cstdio>

#include "lxdrv/abi/lxdrv_abi.h"
#include "uicore/MessageTexts.h"

namespace lumi {

int LinkErrorMessage(uint32_t status) {
  switch (status) {
    case LXDRV_ST_NOT_RUNNING:
    case LXDRV_ST_LISTEN_LOST:
      return MSG_DRIVERS_NOT_RUNNING;
    case LXDRV_ST_PORT_UNAVAILABLE:
    case LXDRV_ST_PORT_IN_USE:
      return MSG_PORT_IN_USE;
    case LXDRV_ST_NO_MEMORY:
      return MSG_NO_MEMORY;
    case LXDRV_ST_PEER_GONE:
      return MSG_TERMINATED_BY_PEER;
    case LXDRV_ST_LINK_FAILED:
    case LXDRV_ST_NO_PEER:
      return MSG_CANNOT_COMPLETE;
    case LXDRV_ST_CANNOT_INIT:
    case LXDRV_ST_ADAPTER_FAILED:
    case LXDRV_ST_NO_ADAPTER:
      return MSG_CANNOT_INIT_ADAPTER;
    case LXDRV_ST_DISCOVERY_FAILED:
      return MSG_DISCOVERY_FAILED;
    case LXDRV_ST_BAD_HANDLE:
      return MSG_BAD_HANDLE;
    case LXDRV_ST_SEND_FAILED:
      return MSG_CANNOT_SEND;
    case LXDRV_ST_PEER_MISMATCH:
      return MSG_PEER_KEY_CHANGED;
    default:
      return 0;
  }
}

void ReportLinkError(CTransferUi& ui, uint32_t status, const std::string& cause) {
  int id = LinkErrorMessage(status);
  if (id == 0) {
    // "Error: " takes 7 characters, a 32-bit value at most 10 digits and the terminator 1, so 18
    // of the 32 bytes are enough.
    char text[32];
    std::snprintf(text, sizeof text, "Error: %lu", (unsigned long)status);
    ui.ShowText(text);
    // The number went out without the cause; setting an id here lets the call below deliver the
    // cause for unmapped statuses as well.
    id = MSG_CANNOT_COMPLETE;
  }
  ui.ShowMessageWithCause(id, cause);
}

}  // namespace lumi
