#include "link/ReportLinkError.h"

#include <cstdio>

#include "lxdrv/abi/lxdrv_abi.h"

namespace lumi {

namespace {
constexpr int kCannotComplete = 3062;
}

int LinkErrorMessage(uint32_t status) {
  switch (status) {
    case LXDRV_ST_NOT_RUNNING:
    case LXDRV_ST_LISTEN_LOST:
      return 3066;
    case LXDRV_ST_PORT_UNAVAILABLE:
    case LXDRV_ST_PORT_IN_USE:
      return 3048;
    case LXDRV_ST_NO_MEMORY:
      return 3037;
    case LXDRV_ST_PEER_GONE:
      return 3039;
    case LXDRV_ST_LINK_FAILED:
    case LXDRV_ST_NO_PEER:
      return kCannotComplete;
    case LXDRV_ST_CANNOT_INIT:
    case LXDRV_ST_ADAPTER_FAILED:
    case LXDRV_ST_NO_ADAPTER:
      return 3047;
    case LXDRV_ST_DISCOVERY_FAILED:
      return 3063;
    case LXDRV_ST_BAD_HANDLE:
      return 3064;
    case LXDRV_ST_SEND_FAILED:
      return 3065;
    default:
      return 0;
  }
}

void ReportLinkError(CTransferUi& ui, uint32_t status) {
  int id = LinkErrorMessage(status);
  if (id == 0) {
    char text[32];
    std::snprintf(text, sizeof text, "Error: %lu", (unsigned long)status);
    ui.ShowText(text);
    id = kCannotComplete;
  }
  ui.ShowMessage(id);
}

}  // namespace lumi
