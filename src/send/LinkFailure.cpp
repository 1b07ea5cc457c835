/*
 * Turns a link status into a user message through a fixed table; it only shows, and ending the
 * transfer is left to the caller.
 */
#include "LinkFailure.h"

#include <string>

#include "MessageTexts.h"
#include "TransferUi.h"

namespace lumi {

void ReportLinkStatus(CTransferUi& ui, uint32_t status) {
  switch (status) {
    case 1:
    case 45:
      ui.ShowMessage(3066);
      return;
    case 5:
    case 11:
      ui.ShowMessage(3048);
      return;
    case 14:
      ui.ShowMessage(3037);
      return;
    case 32:
      ui.ShowMessage(3039);
      return;
    case 33:
    case 256:
      ui.ShowMessage(3062);
      return;
    case 42:
    case 43:
    case 54:
      ui.ShowMessage(3047);
      return;
    case 257:
      ui.ShowMessage(3063);
      return;
    case 258:
      ui.ShowMessage(3064);
      return;
    case 259:
      ui.ShowMessage(3065);
      return;
    default:
      // A status without an entry shows its number first, then the message of 33 and 256: 7 gives
      // "Error: 7", then 3062.
      ui.ShowText("Error: " + std::to_string(status));
      ui.ShowMessage(3062);
      return;
  }
}

}  // namespace lumi
