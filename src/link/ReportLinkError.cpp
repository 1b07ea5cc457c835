#include "link/ReportLinkError.h"

#include <cstdio>

namespace lumi {

namespace {
constexpr int kCannotComplete = 3062;
}

int LinkErrorMessage(uint32_t status) {
  switch (status) {
    case 1:
    case 45:
      return 3066;
    case 5:
    case 11:
      return 3048;
    case 14:
      return 3037;
    case 32:
      return 3039;
    case 33:
    case 256:
      return kCannotComplete;
    case 42:
    case 43:
    case 54:
      return 3047;
    case 257:
      return 3063;
    case 258:
      return 3064;
    case 259:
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
